// One CLI11 parser whose options turn their text into typed values as they are read: each value
// is checked and kept in the same step, so nothing is parsed a second time afterwards.
#include "command_options.h"
#include "option_values.h"

#include "size_rule.h"

#include <ImageFile.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sched.h>
#include <thread>

namespace {

// This name serves the lookup, its error message and the help of --max-pixels, but the footer
// spells out the one below by hand.
constexpr const char* kPixelBudgetVariable = "TOLVEX_MAX_PIXELS";
constexpr const char* kProgressVariable = "TOLVEX_PROGRESS_SECONDS";

// Adds an option whose text `parse` (text, error) -> optional value turns into a value, handed
// to `keep` while the command line is read; a text `parse` refuses is a usage error that names
// the option and gives `parse`'s reason.
template <typename Parser, typename Keeper>
CLI::Option* AddParsed(
	CLI::App& app, const std::string& names, const std::string& help, Parser parse, Keeper keep)
{
	// Without a comma rfind gives npos, and npos + 1 wraps to 0, so "--fit" is kept whole.
	const std::string shown = names.substr(names.rfind(',') + 1);  // "-q,--quality": --quality
	// The callback runs inside app.parse, long after this function has returned, so it holds
	// copies of the parser, the keeper and the name. Whatever `keep` refers to must still exist
	// then. An option that is not given never reaches `keep`, and its target retains the value it
	// had before.
	return app.add_option_function<std::string>(
		names,
		[parse, keep, shown](const std::string& text) {
			std::string error;
			auto value = parse(text, error);
			if (!value)
				throw CLI::ValidationError(shown, error);
			keep(*value);
		},
		help);
}

// A pixel budget: a whole number of pixels from 1 up.
std::optional<uint64_t> ParsePixelBudget(std::string_view text, std::string& error)
{
	uint64_t value = 0;
	const char* end = text.data() + text.size();
	// from_chars skips no spaces, takes no plus sign and reports a number beyond 64 bits as a
	// failure instead of wrapping it.
	const auto [stop, failure] = std::from_chars(text.data(), end, value);
	// The comparison with `end` refuses trailing text: "50M" stops at the M and is no pixel
	// budget.
	if (text.empty() || failure != std::errc() || stop != end || value == 0) {
		error = "'" + std::string(text) + "' is not a whole number of pixels from 1 up";
		return std::nullopt;
	}
	return value;
}

// A memory size: a whole number of bytes from 1 up, or of KiB, MiB, GiB or TiB with the
// suffix K, M, G or T (any case).
std::optional<uint64_t> ParseMemorySize(std::string_view text, std::string& error)
{
	uint64_t value = 0;
	const char* end = text.data() + text.size();
	const auto [stop, failure] = std::from_chars(text.data(), end, value);
	// The power of two that the suffix stands for; 64 marks a suffix that is not understood and is
	// refused below.
	unsigned shift = 0;
	// Exactly one character may follow the digits. "2G" finds G at index 2, so the shift is 30 and
	// the result 2147483648; "2GB" leaves two characters and is refused.
	if (stop != end && stop + 1 == end) {
		const char suffix = static_cast<char>(std::toupper(static_cast<unsigned char>(*stop)));
		const std::string_view suffixes = "KMGT";
		const size_t at = suffixes.find(suffix);
		shift = at == std::string_view::npos ? 64 : 10 * (static_cast<unsigned>(at) + 1);
	} else if (stop != end) {
		shift = 64;
	}
	// The order matters: shifting a 64-bit value by 64 is undefined, so the shift is tested before
	// it is used. The last test refuses what would lose high bits: with T, a shift of 40, the
	// largest number accepted is 16777215. A lone "G" has no digits and fails in from_chars.
	if (text.empty() || failure != std::errc() || shift >= 64 || value == 0
		|| value > (~uint64_t{0} >> shift)) {
		error = "'" + std::string(text)
				+ "' is not a memory size (a whole number of bytes, or with K, M, G or T)";
		return std::nullopt;
	}
	return value << shift;
}

// The lookup wants an extension with its dot, but the text is kept as typed, without one.
std::optional<std::string> ParseFormat(std::string_view text, std::string& error)
{
	if (FormatForExtension("." + std::string(text)))
		return std::string(text);
	error = "'" + std::string(text)
			+ "' is not a format this program writes (png, jpg, jpeg, webp, tif, tiff or avif)";
	return std::nullopt;
}

// The CPUs this process may run on (taskset, cgroups' cpusets), not the machine's count.
unsigned UsableCpus()
{
	// A process id of 0 asks about the caller itself. The call can fail, for instance when the
	// machine has more CPUs than a cpu_set_t can hold; hardware_concurrency then stands in, and as
	// it may answer 0 the result is raised to 1.
	cpu_set_t cpus;
	CPU_ZERO(&cpus);
	if (sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) > 0)
		return static_cast<unsigned>(CPU_COUNT(&cpus));
	return std::max(1u, std::thread::hardware_concurrency());
}

