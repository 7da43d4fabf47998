// Planning is all checks and names: nothing here decodes an image, and nothing is written
// but the output folders (and those not on a dry run).
#include "job_plan.h"

#include "atomic_file.h"
#include "stream_io.h"

#include <ImageFile.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

// An input, and the folder under the output folder that its output goes into.
struct Input {
	fs::path file;
	fs::path under;
};

bool EndsWithSlash(const std::string& text)
{
	return !text.empty() && text.back() == '/';
}

bool IsFolder(const fs::path& path)
{
	std::error_code error;
	return fs::is_directory(path, error);
}

// Hidden entries (a dot first) are passed over: they include the temporary files of writes in
// progress.
bool Hidden(const fs::path& path)
{
	return path.filename().string().starts_with('.');
}

// The image files in `folder` by their content, in name order, and with `recursive` those of
// its subfolders in their place in that order, keeping their place below `under`. The output
// folder itself is never walked, so that earlier outputs inside an input folder are not taken
// as inputs; links to folders are not followed.
void Walk(const fs::path& folder, const fs::path& under, bool recursive, const fs::path& outputs,
	std::vector<Input>& found, JobPlan& plan)
{
	std::error_code error;
	std::vector<fs::path> entries;
	for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
		if (!Hidden(it->path()))
			entries.push_back(it->path());
	if (error) {
		Complain(folder.string() + ": cannot read: " + error.message());
		plan.failed++;
		return;
	}
	std::sort(entries.begin(), entries.end());
	for (const fs::path& entry : entries) {
		std::error_code kind, same;
		if (fs::is_directory(fs::symlink_status(entry, kind))) {
			if (recursive && !(!outputs.empty() && fs::equivalent(entry, outputs, same)))
				Walk(entry, under / entry.filename(), recursive, outputs, found, plan);
			continue;
		}
		if (!fs::is_regular_file(fs::status(entry, kind)))
			continue;
		// Unreadable files stay in: they are reported as failures when they are read.
		if (ReadImageHeader(entry.c_str()).status == ImageStatus::kUnsupported) {
			plan.skipped.push_back(entry.string() + ": skipped: not an image");
			continue;
		}
		found.push_back({entry, under});
	}
}

// The output's name from the name template: {name} is the input's name without its
// extension, {ext} its extension without the dot.
std::string ApplyTemplate(const std::string& pattern, const fs::path& input)
{
	const std::string extension = input.extension().string();
	const std::pair<std::string, std::string> fields[] = {
		{"{name}", input.stem().string()},
		{"{ext}", extension.empty() ? std::string() : extension.substr(1)},
	};
	std::string name;
	for (size_t at = 0; at < pattern.size();) {
		const auto field = std::find_if(std::begin(fields), std::end(fields),
			[&](const auto& f) { return pattern.compare(at, f.first.size(), f.first) == 0; });
		if (field != std::end(fields)) {
			name += field->second;
			at += field->first.size();
		} else {
			name += pattern[at++];
		}
	}
	return name;
}

// A batch output's format and extension: --format's, else the input's own when it is one this
// program writes, else PNG.
std::pair<ImageFormat, std::string> BatchFormat(const fs::path& input, const std::string& format)
{
	std::string extension = format.empty() ? input.extension().string() : "." + format;
	auto written = FormatForExtension(extension);
	if (!written) {
		extension = ".png";
		written = ImageFormat::Png;
	}
	return {*written, extension};
}

std::string UnknownExtension(const fs::path& output)
{
	const std::string extension = output.extension().string();
	return output.string() + ": "
		   + (extension.empty() ? std::string("no extension")
								: "unknown extension '" + extension + "'")
		   + " (write .png, .jpg, .jpeg, .webp, .tif, .tiff or .avif, or give --format)";
}

