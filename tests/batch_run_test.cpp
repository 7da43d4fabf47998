// A batch in which one file's work throws: that file fails, named with the reason, the others
// are written, and whatever the failed file had begun to write is gone.
#include <gtest/gtest.h>

#include "atomic_file.h"
#include "batch_run.h"
#include "image_fixtures.h"
#include "temp_files.h"

#include <filesystem>
#include <functional>
#include <map>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>

namespace {

// Collects each entry whatever its name, so a half-written file left in the folder shows up as
// well as a finished output. A set makes the comparison independent of directory_iterator's
// unspecified order.
std::set<std::string> NamesIn(const std::filesystem::path& folder)
{
	std::set<std::string> names;
	for (const auto& entry : std::filesystem::directory_iterator(folder))
		names.insert(entry.path().filename().string());
	return names;
}

TEST(BatchRun, FileWhoseWorkThrowsFailsAndTheOthersAreWritten)
{
	const temp_files::TempDir dir;
	const std::filesystem::path out = dir.Path() / "out";
	std::filesystem::create_directory(out);
	// What each throwing file's work throws, after it has begun writing its output.
	const std::map<std::string, std::function<void()>> throwers = {
		{"b.png", [] { throw std::bad_alloc(); }},
		{"d.png",
			[] {
				throw std::system_error(
					std::make_error_code(std::errc::resource_unavailable_try_again));
			}},
		{"e.png", [] { throw 7; }},
	};
	JobPlan plan;
	plan.batch = true;
	for (const char* name : {"a.png", "b.png", "c.png", "d.png", "e.png", "f.png"}) {
		image_fixtures::WriteFile(dir.Path() / name, image_fixtures::MakePng());
		plan.jobs.push_back({dir.Path() / name, out / name, ImageFormat::Png});
	}
	CommandOptions options;
	options.jobs = 3;
	options.verbosity = Verbosity::Quiet;
	options.settings.size.rule = ScaleBy{1, 2};
	// Files without an entry in throwers go through the real ResizeFile. Calls may overlap, which
	// is fine for throwers: the map is const and only searched.
	const ResizeStep resize = [&](const FileJob& job, const ResizeSettings& settings,
								  EngineThread& engine, MemoryBudget& budget) {
		const auto thrower = throwers.find(job.input.filename().string());
		if (thrower == throwers.end())
			return ResizeFile(job, settings, engine, budget);
		AtomicFileWriter writer;
		std::string error;
		// EXPECT rather than ASSERT, because ASSERT returns void and this lambda returns a
		// ResizeOutcome.
		EXPECT_EQ(writer.Open(job.output, true, error), WriteResult::Written) << error;
		EXPECT_TRUE(writer.Write(image_fixtures::MakePng(), error)) << error;
		// Throws while writer still holds a begun output, so unwinding runs its destructor and no
		// call here completes the file. The return below is not reached.
		thrower->second();
		return ResizeOutcome{};
	};

	testing::internal::CaptureStderr();
	const RunCounts counts = RunJobs(plan, options, resize);
	const std::string messages = testing::internal::GetCapturedStderr();

	EXPECT_EQ(counts.written, 3u);
	EXPECT_EQ(counts.failed, 3u);
	// Exact equality covers both halves: a missing good output and a leftover from b, d or e each
	// fail.
	EXPECT_EQ(NamesIn(out), (std::set<std::string>{"a.png", "c.png", "f.png"}));
	// Joining the folder with the whole line gives the input's full path followed by its reason.
	for (const char* line : {"b.png: out of memory", "d.png: Resource temporarily unavailable",
			 "e.png: failed for a reason the program does not know"})
		EXPECT_NE(messages.find((dir.Path() / line).string()), std::string::npos)
			<< line << " not in:\n"
			<< messages;
}

}  // namespace