// The options that choose the output's size; at most one of them may be given.
void AddSizeOptions(CLI::App& app, std::optional<SizeRule>& size, bool& enlarge)
{
	// Generic, so that one keeper serves ParseBox, ParseScale and ParseSize whatever type of rule
	// each yields. It refers to the caller's variable, which must outlive the parsing.
	const auto keep = [&size](auto rule) { size = rule; };
	// ParseZoomFactor and ParseSteps both yield a bare factor, so after parsing --steps is the
	// same rule as --zoom.
	const auto keepFactor = [&size](float factor) { size = ZoomFactor{factor}; };
	const std::vector<CLI::Option*> choices = {
		AddParsed(app, "--fit",
			"Scale to the largest picture inside a W x H box, keeping the aspect (e.g. --fit "
			"800x600; --fit 800 for an 800 x 800 box)",
			ParseBox, keep)
			->type_name("WxH"),
		AddParsed(app, "--width", "Scale to W pixels wide, keeping the aspect (e.g. --width 640)",
			ParseSide,
			[&size](int64_t width) {
				// The 0 marks the side that is not given and follows from the aspect: --width 640
				// on a 3000 x 2000 input gives 640 x 427.
				size = FitInside{width, 0};
			})
			->type_name("W"),
		AddParsed(app, "--height", "Scale to H pixels tall, keeping the aspect (e.g. --height 480)",
			ParseSide,
			[&size](int64_t height) {
				// Here the width is the side left open: --height 480 on a 3000 x 2000 input gives
				// 720 x 480.
				size = FitInside{0, height};
			})
			->type_name("H"),
		AddParsed(app, "--scale",
			"Scale each side by F, or by a percentage (e.g. --scale 0.5, --scale 50%)", ParseScale,
			keep)
			->type_name("F"),
		AddParsed(app, "--size",
			"Scale to exactly W x H pixels, whatever the input's aspect (e.g. --size 640x480)",
			ParseSize, keep)
			->type_name("WxH"),
		AddParsed(app, "--zoom",
			"Scale by the viewer's zoom factor F: with --edges blank the file equals what the "
			"viewer shows at F "
			"(e.g. --zoom 1.5)",
			ParseZoomFactor, keepFactor)
			->type_name("F"),
		AddParsed(app, "--steps",
			"Scale by the viewer's factor after these keypad presses from 1.0, + zooming in and "
			"- out (e.g. --steps ++-)",
			ParseSteps, keepFactor)
			->type_name("KEYS"),
	};
	// Every pair is made exclusive, so --width with --height is a usage error rather than the
	// later one winning. CLI11 throws when an option is told to exclude itself, hence the test. A
	// new size option has to join this list to be covered.
	for (CLI::Option* one : choices)
		for (CLI::Option* other : choices)
			if (one != other)
				one->excludes(other);
	// The argument is how often the flag was given, which makes no difference here.
	app.add_flag_function(
		"--no-enlarge", [&enlarge](int64_t) { enlarge = false; },
		"Only shrink: no side comes out larger than the input's");
}