// The format of the single named output: its extension's, or --format's when the extension
// names none; the two must agree when both name one.
std::optional<ImageFormat> SingleFormat(
	const fs::path& output, const std::string& format, std::string& error)
{
	const auto fromName =
		IsStandardStream(output) ? std::nullopt : FormatForExtension(output.extension().string());
	const auto fromOption = format.empty() ? std::nullopt : FormatForExtension("." + format);
	if (fromName && fromOption && *fromName != *fromOption) {
		error = output.string() + ": the extension names " + FormatName(*fromName) + ", --format "
				+ format + " another";
		return std::nullopt;
	}
	if (fromName || fromOption)
		return fromName ? fromName : fromOption;
	error = IsStandardStream(output) ? "give --format to write standard output"
									 : UnknownExtension(output);
	return std::nullopt;
}

// The reason a folder cannot take the output, as a write into it would fail, or nothing.
std::optional<std::string> MissingFolder(const fs::path& output)
{
	const fs::path folder = output.parent_path().empty() ? "." : output.parent_path();
	struct stat status {};
	if (stat(folder.c_str(), &status) != 0)
		return std::string(std::strerror(errno));
	if (!S_ISDIR(status.st_mode))
		return std::string(std::strerror(ENOTDIR));
	return std::nullopt;
}

// Refuses outputs that are one of the inputs (by file identity, so links and other spellings
// of the same path are caught), and every output that two or more inputs would share, naming
// them all; returns the rest in their order.
std::vector<FileJob> DropClashes(const std::vector<FileJob>& jobs, JobPlan& plan)
{
	std::map<fs::path, std::vector<size_t>> claims;
	std::vector<fs::path> keys(jobs.size());
	for (size_t i = 0; i < jobs.size(); i++) {
		std::error_code error;
		const fs::path key = fs::weakly_canonical(jobs[i].output, error);
		keys[i] = error ? jobs[i].output.lexically_normal() : key;
		claims[keys[i]].push_back(i);
	}
	std::vector<FileJob> kept;
	std::set<fs::path> reported;
	for (size_t i = 0; i < jobs.size(); i++) {
		const FileJob& job = jobs[i];
		const std::vector<size_t>& claimants = claims[keys[i]];
		if (claimants.size() > 1) {
			if (reported.insert(keys[i]).second) {
				std::string names;
				for (size_t k = 0; k < claimants.size(); k++)
					names += (k == 0                         ? ""
								 : k + 1 == claimants.size() ? " and "
															 : ", ")
							 + jobs[claimants[k]].input.string();
				Complain(job.output.string() + ": would be written from " + names
						 + ", so none of them is written (--name '{name}-{ext}' tells them "
						   "apart)");
			}
			plan.failed++;
			continue;
		}
		std::error_code error;
		const bool isAnInput = !IsStreamOutput(job.output) && fs::exists(job.output, error)
							   && std::any_of(jobs.begin(), jobs.end(), [&](const FileJob& other) {
									  std::error_code same;
									  return !IsStandardStream(other.input)
											 && fs::equivalent(other.input, job.output, same);
								  });
		if (isAnInput) {
			Complain(job.output.string() + ": is an input file; refusing to overwrite it");
			plan.failed++;
			continue;
		}
		kept.push_back(job);
	}
	return kept;
}

// The inputs of a batch: files as they are named, folders walked.
std::optional<int> ExpandInputs(const CommandOptions& options,
	const std::vector<std::string>& named, const fs::path& outputFolder, std::vector<Input>& inputs,
	JobPlan& plan)
{
	for (const std::string& name : named) {
		if (IsStandardStream(name))
			return UsageError("- (standard input) goes with one OUTPUT, not in a batch");
		if (IsFolder(name))
			Walk(name, {}, options.recursive, outputFolder, inputs, plan);
		else
			inputs.push_back({name, {}});
	}
	return std::nullopt;
}

// Whether new files can be made in each output folder, found before any input is decoded.
std::optional<int> CheckFolders(const std::vector<FileJob>& jobs, bool dryRun)
{
	std::set<fs::path> folders;
	for (const FileJob& job : jobs)
		if (!IsStreamOutput(job.output))
			folders.insert(job.output.parent_path().empty() ? "." : job.output.parent_path());
	for (const fs::path& folder : folders) {
		std::error_code error;
		if (!dryRun)
			fs::create_directories(folder, error);
		std::string unwritable;
		if (!IsFolder(folder)) {
			if (dryRun)
				continue;
			Complain(folder.string() + ": cannot make the output directory"
					 + (error ? ": " + error.message() : std::string()));
			return kFileFailed;
		}
		if (!dryRun && !CanWriteInto(folder, unwritable)) {
			Complain(folder.string() + ": no file can be made in this directory: " + unwritable);
			return kFileFailed;
		}
	}
	return std::nullopt;
}