// What samples past the image's last column or row read.
void AddEdgeOption(CLI::App& app, tolvex::Edges& edges)
{
	// The default named in the help is not set here: without the option, `edges` stays as the
	// caller's settings had it.
	AddParsed(app, "--edges",
		"Past the image's last column and row: extend (the default) reads their nearest pixel, "
		"so an opaque image stays opaque; blank gives exactly what the viewer shows (e.g. "
		"--edges blank)",
		ParseEdges, [&edges](tolvex::Edges chosen) { edges = chosen; })
		->type_name("blank|extend");
}

// The options of the written files' encodings.
void AddEncodingOptions(CLI::App& app, EncodeOptions& encode)
{
	// default_str only puts text into the help. The real default is what `encode` holds before
	// parsing, so its quality is read here, while the option is being declared. None of the
	// options in this function is checked against the output's format: -q is accepted whatever is
	// written.
	AddParsed(
		app, "-q,--quality", "JPEG, WebP and AVIF quality from 1 to 100 (e.g. -q 85)",
		[](std::string_view text, std::string& error) {
			// The wrapper fixes the range, since AddParsed calls its parser with just the text and
			// the error.
			return ParseWholeNumber(text, 1, 100, error);
		},
		[&encode](int quality) { encode.quality = quality; })
		->type_name("N")
		->default_str(std::to_string(encode.quality));
	AddParsed(
		app, "--png-level",
		"PNG compression from 0 (fastest, largest) to 9 (slowest, smallest), zlib's levels (e.g. "
		"--png-level 6)",
		[](std::string_view text, std::string& error) {
			// The bounds and the default shown come from named constants, so the help's default
			// follows them; the 0 and 9 in the help's sentence are typed by hand and must be
			// changed along with them.
			return ParseWholeNumber(text, kLowestPngLevel, kHighestPngLevel, error);
		},
		[&encode](int level) { encode.pngLevel = level; })
		->type_name("N")
		->default_str(std::to_string(kDefaultPngLevel));
	AddParsed(app, "--subsampling",
		"JPEG colour resolution: 444 (full), 422 (half across) or 420 (half across and down)",
		ParseSubsampling,
		[&encode](ChromaSubsampling subsampling) { encode.jpegSubsampling = subsampling; })
		->type_name("444|422|420")
		->default_str("420");
	app.add_flag_function(
		"--progressive", [&encode](int64_t) { encode.jpegProgressive = true; },
		"Write progressive JPEG (optimised tables; a little smaller, slower to write)");
	app.add_flag_function(
		"--lossless", [&encode](int64_t) { encode.webpLossless = true; },
		"Write lossless WebP (every pixel kept; -q then has no effect on WebP)");
}

// A name template's fields are {name} and {ext}; a name stays in its folder.
std::optional<std::string> ParseNameTemplate(std::string_view text, std::string& error)
{
	// The known fields are cut out of a copy, and any brace or slash still left makes the template
	// invalid. '{name}-{ext}' leaves "-" and passes; '{nam}' keeps its braces and is refused, as
	// is 'a/{name}' for its slash. Each cut shortens the copy, so the inner loop ends.
	std::string rest(text);
	for (const char* field : {"{name}", "{ext}"})
		for (size_t at; (at = rest.find(field)) != std::string::npos;)
			rest.erase(at, std::string_view(field).size());
	if (text.empty() || rest.find_first_of("{}/") != std::string::npos) {
		error = "'" + std::string(text)
				+ "' is not a file name with {name} and {ext} in it (e.g. 'small-{name}')";
		return std::nullopt;
	}
	return std::string(text);
}

// The result is already a template: "-small" becomes "{name}-small", so the rest of the program
// knows only one way of naming outputs. Braces are refused so that TEXT cannot bring in a field of
// its own, and a slash so that the name stays in its folder. An empty TEXT passes and gives
// "{name}".
std::optional<std::string> ParseSuffix(std::string_view text, std::string& error)
{
	if (text.find_first_of("/{}") != std::string::npos) {
		error = "'" + std::string(text) + "' may not hold /, { or }";
		return std::nullopt;
	}
	return "{name}" + std::string(text);
}

// The options of how a photo's orientation, profile, metadata and alpha reach its output.
void AddPhotoOptions(CLI::App& app, ResizeSettings& settings)
{
	// These flags only record the choice in the settings; no file is looked at while the command
	// line is read.
	app.add_flag_function(
		"--no-rotate", [&settings](int64_t) { settings.rotate = false; },
		"Keep the pixels as stored and the EXIF orientation as it is, rather than turning the "
		"photo upright");
	app.add_flag_function(
		"--strip", [&settings](int64_t) { settings.strip = true; },
		"Write no colour profile, EXIF or XMP");
	// As with --edges, the default colour is the one already in the settings; the help merely
	// states it.
	AddParsed(app, "--background",
		"The colour that alpha is composed onto for a JPEG, in hexadecimal (e.g. --background "
		"000000); default ffffff, white",
		ParseBackground, [&settings](Background colour) { settings.background = colour; })
		->type_name("RRGGBB");
}

// The options of where outputs go and how a batch runs.
void AddBatchOptions(CLI::App& app, CommandOptions& options, unsigned usableCpus)
{
	// Stored directly, with no check of the folder. It stays empty when not given, which
	// ParseCommandLine takes as no output folder.
	app.add_option("-o,--output-dir", options.outputDir,
		   "Batch mode: write each INPUT into DIR, made if missing (e.g. -o small/ *.jpg); a "
		   "folder as the last name does the same")
		->type_name("DIR");
	app.add_flag("-r,--recursive", options.recursive,
		"Walk the subfolders of folder INPUTs too, keeping their layout under the output folder");
	// The format stays unset without this option, so later code can tell a chosen format from the
	// default.
	AddParsed(app, "--format",
		"The format of every output: png, jpg, webp, tif or avif (e.g. --format png); in a "
		"batch by default an input's own when it is one of these, else PNG; needed for - "
		"(standard output)",
		ParseFormat, [&options](const std::string& format) { options.format = format; })
		->type_name("EXT");
	auto* name = AddParsed(app, "--name",
		"Batch mode: name each output TEMPLATE plus its format's extension, {name} standing for "
		"the input's name without extension and {ext} for its extension (e.g. --name "
		"'{name}-{ext}'); without -o the outputs go beside their inputs",
		ParseNameTemplate, [&options](const std::string& text) {
			options.nameTemplate = text;
		})->type_name("TEMPLATE");
	// This fills the same field as --name, with ParseSuffix having put {name} in front of the
	// text.
	auto* suffix = AddParsed(app, "--suffix",
		"Batch mode: the input's name with TEXT after it (e.g. --suffix -small); the same as "
		"--name '{name}TEXT'",
		ParseSuffix, [&options](const std::string& text) {
			options.nameTemplate = text;
		})->type_name("TEXT");
	// Both options write options.nameTemplate, so if both were allowed one text would silently
	// replace the other.
	name->excludes(suffix);
	suffix->excludes(name);
	// `usableCpus` is only shown in the help here; ParseCommandLine has already stored it as the
	// default number of jobs.
	AddParsed(
		app, "-j,--jobs",
		"Batch mode: files handled at once, by default one per CPU this process may run on ("
			+ std::to_string(usableCpus)
			+ " here); large images wait for memory rather than all decoding at once (e.g. -j 4)",
		[](std::string_view text, std::string& error) {
			// Starting the range at 1 keeps the cast to unsigned below from ever meeting a
			// negative number, and RunJobs from being asked for no workers.
			return ParseWholeNumber(text, 1, 1024, error);
		},
		[&options](int jobs) { options.jobs = static_cast<unsigned>(jobs); })
		->type_name("N");
	app.add_flag_function(
		"-n,--no-clobber", [&options](int64_t) { options.settings.replace = false; },
		"Leave every output that exists as it is, and count it as skipped");
	app.add_flag_function(
		"--dry-run", [&options](int64_t) { options.settings.dryRun = true; },
		"Print each INPUT -> OUTPUT with their sizes, and write nothing");
}