std::optional<int> PlanSingle(const CommandOptions& options, JobPlan& plan)
{
	const fs::path input = options.files[0], output = options.files[1];
	std::string error;
	const auto format = SingleFormat(output, options.format, error);
	if (!format)
		return UsageError(error);
	if (!IsStandardStream(output))
		if (const auto missing = MissingFolder(output)) {
			Complain(output.string() + ": cannot write: " + *missing);
			return kFileFailed;
		}
	plan.jobs.push_back({input, output, *format});
	return std::nullopt;
}

}  // namespace

std::optional<int> PlanJobs(const CommandOptions& options, JobPlan& plan)
{
	const std::vector<std::string>& files = options.files;
	// Without -o or a name template, the last name is the output: a file, or a folder to write
	// into when it is one, ends with a slash or an input is a folder.
	fs::path outputFolder = options.outputDir;
	std::vector<std::string> named = files;
	if (outputFolder.empty() && options.nameTemplate.empty()) {
		const std::string& last = files.back();
		const bool folderInput = std::any_of(files.begin(), files.end() - 1,
			[](const std::string& f) { return !IsStandardStream(f) && IsFolder(f); });
		if (folderInput && !IsFolder(last)
			&& FormatForExtension(fs::path(last).extension().string()))
			return UsageError(last
							  + ": a folder among the inputs needs an output folder (-o DIR, "
								"or a folder as the last name)");
		if (!IsStandardStream(last) && (IsFolder(last) || EndsWithSlash(last) || folderInput)) {
			if (options.verbosity != Verbosity::Quiet)
				Complain("note: " + last + " is taken as the output folder, as with -o " + last);
			outputFolder = last;
			named.pop_back();
		} else if (files.size() == 2) {
			if (const auto status = PlanSingle(options, plan))
				return status;
			plan.jobs = DropClashes(plan.jobs, plan);
			return CheckFolders(plan.jobs, options.settings.dryRun);
		} else {
			return UsageError("give INPUT and OUTPUT, or -o DIR and one or more INPUT files ("
							  + last + " is not a folder)");
		}
	}
	plan.batch = true;
	if (!options.outputDir.empty() && !outputFolder.empty() && IsStandardStream(outputFolder))
		return UsageError("-o names a folder; - (standard output) goes with one INPUT");

	std::vector<Input> inputs;
	if (const auto status = ExpandInputs(options, named, outputFolder, inputs, plan))
		return status;
	const std::string pattern = options.nameTemplate.empty() ? "{name}" : options.nameTemplate;
	std::vector<FileJob> jobs;
	for (const Input& input : inputs) {
		const auto [format, extension] = BatchFormat(input.file, options.format);
		const fs::path folder =
			outputFolder.empty() ? input.file.parent_path() : outputFolder / input.under;
		jobs.push_back(
			{input.file, folder / (ApplyTemplate(pattern, input.file) + extension), format});
	}
	if (!options.settings.replace) {
		std::vector<FileJob> missing;
		for (const FileJob& job : jobs) {
			std::error_code error;
			if (fs::exists(job.output, error))
				plan.skipped.push_back(
					job.input.string() + ": skipped: " + job.output.string() + " exists");
			else
				missing.push_back(job);
		}
		jobs = std::move(missing);
	}
	plan.jobs = DropClashes(jobs, plan);
	if (!outputFolder.empty() && !options.settings.dryRun && plan.jobs.empty()) {
		// The folder is made even when nothing goes into it, as -o promises.
		std::error_code error;
		fs::create_directories(outputFolder, error);
	}
	return CheckFolders(plan.jobs, options.settings.dryRun);
}