// What the program prints.
void AddReportOptions(CLI::App& app, CommandOptions& options)
{
	// Both flags set the one verbosity, so they exclude each other; with neither, it keeps its
	// initial level, at which a batch still shows warnings and its closing line.
	auto* verbose = app.add_flag_function(
		"-v,--verbose", [&options](int64_t) { options.verbosity = Verbosity::Verbose; },
		"Print each INPUT -> OUTPUT with their sizes as it is written");
	auto* quiet = app.add_flag_function(
		"--quiet", [&options](int64_t) { options.verbosity = Verbosity::Quiet; },
		"Print only errors");
	verbose->excludes(quiet);
	quiet->excludes(verbose);
	// CLI11 reports this flag by throwing from app.parse with a success code, which
	// ParseCommandLine turns into printing the text and ending with status 0.
	app.set_version_flag("--version", std::string(kProgram) + " " + TOLVEX_VERSION,
		"Print the program's version and exit");
}

// Parts of this help are built at run time from the constants and the machine's memory, so they
// show the values in force.
void AddInputOptions(CLI::App& app, CommandOptions& options)
{
	// An absent option leaves options.maxPixels empty, which is how ReadEnvironment knows that it
	// may consult the variable.
	AddParsed(app, "--max-pixels",
		"Refuse inputs of more than N pixels (width x height) before decoding them, as \"too "
		"large (W x H)\", and outputs of more pixels than both N and one 2 GiB bitmap (those "
		"streamed into PNG or JPEG); default "
			+ std::string(kPixelBudgetVariable) + " from the environment, else "
			+ std::to_string(kDefaultRowPixelLimit) + " (e.g. --max-pixels 50000000)",
		ParsePixelBudget, [&options](uint64_t pixels) { options.maxPixels = pixels; })
		->type_name("N");
	// The shift turns bytes into MiB for the help: a budget of 4294967296 bytes is shown as 4096M.
	// It is display only; the option's value is kept in bytes.
	AddParsed(app, "--max-memory",
		"Memory one file may hold at once, and all the files of a batch together: images are "
		"read, scaled and written in bands of rows, and what has to be held whole (a GIF, TIFF, "
		"WebP or interlaced PNG decoded at once, a progressive JPEG's coefficients) must fit; "
		"bytes, or with K, M, G or T; default a quarter of this machine's memory, here "
			+ std::to_string(MemoryBudget::ForThisMachine() >> 20) + "M (e.g. --max-memory 2G)",
		ParseMemorySize, [&options](uint64_t bytes) { options.settings.maxMemory = bytes; })
		->type_name("SIZE");
	// A name without a leading dash makes this positional, and a vector takes any number of
	// values. Which of them are inputs and which is the output is not settled here:
	// ParseCommandLine only counts them.
	app.add_option("FILES", options.files,
		   "INPUT OUTPUT, or INPUT... FOLDER, or with -o, --name or --suffix the INPUTs; - is "
		   "standard input or output. A folder INPUT stands for the image files in it (by "
		   "content, in name order, hidden ones passed over). The OUTPUT's extension names its "
		   "format: .png, .jpg/.jpeg, .webp, .tif/.tiff or .avif")
		->type_name("");
}

// Fixed text that nothing compares with the code: its limits, defaults, rounding examples, message
// formats and exit statuses have to be edited by hand when the behaviour they describe changes.
constexpr const char* kFooter =
	"Formats:\n"
	"  read:  PNG, JPEG, GIF, WebP, TIFF, BMP, TGA, PNM, AVIF, HEIF/HEIC and JPEG XL (of an "
	"animation or a sequence, the first image), known by their content, not their name, up to "
	"the pixel budget of --max-pixels\n"
	"  write: PNG, lossless, 8-bit RGB when every pixel is opaque and RGBA (alpha as the "
	"engine wrote it) otherwise; JPEG at -q, 4:2:0 unless --subsampling, baseline unless "
	"--progressive, with Huffman tables made for the image up to 16 megapixels, without alpha; "
	"WebP at -q or --lossless; TIFF, deflate, lossless; AVIF at "
	"-q, 4:2:0. WebP, TIFF and AVIF keep alpha as PNG does. A JPEG holds at most 65500 pixels "
	"a side, a WebP 16383. A grey input is written grey (PNG, JPEG).\n"
	"\n"
	"Photos: an input is turned upright by its EXIF orientation before it is sized and scaled, "
	"and written with orientation 1 (--no-rotate keeps it as stored). Its colour profile, EXIF "
	"and XMP go into the output unchanged, except a profile that does not describe the written "
	"pixels (a CMYK JPEG's), which is left out with a warning; --strip writes none. A JPEG is "
	"the picture composed onto --background, white by default.\n"
	"\n"
	"Sizes and their rounding, for a W x H input:\n"
	"  --fit BWxBH  the side that meets the box first takes its size; the other is scaled by "
	"the same ratio and rounded to the nearest pixel, halves up (3000 x 2000 in 800x800 gives "
	"800 x 533)\n"
	"  --width W2   W2 by H x W2 / W rounded, halves up; --height likewise\n"
	"  --scale F    W x F by H x F, each rounded to the nearest pixel, halves up (50% of "
	"2560 x 1441 gives 1280 x 721)\n"
	"  --size WxH   exactly that\n"
	"  --zoom F and --steps  (W - 1) x F + 1 by (H - 1) x F + 1, rounded up, as the viewer "
	"does: 640 x 480 at 1.1 gives 704 x 528, at 2 gives 1279 x 959\n"
	"  No side is less than 1 pixel. --no-enlarge keeps each side at most the input's.\n"
	"Past the image's last column and row the engine reads their nearest pixel. With --edges "
	"blank it reads transparent black there, as the viewer does: an enlarged image then shades "
	"toward it along its right and bottom edges, and a JPEG, without alpha, shows that shade over "
	"the background.\n"
	"\n"
	"Examples:\n"
	"  tolvex-resize --fit 800 -o small/ photos/          # every image in photos/, inside "
	"800 x 800\n"
	"  tolvex-resize --width 640 -r --suffix -640 photos/  # beside each input, subfolders too\n"
	"  cat in.png | tolvex-resize --scale 50% --format jpg - - > half.jpg\n"
	"  tolvex-resize --zoom 2 photo.jpg photo-x2.png\n"
	"  tolvex-resize --size 320x240 -q 85 photo.png thumbnail.jpg\n"
	"  tolvex-resize --steps ++- photo.png as-the-viewer-shows-it.png\n"
	"  tolvex-resize --zoom 0.5 -o half/ *.png *.jpg\n"
	"  tolvex-resize --zoom 0.5 -n -j 2 --png-level 6 -o half/ *.png   # only the missing\n"
	"\n"
	"Progress: a batch on a terminal draws \"[#####.....] 31/97, 2 failed\" on standard error, "
	"each failure printed above it as it happens; redirected, a line \"31/97 done, 2 failed, "
	"12 s\" every 10 seconds (TOLVEX_PROGRESS_SECONDS sets how often). A batch ends with "
	"\"81 written, 16 failed, 0 skipped in 4.2 s\" (skipped: non-image files of a folder, "
	"outputs kept by -n). --quiet prints only errors, -v each file and its sizes.\n"
	"\n"
	"Exit status: 0 when every file was written (or skipped), 1 when a file failed (the "
	"others are still written), 2 for a usage error (nothing is written). SIGINT "
	"(Ctrl-C), SIGTERM or SIGHUP removes the files being written and ends the program by that "
	"signal, which a shell shows as 130, 143 or 129.";

// Seconds from 0 up, as a plain decimal.
std::optional<double> ParseSeconds(std::string_view text, std::string& error)
{
	// strtod needs a terminating NUL, which a string_view does not promise.
	const std::string copy(text);
	char* end = nullptr;
	const double seconds = copy.empty() ? -1.0 : std::strtod(copy.c_str(), &end);
	// Written as !(seconds >= 0.0) because strtod accepts "nan", for which every ordered
	// comparison is false; the upper limit refuses "inf". In "10s" the reading stops at the s,
	// short of the end, so that is refused too.
	if (copy.empty() || end != copy.c_str() + copy.size() || !(seconds >= 0.0) || seconds > 1e6) {
		error = "'" + copy + "' is not a number of seconds from 0 to 1000000";
		return std::nullopt;
	}
	return seconds;
}

// What the options leave to the environment, read once they are parsed.
std::optional<int> ReadEnvironment(CommandOptions& options)
{
	// An empty return means go on; a number is the exit status of a usage error already reported.
	// A variable that is set but empty counts as set, and both parsers refuse it.
	std::string error;
	if (const char* interval = std::getenv(kProgressVariable)) {
		const auto seconds = ParseSeconds(interval, error);
		if (!seconds)
			return UsageError(std::string(kProgressVariable) + ": " + error);
		options.progressSeconds = *seconds;
	}
	// The command line wins: with --max-pixels given, the variable is not even read, so a bad
	// value in it does no harm.
	if (options.maxPixels)
		return std::nullopt;
	const char* fromEnvironment = std::getenv(kPixelBudgetVariable);
	if (fromEnvironment == nullptr)
		return std::nullopt;
	// With neither option nor variable this line is not reached, and the budget stays empty for
	// its user to replace by the default.
	options.maxPixels = ParsePixelBudget(fromEnvironment, error);
	if (!options.maxPixels)
		return UsageError(std::string(kPixelBudgetVariable) + ": " + error);
	return std::nullopt;
}

}  // namespace

// Writes straight to standard error, past any progress bar; RunJobs calls it before creating its
// bar and reports through the bar afterwards. The line is passed as an argument, so a % in a file
// name is printed as it is.
void Complain(const std::string& line)
{
	std::fprintf(stderr, "%s: %s\n", kProgram, line.c_str());
}

// Returns the status so that a caller can report and leave in one statement.
int UsageError(const std::string& line)
{
	Complain(line);
	std::fprintf(stderr, "Run %s --help for the options and examples.\n", kProgram);
	return kUsageError;
}

// An empty result means that `options` is complete and the run may start; a number is the status
// to exit with, and `options` may then be only partly filled.
std::optional<int> ParseCommandLine(int argc, char** argv, CommandOptions& options)
{
	// Counted once, so that the default and the number shown in the help agree.
	const unsigned usableCpus = UsableCpus();
	options.jobs = usableCpus;
	CLI::App app("Scales image files with the TolvexResizer engine: area-average reduction and "
				 "corner-aligned bilinear enlargement, exact to the bit.",
		kProgram);
	// The size options' callbacks write here by reference during app.parse. Being optional, it
	// tells that none of them was given.
	std::optional<SizeRule> size;
	AddSizeOptions(app, size, options.settings.size.enlarge);
	AddEdgeOption(app, options.settings.edges);
	AddEncodingOptions(app, options.settings.encode);
	AddPhotoOptions(app, options.settings);
	AddBatchOptions(app, options, usableCpus);
	AddReportOptions(app, options);
	AddInputOptions(app, options);
	app.footer(kFooter);
	try {
		// All the callbacks registered above run in here. A value refused in AddParsed leaves as a
		// ValidationError, which is a ParseError and so is caught below.
		app.parse(argc, argv);
	} catch (const CLI::ParseError& error) {
		// --help and --version also arrive as exceptions, but with the success code: app.exit
		// prints their text and gives the status 0. Without this branch they would be reported as
		// usage errors.
		if (error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success))
			return app.exit(error);
		return UsageError(error.what());
	}
	// The exclusions refuse two size options but cannot demand one, so that is checked here.
	if (!size)
		return UsageError("give the output's size with one of --fit, --width, --height, --scale, "
						  "--size, --zoom or --steps");
	options.settings.size.rule = *size;
	// Either an output folder or a template is enough to derive the outputs' names, and then a
	// single input will do.
	const bool namedOutputs = !options.outputDir.empty() || !options.nameTemplate.empty();
	// Without them the last name has to be the output or its folder, so at least two are needed.
	if (!namedOutputs && options.files.size() < 2)
		return UsageError("give INPUT and OUTPUT, or -o DIR and one or more INPUT files");
	if (namedOutputs && options.files.empty())
		return UsageError("give one or more INPUT files to write"
						  + (options.outputDir.empty() ? "" : " into " + options.outputDir));
	// Read last, so that mistakes on the command line are reported first and --help works even
	// when a variable holds a bad value.
	return ReadEnvironment(options);
}
