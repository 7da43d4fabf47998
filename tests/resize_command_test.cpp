// tolvex-resize run as a person runs it: argument errors, round trips against the engine and
// the viewer's own view, batches with broken files, and the progress bar on a terminal only.
#include <TranslationUtils.h>
#include <image_encoder.h>
#include <row_encoder.h>
#include <test_window.h>
#include <scale_image.h>
#include <tolvex_resizer.h>
#include <zoom_rule.h>

#include <SDL.h>
#include <SDL_image.h>

#include <gtest/gtest.h>

#include "layout_fixtures.h"
#include "temp_files.h"
#include "zoom_walk.h"

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <pty.h>
#include <sched.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <grp.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

using temp_files::ReadFile;
using temp_files::TempDir;

void WriteFile(const fs::path& path, const std::string& text)
{
	std::ofstream(path, std::ios::binary) << text;
}

struct RunResult {
	int status = -1;
	std::string out, err;
};

// Runs the command in `directory` with standard output and error sent to files (so neither
// is a terminal) and standard input closed; `setUp` runs in the child just before the command
// (false: give up). Started only: the caller waits with FinishCommand.
pid_t StartCommand(const fs::path& directory, const std::vector<std::string>& args,
	const std::function<bool()>& setUp = {})
{
	const fs::path outPath = directory / ".stdout", errPath = directory / ".stderr";
	const pid_t child = fork();
	if (child == 0) {
		if (chdir(directory.c_str()) != 0)
			_exit(126);
		if (!freopen(outPath.c_str(), "w", stdout) || !freopen(errPath.c_str(), "w", stderr))
			_exit(126);
		close(STDIN_FILENO);
		if (setUp && !setUp())
			_exit(125);
		std::vector<char*> argv{const_cast<char*>(TOLVEX_RESIZE_PATH)};
		for (const std::string& arg : args)
			argv.push_back(const_cast<char*>(arg.c_str()));
		argv.push_back(nullptr);
		execv(TOLVEX_RESIZE_PATH, argv.data());
		_exit(127);
	}
	return child;
}

// The exit status (-1 after a signal, whose number goes to `signal`) and what was printed.
RunResult FinishCommand(const fs::path& directory, pid_t child, int* signal = nullptr)
{
	const fs::path outPath = directory / ".stdout", errPath = directory / ".stderr";
	int status = 0;
	waitpid(child, &status, 0);
	RunResult result;
	result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
	if (signal != nullptr)
		*signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
	const Bytes out = ReadFile(outPath), err = ReadFile(errPath);
	result.out.assign(out.begin(), out.end());
	result.err.assign(err.begin(), err.end());
	fs::remove(outPath);
	fs::remove(errPath);
	return result;
}

RunResult RunCommand(const fs::path& directory, const std::vector<std::string>& args,
	const std::function<bool()>& setUp = {})
{
	return FinishCommand(directory, StartCommand(directory, args, setUp));
}

// Runs the command with standard error on a pseudo-terminal and returns what it printed there.
std::string RunOnTerminal(const fs::path& directory, const std::vector<std::string>& args)
{
	int terminal = -1;
	const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
	if (child == 0) {
		if (chdir(directory.c_str()) != 0)
			_exit(126);
		std::vector<char*> argv{const_cast<char*>(TOLVEX_RESIZE_PATH)};
		for (const std::string& arg : args)
			argv.push_back(const_cast<char*>(arg.c_str()));
		argv.push_back(nullptr);
		execv(TOLVEX_RESIZE_PATH, argv.data());
		_exit(127);
	}
	std::string seen;
	char chunk[4096];
	ssize_t got;
	while ((got = read(terminal, chunk, sizeof chunk)) > 0)
		seen.append(chunk, static_cast<size_t>(got));
	close(terminal);
	waitpid(child, nullptr, 0);
	return seen;
}

struct SurfaceDeleter {
	void operator()(SDL_Surface* s) const { SDL_FreeSurface(s); }
};

// An 8 x 6 picture with every channel varying and alpha from opaque to clear, transparent
// pixels keeping their colour (or every pixel opaque), written with SDL_image's own PNG saver.
void WritePatternPng(const fs::path& path, int width = 8, int height = 6, bool opaque = false)
{
	std::unique_ptr<SDL_Surface, SurfaceDeleter> surface(
		SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_BGRA32));
	ASSERT_NE(surface, nullptr);
	for (int y = 0; y < height; y++)
		for (int x = 0; x < width; x++) {
			auto* p = static_cast<unsigned char*>(surface->pixels) + y * surface->pitch + 4 * x;
			p[0] = static_cast<unsigned char>(31 * x + 7 * y);
			p[1] = static_cast<unsigned char>(40 * y + 3);
			p[2] = static_cast<unsigned char>(255 - 29 * x);
			p[3] = opaque ? 255
						  : static_cast<unsigned char>((x + y) % 4 == 0 ? 0 : 255 - 20 * x - 9 * y);
		}
	ASSERT_EQ(IMG_SavePNG(surface.get(), path.c_str()), 0) << SDL_GetError();
}

std::unique_ptr<BBitmap> Load(const fs::path& path)
{
	return std::unique_ptr<BBitmap>(BTranslationUtils::GetBitmapFile(path.c_str()));
}

// What the engine gives for the decoded input in a destination of these bounds, with the
// edges the program uses unless told otherwise.
std::unique_ptr<BBitmap> EngineResult(const fs::path& input, BRect bounds, color_space space,
	tolvex::Edges edges = tolvex::Edges::kExtend)
{
	const auto source = Load(input);
	if (!source)
		return nullptr;
	auto destination = std::make_unique<BBitmap>(bounds, space);
	tolvex::ResizeBitmap(source.get(), destination.get(), {edges, nullptr});
	return destination;
}

// Byte equality of two bitmaps' pixels, printing the first pixel that differs.
testing::AssertionResult SamePixels(const BBitmap& expected, const BBitmap& actual)
{
	const int32 width = expected.BytesPerRow() / 4;
	if (expected.BytesPerRow() != actual.BytesPerRow()
		|| expected.BitsLength() != actual.BitsLength())
		return testing::AssertionFailure()
			   << "sizes differ: " << expected.BitsLength() << " bytes in rows of "
			   << expected.BytesPerRow() << " against " << actual.BitsLength() << " in rows of "
			   << actual.BytesPerRow();
	const auto* e = static_cast<const unsigned char*>(expected.Bits());
	const auto* a = static_cast<const unsigned char*>(actual.Bits());
	for (int32 i = 0; i < expected.BitsLength(); i++)
		if (e[i] != a[i]) {
			const int32 pixel = i / 4;
			return testing::AssertionFailure()
				   << "pixel (" << pixel % width << ", " << pixel / width << ") byte " << i % 4
				   << ": " << int(a[i]) << ", the engine gives " << int(e[i]);
		}
	return testing::AssertionSuccess();
}

// Every file in a directory with its bytes, to see that a failed run changed nothing.
std::map<fs::path, Bytes> Contents(const fs::path& directory)
{
	std::map<fs::path, Bytes> contents;
	for (const auto& entry : fs::recursive_directory_iterator(directory))
		contents[fs::relative(entry.path(), directory)] =
			entry.is_regular_file() ? ReadFile(entry.path()) : Bytes{};
	return contents;
}

uint32_t Crc32(const unsigned char* bytes, size_t length)
{
	uint32_t crc = 0xffffffffu;
	for (size_t i = 0; i < length; i++) {
		crc ^= bytes[i];
		for (int bit = 0; bit < 8; bit++)
			crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
	}
	return ~crc;
}

// A PNG signature and a valid header for a `width` x 1 RGBA image, and nothing after it.
void WriteClaimsWidePng(const fs::path& path, uint32_t width = 70000)
{
	Bytes bytes = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
		static_cast<unsigned char>(width >> 24), static_cast<unsigned char>(width >> 16),
		static_cast<unsigned char>(width >> 8), static_cast<unsigned char>(width), 0, 0, 0, 1, 8, 6,
		0, 0, 0};
	const uint32_t crc = Crc32(bytes.data() + 12, 17);
	for (int shift = 24; shift >= 0; shift -= 8)
		bytes.push_back(static_cast<unsigned char>(crc >> shift));
	std::ofstream(path, std::ios::binary)
		.write(reinterpret_cast<const char*>(bytes.data()),
			static_cast<std::streamsize>(bytes.size()));
}

class Command : public testing::Test {
  protected:
	void SetUp() override
	{
		WritePatternPng(Dir() / "in.png");
		WriteFile(Dir() / "junk.png", "no pixels here, only words\n");
		WriteFile(Dir() / "keep.png", "an earlier output\n");
		fs::create_hard_link(Dir() / "in.png", Dir() / "link.png");
		WriteClaimsWidePng(Dir() / "claims-wide.png");
		WriteClaimsWidePng(Dir() / "past-a-side.png", (1u << 24) + 1);
		WriteClaimsWidePng(Dir() / "twenty-million.png", 20000000);
	}
	const fs::path& Dir() const { return fDir.Path(); }

  private:
	TempDir fDir;
};

struct ErrorCase {
	const char* name;
	std::vector<std::string> args;
	int status;
	const char* message;  // the first line of standard error, after "tolvex-resize: "
};

class CommandErrors : public Command, public testing::WithParamInterface<ErrorCase> {};

TEST_P(CommandErrors, OneLineNamingTheCauseAndNothingWritten)
{
	const ErrorCase& c = GetParam();
	const auto before = Contents(Dir());
	const RunResult result = RunCommand(Dir(), c.args);
	EXPECT_EQ(result.status, c.status);
	EXPECT_EQ(result.out, "");
	const std::string firstLine = result.err.substr(0, result.err.find('\n'));
	EXPECT_EQ(firstLine, std::string("tolvex-resize: ") + c.message) << result.err;
	EXPECT_EQ(Contents(Dir()), before) << "a file was written, changed or left behind";
}

// Usage errors exit with 2, failures of a file with 1.
const ErrorCase kErrors[] = {
	{"NoSizeOption", {"in.png", "out.png"}, 2,
		"give the output's size with one of --fit, --width, --height, --scale, --size, --zoom or "
		"--steps"},
	{"TwoSizeOptions", {"--zoom", "2", "--size", "3x3", "in.png", "out.png"}, 2,
		"--size excludes --zoom"},
	{"FitAndWidth", {"--fit", "8", "--width", "4", "in.png", "out.png"}, 2,
		"--fit excludes --width"},
	{"FitWord", {"--fit", "big", "in.png", "out.png"}, 2,
		"--fit: 'big' is not a box in whole pixels, such as 800x600, 800 (a square), 800x or x600"},
	{"FitNoSide", {"--fit", "x", "in.png", "out.png"}, 2,
		"--fit: 'x' is not a box in whole pixels, such as 800x600, 800 (a square), 800x or x600"},
	{"FitZeroSide", {"--fit", "0x5", "in.png", "out.png"}, 2,
		"--fit: '0x5': each side must be from 1 to 16777216 pixels"},
	{"WidthZero", {"--width", "0", "in.png", "out.png"}, 2,
		"--width: '0': each side must be from 1 to 16777216 pixels"},
	{"HeightFraction", {"--height", "2.5", "in.png", "out.png"}, 2,
		"--height: '2.5' is not a whole number of pixels"},
	{"ScaleNegative", {"--scale", "-0.5", "in.png", "out.png"}, 2,
		"--scale: '-0.5' is not a factor such as 0.5, or a percentage such as 50%"},
	{"ScaleExponent", {"--scale", "1e2", "in.png", "out.png"}, 2,
		"--scale: '1e2' is not a factor such as 0.5, or a percentage such as 50%"},
	{"ScaleZeroPercent", {"--scale", "0%", "in.png", "out.png"}, 2,
		"--scale: '0%' is not a positive scale"},
	{"ScaleTooPrecise", {"--scale", "0.0000000001", "in.png", "out.png"}, 2,
		"--scale: '0.0000000001' has more digits than a scale takes (up to 9 decimal places)"},
	{"ZoomWord", {"--zoom", "big", "in.png", "out.png"}, 2, "--zoom: 'big' is not a number"},
	{"EdgesUnknown", {"--zoom", "2", "--edges", "wrap", "in.png", "out.png"}, 2,
		"--edges: 'wrap' is not blank or extend"},
	{"ZoomTrailingLetters", {"--zoom", "2x", "in.png", "out.png"}, 2,
		"--zoom: '2x' is not a number"},
	{"ZoomNegative", {"--zoom", "-1", "in.png", "out.png"}, 2,
		"--zoom: '-1' is not a positive factor a float can hold"},
	{"ZoomZero", {"--zoom", "0", "in.png", "out.png"}, 2,
		"--zoom: '0' is not a positive factor a float can hold"},
	{"ZoomPastFloats", {"--zoom", "1e39", "in.png", "out.png"}, 2,
		"--zoom: '1e39' is not a positive factor a float can hold"},
	{"ZoomNaN", {"--zoom", "nan", "in.png", "out.png"}, 2,
		"--zoom: 'nan' is not a positive factor a float can hold"},
	{"SizeOneNumber", {"--size", "640", "in.png", "out.png"}, 2,
		"--size: '640' is not WIDTHxHEIGHT in whole pixels, such as 640x480 (--fit, --width and "
		"--height keep the aspect)"},
	{"SizeNegative", {"--size", "-3x5", "in.png", "out.png"}, 2,
		"--size: '-3x5' is not WIDTHxHEIGHT in whole pixels, such as 640x480"},
	{"SizeZero", {"--size", "0x5", "in.png", "out.png"}, 2,
		"--size: '0x5': each side must be from 1 to 16777216 pixels"},
	{"SizeTooWide", {"--size", "16777217x1", "in.png", "out.png"}, 2,
		"--size: '16777217x1': each side must be from 1 to 16777216 pixels"},
	{"StepsOtherKey", {"--steps", "+*", "in.png", "out.png"}, 2,
		"--steps: '+*' may hold only + (zoom in) and - (zoom out)"},
	{"QualityTooHigh", {"--zoom", "2", "-q", "101", "in.png", "out.jpg"}, 2,
		"--quality: '101' is not a whole number from 1 to 100"},
	{"QualityWord", {"--zoom", "2", "--quality", "best", "in.png", "out.jpg"}, 2,
		"--quality: 'best' is not a whole number from 1 to 100"},
	{"JobsZero", {"--zoom", "2", "-j", "0", "-o", "out", "in.png"}, 2,
		"--jobs: '0' is not a whole number from 1 to 1024"},
	{"FormatUnknown", {"--zoom", "2", "--format", "gif", "-o", "out", "in.png"}, 2,
		"--format: 'gif' is not a format this program writes (png, jpg, jpeg, webp, tif, tiff or "
		"avif)"},
	{"FormatAgainstTheExtension", {"--zoom", "2", "--format", "jpg", "in.png", "out.png"}, 2,
		"out.png: the extension names PNG, --format jpg another"},
	{"UnknownOption", {"--zoom", "2", "--sharpen", "in.png", "out.png"}, 2,
		"The following argument was not expected: --sharpen"},
	{"NoOutput", {"--zoom", "2", "in.png"}, 2,
		"give INPUT and OUTPUT, or -o DIR and one or more INPUT files"},
	{"ThreeFiles", {"--zoom", "2", "in.png", "a.png", "b.png"}, 2,
		"give INPUT and OUTPUT, or -o DIR and one or more INPUT files (b.png is not a folder)"},
	{"BatchWithoutInputs", {"--zoom", "2", "-o", "out"}, 2,
		"give one or more INPUT files to write into out"},
	{"MissingInput", {"--zoom", "2", "missing.png", "out.png"}, 1,
		"missing.png: cannot read: No such file or directory"},
	{"FolderInputToAFile", {"--zoom", "2", ".", "out.png"}, 2,
		"out.png: a folder among the inputs needs an output folder (-o DIR, or a folder as the "
		"last name)"},
	{"NotAnImage", {"--zoom", "2", "junk.png", "out.png"}, 1,
		"junk.png: not a supported format (unknown content)"},
	{"NotAnImageOverAnEarlierOutput", {"--zoom", "2", "junk.png", "keep.png"}, 1,
		"junk.png: not a supported format (unknown content)"},
	{"InputOverThePixelBudget", {"--zoom", "2", "--max-pixels", "47", "in.png", "out.png"}, 1,
		"in.png: too large (8 x 6)"},
	// Past the bitmap layer's sides, refused for its size whatever the PNG reader's own limits.
	{"PngPastABitmapSide", {"--zoom", "1", "past-a-side.png", "out.png"}, 1,
		"past-a-side.png: too large (16777217 x 1)"},
	{"PngTwentyMillionWide", {"--width", "100", "twenty-million.png", "out.png"}, 1,
		"twenty-million.png: too large (20000000 x 1)"},
	{"PixelBudgetZero", {"--zoom", "2", "--max-pixels", "0", "in.png", "out.png"}, 2,
		"--max-pixels: '0' is not a whole number of pixels from 1 up"},
	// A name that gives no format is a usage error, as --format with an unknown one is.
	{"UnknownExtension", {"--zoom", "2", "in.png", "out.gif"}, 2,
		"out.gif: unknown extension '.gif' (write .png, .jpg, .jpeg, .webp, .tif, .tiff or .avif, "
		"or give --format)"},
	{"NoExtension", {"--zoom", "2", "in.png", "out"}, 2,
		"out: no extension (write .png, .jpg, .jpeg, .webp, .tif, .tiff or .avif, or give "
		"--format)"},
	{"StandardOutputWithoutFormat", {"--zoom", "2", "in.png", "-"}, 2,
		"give --format to write standard output"},
	{"StandardInputInABatch", {"--zoom", "2", "-o", "out", "in.png", "-"}, 2,
		"- (standard input) goes with one OUTPUT, not in a batch"},
	{"NameTemplateWithAFolder", {"--zoom", "2", "--name", "a/{name}", "-o", "out", "in.png"}, 2,
		"--name: 'a/{name}' is not a file name with {name} and {ext} in it (e.g. "
		"'small-{name}')"},
	{"NameTemplateUnknownField", {"--zoom", "2", "--name", "{size}", "-o", "out", "in.png"}, 2,
		"--name: '{size}' is not a file name with {name} and {ext} in it (e.g. 'small-{name}')"},
	{"QuietAndVerbose", {"--zoom", "2", "-v", "--quiet", "in.png", "out.png"}, 2,
		"--verbose excludes --quiet"},
	// A missing folder is found before the input is read: the broken input is not reported.
	{"MissingOutputFolderBeforeDecoding", {"--zoom", "2", "junk.png", "no-such-dir/out.png"}, 1,
		"no-such-dir/out.png: cannot write: No such file or directory"},
	{"UnwritableOutput", {"--zoom", "2", "in.png", "no-such-dir/out.png"}, 1,
		"no-such-dir/out.png: cannot write: No such file or directory"},
	{"OutputUnderAFile", {"--zoom", "2", "in.png", "keep.png/out.png"}, 1,
		"keep.png/out.png: cannot write: Not a directory"},
	{"OutputIsTheInput", {"--zoom", "2", "in.png", "in.png"}, 1,
		"in.png: is an input file; refusing to overwrite it"},
	{"OutputIsTheInputSpelledOtherwise", {"--zoom", "2", "in.png", "./in.png"}, 1,
		"./in.png: is an input file; refusing to overwrite it"},
	{"OutputIsAHardLinkToTheInput", {"--zoom", "2", "in.png", "link.png"}, 1,
		"link.png: is an input file; refusing to overwrite it"},
	{"PngLevelTooHigh", {"--zoom", "2", "--png-level", "10", "in.png", "out.png"}, 2,
		"--png-level: '10' is not a whole number from 0 to 9"},
	// Outputs too large for their format or for a bitmap, refused before any scaling: the
	// JPEG side limit either way, the PNG header's, and the bitmap layer's 2 GiB block.
	{"JpegTooWide", {"--size", "65501x1", "in.png", "out.jpg"}, 1,
		"in.png: the scaled image (65501 x 1 pixels) is too large for JPEG (at most 65500 "
		"pixels a side)"},
	{"JpegTooTall", {"--size", "2x65501", "in.png", "out.JPEG"}, 1,
		"in.png: the scaled image (2 x 65501 pixels) is too large for JPEG (at most 65500 "
		"pixels a side)"},
	// Its header alone, with no pixel data: refused for its size, so before any decoding.
	{"JpegTooWideBeforeDecoding", {"--zoom", "1", "claims-wide.png", "out.jpg"}, 1,
		"claims-wide.png: the scaled image (70000 x 1 pixels) is too large for JPEG (at most "
		"65500 pixels a side)"},
	{"PngTooWide", {"--zoom", "4e8", "in.png", "out.png"}, 1,
		"in.png: the scaled image (2800000000 x 2000000000 pixels) is too large for PNG (at "
		"most 2147483647 pixels a side)"},
	// Streamed, past one bitmap's pixels: the pixel cap on inputs holds for outputs too.
	{"TooLargeToHold", {"--zoom", "1e6", "in.png", "out.png"}, 1,
		"in.png: the scaled image (7000001 x 5000001 pixels) is over the limit of 8589934592 "
		"pixels (--max-pixels)"},
	{"TooLargeForThePixelCap", {"--size", "40000x40000", "--max-pixels", "48", "in.png", "out.jpg"},
		1,
		"in.png: the scaled image (40000 x 40000 pixels) is over the limit of 48 pixels "
		"(--max-pixels)"},
	{"ScaledPastABitmapSide", {"--scale", "3000000", "in.png", "out.png"}, 1,
		"in.png: the scaled image (24000000 x 18000000 pixels) is larger than a bitmap can hold "
		"(at most 16777216 pixels a side)"},
	// A TIFF is made in a bitmap; PNG and JPEG outputs of that size are streamed.
	{"TooLargeToHoldOneRow", {"--size", "16777216x33", "in.png", "out.tif"}, 1,
		"in.png: the scaled image (16777216 x 33 pixels) is larger than a bitmap can hold (2 "
		"GiB of 32-bit pixels)"},
};

// Test lists show a case by its name, not its bytes.
void PrintTo(const ErrorCase& c, std::ostream* out)
{
	*out << c.name;
}

std::string ErrorName(const testing::TestParamInfo<ErrorCase>& info)
{
	return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Arguments, CommandErrors, testing::ValuesIn(kErrors), ErrorName);

TEST_F(Command, HelpShowsEveryOptionWithAnExample)
{
	const RunResult result = RunCommand(Dir(), {"--help"});
	EXPECT_EQ(result.status, 0);
	for (const char* shown : {"--fit 800x600", "--width 640", "--height 480", "--scale 50%",
			 "halves up", "--zoom 1.5", "--size 640x480", "--steps ++-", "-q 85", "-o small/",
			 "--format png", "-j 4", "--edges blank", "tolvex-resize --zoom 0.5 -o half/"})
		EXPECT_NE(result.out.find(shown), std::string::npos) << shown << " missing from\n"
															 << result.out;
}

struct RoundTripCase {
	const char* name;
	std::vector<std::string> sizeArgs;
	// The viewer's zoom factor that the size options name, or 0 for a size in pixels, which
	// the engine fills into a destination with these bounds.
	float viewerFactor;
	BRect bounds;
};

// What the viewer shows for the decoded file at this factor: its own view's scaled copy.
std::unique_ptr<BBitmap> ViewerResult(const fs::path& input, float factor)
{
	TestView view(BRect(0, 0, 800, 600), "view");
	view.SetBitmap(BTranslationUtils::GetBitmapFile(input.c_str()));
	view.SetZoom(factor);
	const BBitmap* shown = view.ScaledBitmap();
	if (shown == nullptr)
		return nullptr;
	auto copy = std::make_unique<BBitmap>(shown->Bounds(), shown->ColorSpace());
	std::memcpy(copy->Bits(), shown->Bits(), static_cast<size_t>(shown->BitsLength()));
	return copy;
}

class RoundTrip : public Command, public testing::WithParamInterface<RoundTripCase> {};

// The written PNG holds exactly the engine's bytes, alpha included, with the edges extended by
// default; with --edges blank, the engine's own bytes, and for a zoom factor exactly the
// viewer's picture.
TEST_P(RoundTrip, OutputHoldsTheEnginesPixels)
{
	const RoundTripCase& c = GetParam();
	for (const tolvex::Edges edges : {tolvex::Edges::kExtend, tolvex::Edges::kBlank}) {
		const bool blank = edges == tolvex::Edges::kBlank;
		SCOPED_TRACE(blank ? "--edges blank" : "edges by default");
		std::vector<std::string> args = c.sizeArgs;
		if (blank)
			args.insert(args.end(), {"--edges", "blank"});
		args.insert(args.end(), {"in.png", "out.png"});
		const RunResult result = RunCommand(Dir(), args);
		ASSERT_EQ(result.status, 0) << result.err;
		EXPECT_EQ(result.err, "");
		std::unique_ptr<BBitmap> expected;
		if (c.viewerFactor > 0.0f) {
			const auto shown = ViewerResult(Dir() / "in.png", c.viewerFactor);
			ASSERT_NE(shown, nullptr);
			expected = blank ? ViewerResult(Dir() / "in.png", c.viewerFactor)
							 : EngineResult(Dir() / "in.png", shown->Bounds(), B_RGBA32, edges);
		} else {
			expected = EngineResult(Dir() / "in.png", c.bounds, B_RGBA32, edges);
		}
		const auto written = Load(Dir() / "out.png");
		ASSERT_NE(expected, nullptr);
		ASSERT_NE(written, nullptr);
		EXPECT_TRUE(SamePixels(*expected, *written));
	}
}

const RoundTripCase kRoundTrips[] = {
	{"SizeEnlarges", {"--size", "13x9"}, 0, BRect(0, 0, 12, 8)},
	{"SizeReduces", {"--size", "3x2"}, 0, BRect(0, 0, 2, 1)},
	{"SizeEnlargesOneAxisOnly", {"--size", "5x11"}, 0, BRect(0, 0, 4, 10)},
	{"ZoomOneCopiesEveryByte", {"--zoom", "1"}, 0, BRect(0, 0, 7, 5)},
	// The sizes that keep the aspect, on the 8 x 6 input.
	{"FitInsideABox", {"--fit", "4x4"}, 0, BRect(0, 0, 3, 2)},
	{"FitInsideASquareOfOneNumber", {"--fit", "3"}, 0, BRect(0, 0, 2, 1)},
	{"FitWithAFreeHeight", {"--fit", "12x"}, 0, BRect(0, 0, 11, 8)},
	{"WidthRoundsTheHeight", {"--width", "3"}, 0, BRect(0, 0, 2, 1)},
	{"HeightEnlarges", {"--height", "9"}, 0, BRect(0, 0, 11, 8)},
	{"ScalePercent", {"--scale", "50%"}, 0, BRect(0, 0, 3, 2)},
	// 2.5 x 1.875: halves round up.
	{"ScaleRoundsHalvesUp", {"--scale", "0.3125"}, 0, BRect(0, 0, 2, 1)},
	{"NoEnlargeKeepsTheInputsSize", {"--fit", "100", "--no-enlarge"}, 0, BRect(0, 0, 7, 5)},
	{"NoEnlargeStillShrinks", {"--no-enlarge", "--width", "4"}, 0, BRect(0, 0, 3, 2)},
	{"NoEnlargeZoomsNoFurtherThanOne", {"--zoom", "2", "--no-enlarge"}, 1.0f, {}},
	{"ZoomAsTheViewer", {"--zoom", "1.7"}, 1.7f, {}},
	{"ZoomOutAsTheViewer", {"--zoom", "0.45"}, 0.45f, {}},
	{"StepsAsTheViewer", {"--steps", "++-"}, FactorAfterKeys("++-"), {}},
	{"ManyStepsAsTheViewer", {"--steps", "++++++++---"}, FactorAfterKeys("++++++++---"), {}},
	// The factor after two presses, written out in full, is the same factor.
	{"ZoomAtAStepsExactFactor", {"--zoom", "1.21000003814697265625"}, FactorAfterKeys("++"), {}},
};

void PrintTo(const RoundTripCase& c, std::ostream* out)
{
	*out << c.name;
}

std::string RoundTripName(const testing::TestParamInfo<RoundTripCase>& info)
{
	return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Sizes, RoundTrip, testing::ValuesIn(kRoundTrips), RoundTripName);

TEST_F(Command, JpegFollowsQuality)
{
	WritePatternPng(Dir() / "large.png", 64, 48);
	ASSERT_EQ(RunCommand(Dir(), {"--zoom", "2", "-q", "10", "large.png", "low.jpg"}).status, 0);
	ASSERT_EQ(RunCommand(Dir(), {"--zoom", "2", "-q", "95", "large.png", "high.JPEG"}).status, 0);
	const auto low = Load(Dir() / "low.jpg");
	const auto high = Load(Dir() / "high.JPEG");
	ASSERT_NE(low, nullptr);
	ASSERT_NE(high, nullptr);
	EXPECT_TRUE(high->Bounds() == ZoomedBounds(BRect(0, 0, 63, 47), 2.0f));
	EXPECT_LT(fs::file_size(Dir() / "low.jpg"), fs::file_size(Dir() / "high.JPEG"));
}

// A PNG cut short in the middle of a batch: it and a missing file are reported, every other
// file is written, and nothing is left for the broken ones.
TEST_F(Command, BatchGoesOnPastBrokenFiles)
{
	WritePatternPng(Dir() / "second.png", 5, 9);
	const Bytes whole = ReadFile(Dir() / "second.png");
	std::ofstream(Dir() / "cut.png", std::ios::binary)
		.write(reinterpret_cast<const char*>(whole.data()),
			static_cast<std::streamsize>(whole.size() / 2));
	Bytes flipped = ReadFile(Dir() / "in.png");
	flipped[flipped.size() / 2] ^= 0xff;
	std::ofstream(Dir() / "flipped.png", std::ios::binary)
		.write(reinterpret_cast<const char*>(flipped.data()),
			static_cast<std::streamsize>(flipped.size()));
	const RunResult result = RunCommand(Dir(), {"--size", "4x3", "-o", "out", "in.png", "cut.png",
												   "missing.png", "flipped.png", "second.png"});
	EXPECT_EQ(result.status, 1);
	EXPECT_NE(result.err.find("tolvex-resize: cut.png: truncated\n"), std::string::npos)
		<< result.err;
	EXPECT_NE(result.err.find("tolvex-resize: flipped.png: corrupt: "), std::string::npos)
		<< result.err;
	EXPECT_NE(
		result.err.find("tolvex-resize: missing.png: cannot read: No such file or directory\n"),
		std::string::npos)
		<< result.err;
	EXPECT_EQ(result.err.find('\r'), std::string::npos) << "a progress bar off a terminal";

	std::vector<fs::path> written;
	for (const auto& entry : fs::directory_iterator(Dir() / "out"))
		written.push_back(entry.path().filename());
	std::sort(written.begin(), written.end());
	EXPECT_EQ(written, (std::vector<fs::path>{"in.png", "second.png"}));
	for (const char* name : {"in.png", "second.png"}) {
		const auto expected = EngineResult(Dir() / name, BRect(0, 0, 3, 2), B_RGBA32);
		const auto output = Load(Dir() / "out" / name);
		ASSERT_NE(output, nullptr) << name;
		EXPECT_TRUE(SamePixels(*expected, *output)) << name;
	}
}

// In a batch an output that is an input is refused alone; an output that two inputs share is
// refused for both, before any work, naming both.
TEST_F(Command, BatchRefusesOverwritingAnInputAndSharedOutputs)
{
	fs::create_directory(Dir() / "out");
	WritePatternPng(Dir() / "out" / "same.png", 3, 3);
	const Bytes before = ReadFile(Dir() / "out" / "same.png");
	fs::create_directory(Dir() / "other");
	WritePatternPng(Dir() / "other" / "in.png", 4, 4);
	WritePatternPng(Dir() / "second.png", 5, 4);
	const RunResult result =
		RunCommand(Dir(), {"--size", "2x2", "--format", "png", "-o", "out", "out/same.png",
							  "in.png", "other/in.png", "second.png"});
	EXPECT_EQ(result.status, 1);
	EXPECT_NE(result.err.find("tolvex-resize: out/same.png: is an input file; refusing to "
							  "overwrite it\n"),
		std::string::npos)
		<< result.err;
	EXPECT_NE(result.err.find("tolvex-resize: out/in.png: would be written from in.png and "
							  "other/in.png, so none of them is written (--name '{name}-{ext}' "
							  "tells them apart)\n"),
		std::string::npos)
		<< result.err;
	EXPECT_EQ(ReadFile(Dir() / "out" / "same.png"), before);
	EXPECT_FALSE(fs::exists(Dir() / "out" / "in.png"));
	const auto output = Load(Dir() / "out" / "second.png");
	ASSERT_NE(output, nullptr);
	EXPECT_TRUE(
		SamePixels(*EngineResult(Dir() / "second.png", BRect(0, 0, 1, 1), B_RGBA32), *output));
}

TEST_F(Command, ProgressBarOnATerminal)
{
	const std::string seen = RunOnTerminal(
		Dir(), {"--zoom", "0.5", "-j", "2", "-o", "out", "in.png", "junk.png", "link.png"});
	EXPECT_NE(seen.find("] 3/3"), std::string::npos) << seen;
	EXPECT_NE(seen.find("\r["), std::string::npos) << seen;
	EXPECT_NE(seen.find("junk.png: not a supported format"), std::string::npos) << seen;
}

// The largest sides a JPEG holds are written, and a PNG wider than libpng's default limit of a
// million pixels; each reads back at its size.
TEST_F(Command, LargestSidesAreWritten)
{
	const struct {
		const char* output;
		const char* size;
		BRect bounds;
	} cases[] = {
		{"wide.jpg", "65500x2", BRect(0, 0, 65499, 1)},
		{"tall.jpg", "2x65500", BRect(0, 0, 1, 65499)},
		{"wide.png", "1000001x2", BRect(0, 0, 1000000, 1)},
	};
	for (const auto& c : cases) {
		const RunResult result = RunCommand(Dir(), {"--size", c.size, "in.png", c.output});
		ASSERT_EQ(result.status, 0) << c.output << ": " << result.err;
		EXPECT_EQ(result.err, "");
		const auto written = Load(Dir() / c.output);
		ASSERT_NE(written, nullptr) << c.output;
		EXPECT_TRUE(written->Bounds() == c.bounds) << c.output;
	}
}

// The colour type byte of a PNG's header: 2 for RGB, 6 for RGBA.
int PngColourType(const fs::path& path)
{
	const Bytes bytes = ReadFile(path);
	return bytes.size() > 25 ? bytes[25] : -1;
}

struct ChannelCase {
	const char* name;
	bool opaqueInput;
	std::vector<std::string> sizeArgs;
	BRect bounds;
	int colourType;
	tolvex::Edges edges = tolvex::Edges::kExtend;  // --edges blank among sizeArgs for kBlank
};

class PngChannels : public Command, public testing::WithParamInterface<ChannelCase> {};

// RGB exactly when every alpha byte the engine wrote is 255, and the pixels read back are the
// engine's either way.
TEST_P(PngChannels, AlphaOnlyWhenSomePixelIsNotOpaque)
{
	const ChannelCase& c = GetParam();
	WritePatternPng(Dir() / "opaque.png", 8, 6, true);
	const char* input = c.opaqueInput ? "opaque.png" : "in.png";
	std::vector<std::string> args = c.sizeArgs;
	args.insert(args.end(), {input, "out.png"});
	const RunResult result = RunCommand(Dir(), args);
	ASSERT_EQ(result.status, 0) << result.err;
	EXPECT_EQ(PngColourType(Dir() / "out.png"), c.colourType);
	const auto written = Load(Dir() / "out.png");
	ASSERT_NE(written, nullptr);
	EXPECT_TRUE(SamePixels(*EngineResult(Dir() / input, c.bounds, B_RGBA32, c.edges), *written));
}

const ChannelCase kChannels[] = {
	{"OpaqueReducedByAWholeRatio", true, {"--size", "4x3"}, BRect(0, 0, 3, 2), 2},
	{"OpaqueAtFactorOne", true, {"--zoom", "1"}, BRect(0, 0, 7, 5), 2},
	// The footprints of the last column and row reach past the image, which reads its last
	// column and row there...
	{"OpaqueReducedByAFactor", true, {"--zoom", "0.5"}, BRect(0, 0, 3.5f, 2.5f), 2},
	{"OpaqueEnlarged", true, {"--size", "16x12"}, BRect(0, 0, 15, 11), 2},
	// ...or blank pixels, as the viewer does: enlarged images shade toward transparent black
	// along the right and bottom edges.
	{"OpaqueReducedByAFactorWithBlankEdges", true, {"--zoom", "0.5", "--edges", "blank"},
		BRect(0, 0, 3.5f, 2.5f), 6, tolvex::Edges::kBlank},
	{"OpaqueEnlargedWithBlankEdges", true, {"--size", "16x12", "--edges", "blank"},
		BRect(0, 0, 15, 11), 6, tolvex::Edges::kBlank},
	{"TranslucentReduced", false, {"--size", "4x3"}, BRect(0, 0, 3, 2), 6},
};

void PrintTo(const ChannelCase& c, std::ostream* out)
{
	*out << c.name;
}

std::string ChannelName(const testing::TestParamInfo<ChannelCase>& info)
{
	return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Png, PngChannels, testing::ValuesIn(kChannels), ChannelName);

TEST_F(Command, PngLevelTradesSizeNotPixels)
{
	WritePatternPng(Dir() / "large.png", 64, 48);
	ASSERT_EQ(
		RunCommand(Dir(), {"--zoom", "3", "--png-level", "0", "large.png", "0.png"}).status, 0);
	ASSERT_EQ(
		RunCommand(Dir(), {"--zoom", "3", "--png-level", "9", "large.png", "9.png"}).status, 0);
	const auto stored = Load(Dir() / "0.png");
	const auto smallest = Load(Dir() / "9.png");
	ASSERT_NE(stored, nullptr);
	ASSERT_NE(smallest, nullptr);
	EXPECT_TRUE(SamePixels(*stored, *smallest));
	EXPECT_GT(fs::file_size(Dir() / "0.png"), 2 * fs::file_size(Dir() / "9.png"));
}

// Every written format from the command line: lossless WebP and TIFF hold the PNG output's
// pixels, alpha included; the lossy ones decode at the size asked; --subsampling and
// --progressive reach the JPEG's frame header.
TEST_F(Command, OtherFormatsAndTheirOptions)
{
	WritePatternPng(Dir() / "large.png", 64, 48);
	const std::vector<std::vector<std::string>> commands = {{"large.png", "out.png"},
		{"--lossless", "large.png", "out.webp"}, {"large.png", "out.TIFF"},
		{"-q", "60", "large.png", "lossy.webp"}, {"-q", "60", "large.png", "out.avif"},
		{"--subsampling", "444", "--progressive", "large.png", "out.jpg"}};
	for (std::vector<std::string> args : commands) {
		args.insert(args.begin(), {"--scale", "50%"});
		const RunResult result = RunCommand(Dir(), args);
		ASSERT_EQ(result.status, 0) << args.back() << ": " << result.err;
	}
	const auto png = Load(Dir() / "out.png");
	ASSERT_NE(png, nullptr);
	for (const char* name : {"out.webp", "out.TIFF"}) {
		const auto written = Load(Dir() / name);
		ASSERT_NE(written, nullptr) << name;
		EXPECT_TRUE(SamePixels(*png, *written)) << name;
	}
	for (const char* name : {"lossy.webp", "out.avif", "out.jpg"}) {
		const auto written = Load(Dir() / name);
		ASSERT_NE(written, nullptr) << name;
		EXPECT_TRUE(written->Bounds() == png->Bounds()) << name;
	}
	// SOF2 (progressive) with every component sampled 1 x 1.
	const std::vector<unsigned char> jpeg = ReadFile(Dir() / "out.jpg");
	const std::string bytes(jpeg.begin(), jpeg.end());
	EXPECT_NE(bytes.find(std::string("\xFF\xC2\x00\x11\x08\x00\x18\x00\x20\x03\x01\x11", 12)),
		std::string::npos);
}

// The environment's budget holds unless --max-pixels is given; a budget the program cannot
// read is a usage error.
TEST_F(Command, PixelBudgetFromTheEnvironment)
{
	const auto withBudget = [](const char* pixels) {
		return [pixels] { return setenv("TOLVEX_MAX_PIXELS", pixels, 1) == 0; };
	};
	RunResult result = RunCommand(Dir(), {"--zoom", "2", "in.png", "out.png"}, withBudget("47"));
	EXPECT_EQ(result.status, 1);
	EXPECT_EQ(result.err, "tolvex-resize: in.png: too large (8 x 6)\n");
	result = RunCommand(Dir(), {"--zoom", "2", "in.png", "out.png"}, withBudget("48"));
	EXPECT_EQ(result.status, 0) << result.err;
	result = RunCommand(
		Dir(), {"--zoom", "2", "--max-pixels", "48", "in.png", "out.png"}, withBudget("47"));
	EXPECT_EQ(result.status, 0) << result.err;
	result = RunCommand(Dir(), {"--zoom", "2", "in.png", "out.png"}, withBudget("lots"));
	EXPECT_EQ(result.status, 2);
	EXPECT_EQ(result.err.substr(0, result.err.find('\n')),
		"tolvex-resize: TOLVEX_MAX_PIXELS: 'lots' is not a whole number of pixels from 1 up");
}

mode_t ModeOf(const fs::path& path)
{
	struct stat status {};
	return stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// A replaced output keeps its permissions; a new one gets those of the umask.
TEST_F(Command, ReplacedFileKeepsItsMode)
{
	ASSERT_EQ(chmod((Dir() / "keep.png").c_str(), 0640), 0);
	const RunResult result = RunCommand(Dir(), {"--size", "3x2", "in.png", "keep.png"}, [] {
		umask(022);
		return true;
	});
	ASSERT_EQ(result.status, 0) << result.err;
	EXPECT_EQ(ModeOf(Dir() / "keep.png"), 0640u);
	EXPECT_NE(Load(Dir() / "keep.png"), nullptr) << "not replaced";
	ASSERT_EQ(RunCommand(Dir(), {"--size", "3x2", "in.png", "new.png"},
				  [] {
					  umask(027);
					  return true;
				  })
				  .status,
		0);
	EXPECT_EQ(ModeOf(Dir() / "new.png"), 0640u);
}

// -n leaves an existing output alone and counts it as done; the missing ones are written.
TEST_F(Command, NoClobberWritesOnlyMissingOutputs)
{
	const Bytes before = ReadFile(Dir() / "keep.png");
	RunResult result = RunCommand(Dir(), {"--size", "3x2", "-n", "in.png", "keep.png"});
	EXPECT_EQ(result.status, 0) << result.err;
	EXPECT_EQ(result.err, "");
	EXPECT_EQ(ReadFile(Dir() / "keep.png"), before);

	fs::create_directory(Dir() / "out");
	WriteFile(Dir() / "out" / "in.png", "an earlier output\n");
	WritePatternPng(Dir() / "second.png", 5, 4);
	result =
		RunCommand(Dir(), {"--size", "3x2", "--no-clobber", "-o", "out", "in.png", "second.png"});
	EXPECT_EQ(result.status, 0) << result.err;
	EXPECT_EQ(ReadFile(Dir() / "out" / "in.png"), ReadFile(Dir() / "keep.png"));
	EXPECT_NE(Load(Dir() / "out" / "second.png"), nullptr);
}

// Takes from this process, and from what it runs, the capabilities that let root pass file
// permission checks; false when it may not (without CAP_SETPCAP, say).
bool DropFilePermissionOverrides()
{
	for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
		if (prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0)
			return false;
	// Fails only on kernels without ambient capabilities, where there are none to clear.
	prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
	__user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
	__user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3]{};
	if (syscall(SYS_capget, &header, sets) != 0)
		return false;
	const __u32 overrides = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
	sets[0].effective &= ~overrides;
	sets[0].permitted &= ~overrides;
	sets[0].inheritable &= ~overrides;
	return syscall(SYS_capset, &header, sets) == 0;
}

// Makes the command run without the right to write into a folder of mode 0555. Root keeps its
// user, whose home folder (mode 0700 on Debian) may hold the build, and only loses the
// capabilities that override permissions; where it may not drop them it becomes nobody.
bool AsAnUnprivilegedUser()
{
	if (geteuid() != 0)
		return true;
	return DropFilePermissionOverrides()
		   || (setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0);
}

// A folder that cannot be written is named once, before any input is decoded (a broken input
// would be reported otherwise), and nothing is written.
TEST_F(Command, UnwritableFolderReportedBeforeAnyWork)
{
	ASSERT_EQ(chmod(Dir().c_str(), 0755), 0);
	fs::create_directory(Dir() / "locked");
	ASSERT_EQ(chmod((Dir() / "locked").c_str(), 0555), 0);
	for (const auto& args : std::vector<std::vector<std::string>>{
			 {"--zoom", "2", "-o", "locked", "junk.png", "in.png", "link.png"},
			 {"--zoom", "2", "junk.png", "locked/out.png"}}) {
		const RunResult result = RunCommand(Dir(), args, AsAnUnprivilegedUser);
		EXPECT_EQ(result.status, 1);
		EXPECT_EQ(result.err,
			"tolvex-resize: locked: no file can be made in this directory: cannot write: "
			"Permission denied\n");
		EXPECT_TRUE(fs::is_empty(Dir() / "locked"));
	}
}

// The CPUs of the affinity mask, not of the machine, give the default number of jobs.
TEST_F(Command, JobsDefaultToTheCpusOfTheAffinityMask)
{
	cpu_set_t allowed;
	ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
	cpu_set_t two;
	CPU_ZERO(&two);
	for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; cpu++)
		if (CPU_ISSET(cpu, &allowed)) {
			CPU_SET(cpu, &two);
			taken++;
		}
	const int count = CPU_COUNT(&two);
	const RunResult result =
		RunCommand(Dir(), {"--help"}, [&] { return sched_setaffinity(0, sizeof two, &two) == 0; });
	ASSERT_EQ(result.status, 0) << result.err;
	EXPECT_NE(result.out.find("(" + std::to_string(count) + " here)"), std::string::npos)
		<< result.out;
}

// Whether the child has not ended yet, leaving it to be waited for.
bool Running(pid_t child)
{
	siginfo_t info{};
	return waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0
		   && info.si_pid == 0;
}

// Whether `child` is writing a file into `directory`: the hidden temporary file of `name` is
// there, or the child holds an unnamed file of that folder open (which /proc shows as
// "directory/#inode (deleted)").
bool IsWritingInto(pid_t child, const fs::path& directory, const std::string& name)
{
	std::error_code error;
	for (const auto& entry : fs::directory_iterator(directory, error))
		if (entry.path().filename().string().starts_with("." + name + ".tmp-"))
			return true;
	const std::string unnamed = fs::canonical(directory, error).string() + "/#";
	const fs::path descriptors = "/proc/" + std::to_string(child) + "/fd";
	for (const auto& entry : fs::directory_iterator(descriptors, error)) {
		const fs::path target = fs::read_symlink(entry.path(), error);
		if (!error && target.string().starts_with(unnamed))
			return true;
	}
	return false;
}

// SIGINT, SIGTERM or SIGKILL while a file is being written ends the command by that signal and
// leaves neither a temporary file nor a partial output.
TEST_F(Command, InterruptedWriteLeavesNoFile)
{
	// Large and stored uncompressed, so that writing and syncing the file takes a while.
	WritePatternPng(Dir() / "large.png", 64, 48);
	for (const int signal : {SIGINT, SIGTERM, SIGKILL}) {
		bool caught = false;
		for (int attempt = 0; attempt < 20 && !caught; attempt++) {
			fs::remove_all(Dir() / "out");
			fs::create_directory(Dir() / "out");
			const pid_t child = StartCommand(Dir(),
				{"--size", "4000x3000", "--png-level", "0", "-j", "1", "-o", "out", "large.png"});
			while (!IsWritingInto(child, Dir() / "out", "large.png") && Running(child))
				std::this_thread::yield();
			kill(child, signal);
			int endedBy = 0;
			FinishCommand(Dir(), child, &endedBy);
			if (endedBy != signal || fs::exists(Dir() / "out" / "large.png"))
				continue;  // the write was over before the signal came: try again
			caught = true;
			EXPECT_TRUE(fs::is_empty(Dir() / "out")) << "signal " << signal;
		}
		EXPECT_TRUE(caught) << "no write was caught in progress with signal " << signal;
	}
}

// Runs a shell script in `directory` with the command's path in $TOLVEX, standard output and
// error sent to files; for pipes between the command and other programs.
RunResult RunScript(
	const fs::path& directory, const std::string& script, const std::function<bool()>& setUp = {})
{
	const fs::path outPath = directory / ".stdout", errPath = directory / ".stderr";
	const pid_t child = fork();
	if (child == 0) {
		if (chdir(directory.c_str()) != 0 || setenv("TOLVEX", TOLVEX_RESIZE_PATH, 1) != 0)
			_exit(126);
		if (!freopen(outPath.c_str(), "w", stdout) || !freopen(errPath.c_str(), "w", stderr))
			_exit(126);
		if (setUp && !setUp())
			_exit(125);
		execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
		_exit(127);
	}
	return FinishCommand(directory, child);
}

// The files below a folder, as paths relative to it, in name order.
std::vector<std::string> FilesBelow(const fs::path& folder)
{
	std::vector<std::string> files;
	std::error_code error;
	for (const auto& entry : fs::recursive_directory_iterator(folder, error))
		if (entry.is_regular_file())
			files.push_back(fs::relative(entry.path(), folder).string());
	std::sort(files.begin(), files.end());
	return files;
}

// Root reads a file of mode 0 unless it drops the capabilities that override permissions.
bool WithoutPermissionOverrides()
{
	return geteuid() != 0 || DropFilePermissionOverrides();
}

struct FolderCase {
	const char* name;
	std::vector<std::string> args;
	int status;
	// What is written under out/, and the lines that -v and the failures print, in order.
	std::vector<std::string> written;
	std::vector<std::string> lines;
};

void PrintTo(const FolderCase& c, std::ostream* out)
{
	*out << c.name;
}

class FolderInputs : public Command, public testing::WithParamInterface<FolderCase> {
  protected:
	// photos/: two images, one named as text, a text file, a hidden image, an unreadable image
	// and a subfolder with one more image.
	void SetUp() override
	{
		Command::SetUp();
		const fs::path photos = Dir() / "photos";
		fs::create_directories(photos / "sub");
		WritePatternPng(photos / "b.png", 5, 4);
		fs::copy_file(Dir() / "in.png", photos / "a.png");
		fs::copy_file(Dir() / "in.png", photos / "c.txt");
		WriteFile(photos / "notes.txt", "words\n");
		fs::copy_file(Dir() / "in.png", photos / ".hidden.png");
		fs::copy_file(Dir() / "in.png", photos / "locked.png");
		ASSERT_EQ(chmod((photos / "locked.png").c_str(), 0), 0);
		WritePatternPng(photos / "sub" / "d.png", 3, 3);
	}
};

// Image files are taken by their content, in name order; with -r the subfolders keep their
// place under the output folder; unreadable files fail, other files are skipped.
TEST_P(FolderInputs, WalkedByContentInNameOrder)
{
	const FolderCase& c = GetParam();
	const RunResult result = RunCommand(Dir(), c.args, WithoutPermissionOverrides);
	EXPECT_EQ(result.status, c.status) << result.err;
	EXPECT_EQ(FilesBelow(Dir() / "out"), c.written);
	size_t at = 0;
	for (const std::string& line : c.lines) {
		const size_t found = result.err.find("tolvex-resize: " + line, at);
		ASSERT_NE(found, std::string::npos) << line << " missing, or out of order, in\n"
											<< result.err;
		at = found + line.size();
	}
	for (const std::string& file : c.written) {
		const auto output = Load(Dir() / "out" / file);
		ASSERT_NE(output, nullptr) << file;
		const auto expected = EngineResult(
			Dir() / "photos" / fs::path(file).replace_extension(file == "c.png" ? ".txt" : ".png"),
			BRect(0, 0, 1, 1), B_RGBA32);
		EXPECT_TRUE(SamePixels(*expected, *output)) << file;
	}
}

const FolderCase kFolders[] = {
	{"Flat", {"--size", "2x2", "-j", "1", "-v", "-o", "out", "photos"}, 1,
		{"a.png", "b.png", "c.png"},
		{"photos/notes.txt: skipped: not an image", "photos/a.png (8 x 6) -> out/a.png (2 x 2)",
			"photos/b.png (5 x 4) -> out/b.png (2 x 2)",
			"photos/c.txt (8 x 6) -> out/c.png (2 x 2)",
			"photos/locked.png: cannot read: Permission denied",
			"3 written, 1 failed, 1 skipped in "}},
	{"Recursive", {"--size", "2x2", "-j", "1", "-v", "-r", "-o", "out", "photos"}, 1,
		{"a.png", "b.png", "c.png", "sub/d.png"},
		{"photos/notes.txt: skipped: not an image", "photos/a.png (8 x 6) -> out/a.png (2 x 2)",
			"photos/locked.png: cannot read: Permission denied",
			"photos/sub/d.png (3 x 3) -> out/sub/d.png (2 x 2)",
			"4 written, 1 failed, 1 skipped in "}},
	// The last name is a folder to write into; a note says so.
	{"FolderAsTheLastName", {"--size", "2x2", "-j", "1", "photos/a.png", "photos/b.png", "out/"}, 0,
		{"a.png", "b.png"},
		{"note: out/ is taken as the output folder, as with -o out/",
			"2 written, 0 failed, 0 skipped in "}},
};

std::string FolderName(const testing::TestParamInfo<FolderCase>& info)
{
	return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Batch, FolderInputs, testing::ValuesIn(kFolders), FolderName);

TEST_F(FolderInputs, OutputFolderInsideTheInputIsNotWalked)
{
	const RunResult first =
		RunCommand(Dir(), {"--size", "2x2", "-r", "-o", "photos/sub/small", "photos/sub"});
	ASSERT_EQ(first.status, 0) << first.err;
	const RunResult again =
		RunCommand(Dir(), {"--size", "2x2", "-r", "-v", "-o", "photos/sub/small", "photos/sub"});
	EXPECT_EQ(again.status, 0) << again.err;
	EXPECT_EQ(
		FilesBelow(Dir() / "photos" / "sub"), (std::vector<std::string>{"d.png", "small/d.png"}));
	EXPECT_NE(again.err.find("1 written"), std::string::npos) << again.err;
}

struct PipeCase {
	const char* name;
	std::string script;
	int status;
	const char* output;  // the file the script leaves, holding the engine's 3 x 2 copy
	const char* error;   // standard error, when the run fails
};

void PrintTo(const PipeCase& c, std::ostream* out)
{
	*out << c.name;
}

class Pipes : public Command, public testing::WithParamInterface<PipeCase> {};

// "-" is standard input as the INPUT and standard output as the OUTPUT, through real pipes.
TEST_P(Pipes, StandardInputAndOutput)
{
	const PipeCase& c = GetParam();
	const RunResult result = RunScript(Dir(), c.script);
	EXPECT_EQ(result.status, c.status) << result.err;
	if (c.output == nullptr) {
		EXPECT_EQ(result.err, c.error);
		return;
	}
	EXPECT_EQ(result.err, "");
	const auto written = Load(Dir() / c.output);
	ASSERT_NE(written, nullptr);
	EXPECT_TRUE(SamePixels(*EngineResult(Dir() / "in.png", BRect(0, 0, 2, 1), B_RGBA32), *written));
}

const PipeCase kPipes[] = {
	{"BothWays", "cat in.png | \"$TOLVEX\" --size 3x2 --format png - - | cat > piped.png", 0,
		"piped.png", nullptr},
	{"InputFromAPipe", "cat in.png | \"$TOLVEX\" --size 3x2 - piped.png", 0, "piped.png", nullptr},
	{"OutputIntoAPipe", "\"$TOLVEX\" --size 3x2 --format png in.png - | cat > piped.png", 0,
		"piped.png", nullptr},
	// A device or a pipe named as the output is written into, not replaced.
	{"DevStdout", "\"$TOLVEX\" --size 3x2 --format png in.png /dev/stdout | cat > piped.png", 0,
		"piped.png", nullptr},
	{"NotAnImageOnInput", "cat junk.png | \"$TOLVEX\" --size 3x2 - out.png", 1, nullptr,
		"tolvex-resize: standard input: not a supported format (unknown content)\n"},
	{"EmptyInput", "\"$TOLVEX\" --size 3x2 - out.png < /dev/null", 1, nullptr,
		"tolvex-resize: standard input: not a supported format (empty file)\n"},
	{"OutputDeviceFull", "\"$TOLVEX\" --size 3x2 --format png in.png - > /dev/full", 1, nullptr,
		"tolvex-resize: standard output: cannot write: No space left on device\n"},
	{"PipedIntoDeviceFull", "cat in.png | \"$TOLVEX\" --size 3x2 --format jpg - - > /dev/full", 1,
		nullptr, "tolvex-resize: standard output: cannot write: No space left on device\n"},
};

std::string PipeName(const testing::TestParamInfo<PipeCase>& info)
{
	return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Streams, Pipes, testing::ValuesIn(kPipes), PipeName);

struct NamingCase {
	const char* name;
	std::vector<std::string> args;
	int status;
	std::vector<std::string> written;  // the files made below the test's folder
	const char* message;               // a line standard error must hold, or null
	const char* absent;                // text standard error must not hold, or null
};

void PrintTo(const NamingCase& c, std::ostream* out)
{
	*out << c.name;
}

const char* const kNamingInputs[] = {"lb.bmp", "lb.gif", "lb.tga", "pic.png"};

class Naming : public testing::TestWithParam<NamingCase> {
  protected:
	// Images known by content whatever their names; lb.gif is a PNG cut short.
	void SetUp() override
	{
		for (const char* name : {"lb.bmp", "lb.tga", "pic.png", "lb.gif"})
			WritePatternPng(fDir.Path() / name, 4, 4);
		fs::resize_file(fDir.Path() / "lb.gif", fs::file_size(fDir.Path() / "lb.gif") / 2);
	}
	TempDir fDir;
};

// Outputs named by a template or a suffix, beside their inputs or in a folder; outputs that
// several inputs would share are refused for all of them before any work, naming them.
TEST_P(Naming, OutputsNamedAndCollisionsReported)
{
	const NamingCase& c = GetParam();
	const RunResult result = RunCommand(fDir.Path(), c.args);
	EXPECT_EQ(result.status, c.status) << result.err;
	std::vector<std::string> expected = c.written;
	expected.insert(expected.end(), std::begin(kNamingInputs), std::end(kNamingInputs));
	std::sort(expected.begin(), expected.end());
	EXPECT_EQ(FilesBelow(fDir.Path()), expected);
	if (c.message != nullptr) {
		EXPECT_NE(
			result.err.find(std::string("tolvex-resize: ") + c.message + "\n"), std::string::npos)
			<< result.err;
	}
	if (c.absent != nullptr) {
		EXPECT_EQ(result.err.find(c.absent), std::string::npos) << result.err;
	}
}

const NamingCase kNaming[] = {
	// Three inputs on one name: none is decoded, so no work is spent on any of them.
	{"CollisionNamesEveryInput", {"--size", "2x2", "-o", "out", "lb.bmp", "lb.gif", "lb.tga"}, 1,
		{},
		"out/lb.png: would be written from lb.bmp, lb.gif and lb.tga, so none of them is "
		"written (--name '{name}-{ext}' tells them apart)",
		"lb.gif: "},
	// Told apart, each is written or fails on its own.
	{"TemplateTellsThemApart",
		{"--size", "2x2", "--name", "{name}-{ext}", "-o", "out", "lb.bmp", "lb.gif", "lb.tga"}, 1,
		{"out/lb-bmp.png", "out/lb-tga.png"}, "lb.gif: truncated", nullptr},
	{"TemplateWithText", {"--size", "2x2", "--name", "small {name}", "-o", "out", "lb.bmp"}, 0,
		{"out/small lb.png"}, nullptr, nullptr},
	{"TemplateWithFormat",
		{"--size", "2x2", "--name", "{ext}", "--format", "jpg", "-o", "out", "lb.bmp"}, 0,
		{"out/bmp.jpg"}, nullptr, nullptr},
	// Without -o, the outputs go beside their inputs.
	{"SuffixBesideTheInputs", {"--size", "2x2", "--suffix", "-small", "lb.bmp", "pic.png"}, 0,
		{"lb-small.png", "pic-small.png"}, nullptr, nullptr},
	{"SuffixCollision", {"--size", "2x2", "--suffix", "-small", "lb.bmp", "lb.tga"}, 1, {},
		"lb-small.png: would be written from lb.bmp and lb.tga, so none of them is written "
		"(--name '{name}-{ext}' tells them apart)",
		nullptr},
	// The input's own name is refused as an output rather than overwritten.
	{"EmptySuffixOverTheInput", {"--size", "2x2", "--suffix", "", "pic.png"}, 1, {},
		"pic.png: is an input file; refusing to overwrite it", nullptr},
};

std::string NamingName(const testing::TestParamInfo<NamingCase>& info)
{
	return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Outputs, Naming, testing::ValuesIn(kNaming), NamingName);

struct ReportCase {
	const char* name;
	std::vector<std::string> args;
	const char* progressSeconds;  // TOLVEX_PROGRESS_SECONDS, or null
	int status;
	std::vector<std::string> errHas, errLacks, outHas;
	bool writes;  // whether anything is written
};

void PrintTo(const ReportCase& c, std::ostream* out)
{
	*out << c.name;
}

class Reporting : public Command, public testing::WithParamInterface<ReportCase> {};

// What each kind of run prints, where, and its exit status: 0 when every file was written, 1
// when one failed, 2 for a usage error.
TEST_P(Reporting, PrintsAndExits)
{
	const ReportCase& c = GetParam();
	WritePatternPng(Dir() / "second.png", 5, 4);
	const auto before = Contents(Dir());
	const RunResult result = RunCommand(Dir(), c.args, [&c] {
		return c.progressSeconds == nullptr
			   || setenv("TOLVEX_PROGRESS_SECONDS", c.progressSeconds, 1) == 0;
	});
	EXPECT_EQ(result.status, c.status) << result.err;
	for (const std::string& text : c.errHas)
		EXPECT_NE(result.err.find(text), std::string::npos) << text << " missing from\n"
															<< result.err;
	for (const std::string& text : c.errLacks)
		EXPECT_EQ(result.err.find(text), std::string::npos) << text << " in\n" << result.err;
	for (const std::string& text : c.outHas)
		EXPECT_NE(result.out.find(text), std::string::npos) << text << " missing from\n"
															<< result.out;
	if (c.outHas.empty()) {
		EXPECT_EQ(result.out, "");
	}
	EXPECT_EQ(Contents(Dir()) != before, c.writes);
}

const std::vector<std::string> kNothing;
const char* const kBatch[] = {"--size", "2x2", "-j", "1", "-o", "out"};

std::vector<std::string> Batch(std::vector<std::string> more)
{
	std::vector<std::string> args(std::begin(kBatch), std::end(kBatch));
	args.insert(args.end(), more.begin(), more.end());
	return args;
}

const ReportCase kReports[] = {
	{"BatchClosingLine", Batch({"in.png", "second.png"}), nullptr, 0,
		{"tolvex-resize: 2 written, 0 failed, 0 skipped in "}, {"\r"}, kNothing, true},
	{"BatchWithAFailure", Batch({"in.png", "junk.png", "second.png"}), nullptr, 1,
		{"tolvex-resize: junk.png: not a supported format (unknown content)\n",
			"tolvex-resize: 2 written, 1 failed, 0 skipped in "},
		kNothing, kNothing, true},
	{"BatchQuietPrintsOnlyErrors", Batch({"--quiet", "in.png", "junk.png"}), nullptr, 1,
		{"tolvex-resize: junk.png: not a supported format (unknown content)\n"},
		{"written", "note"}, kNothing, true},
	{"BatchVerbose", Batch({"-v", "in.png", "second.png"}), nullptr, 0,
		{"tolvex-resize: in.png (8 x 6) -> out/in.png (2 x 2)\n",
			"tolvex-resize: second.png (5 x 4) -> out/second.png (2 x 2)\n"},
		kNothing, kNothing, true},
	// Redirected, a line of progress at every interval (here after every file).
	{"BatchRedirectedProgress", Batch({"in.png", "junk.png", "second.png"}), "0", 1,
		{"tolvex-resize: 1/3 done, ", "tolvex-resize: 2/3 done, 1 failed, "}, {"\r"}, kNothing,
		true},
	{"NoClobberSkips", {"--size", "2x2", "-n", "-v", "in.png", "keep.png"}, nullptr, 0,
		{"tolvex-resize: 0 written, 0 failed, 1 skipped in "}, kNothing, kNothing, false},
	{"DryRunWritesNothing", Batch({"--dry-run", "in.png", "second.png"}), nullptr, 0,
		{"tolvex-resize: 2 to write, 0 failed, 0 skipped in "}, kNothing,
		{"in.png (8 x 6) -> out/in.png (2 x 2)\n",
			"second.png (5 x 4) -> out/second.png (2 x 2)\n"},
		false},
	{"DryRunStillReportsFailures", {"--fit", "4", "--dry-run", "junk.png", "out.png"}, nullptr, 1,
		{"tolvex-resize: junk.png: not a supported format (unknown content)\n"}, kNothing, kNothing,
		false},
	{"DryRunOneFile", {"--fit", "4", "--dry-run", "in.png", "out.jpg"}, nullptr, 0, kNothing,
		kNothing, {"in.png (8 x 6) -> out.jpg (4 x 3)\n"}, false},
	// One file prints nothing unless it fails or is asked to.
	{"OneFileSilent", {"--fit", "4", "in.png", "out.png"}, nullptr, 0, kNothing, {"written"},
		kNothing, true},
	{"OneFileVerbose", {"--fit", "4", "-v", "in.png", "out.png"}, nullptr, 0,
		{"tolvex-resize: in.png (8 x 6) -> out.png (4 x 3)\n", "1 written, 0 failed"}, kNothing,
		kNothing, true},
	{"Version", {"--version"}, nullptr, 0, kNothing, kNothing, {"tolvex-resize 0."}, false},
	{"UsageError", {"--fit", "4", "in.png"}, nullptr, 2, {"Run tolvex-resize --help"}, kNothing,
		kNothing, false},
	{"ProgressIntervalUnreadable", {"--fit", "4", "in.png", "out.png"}, "soon", 2,
		{"TOLVEX_PROGRESS_SECONDS: 'soon' is not a number of seconds from 0 to 1000000"}, kNothing,
		kNothing, false},
};

std::string ReportName(const testing::TestParamInfo<ReportCase>& info)
{
	return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Runs, Reporting, testing::ValuesIn(kReports), ReportName);

// On a terminal the bar counts the failures as it goes and the closing line follows it.
TEST_F(Command, ProgressBarCountsFailures)
{
	const std::string seen = RunOnTerminal(
		Dir(), {"--zoom", "0.5", "-j", "1", "-o", "out", "junk.png", "in.png", "link.png"});
	EXPECT_NE(seen.find("] 3/3, 1 failed"), std::string::npos) << seen;
	EXPECT_NE(seen.find("2 written, 1 failed, 0 skipped in "), std::string::npos) << seen;
}

// A width x height opaque RGB PNG written in bands of rows, so that no test holds it whole.
void WriteBandedPng(const fs::path& path, uint32_t width, uint32_t height)
{
	std::ofstream file(path, std::ios::binary);
	std::string error;
	const auto encoder = RowEncoder::Start(
		ImageFormat::Png, width, height, false, {90, 1},
		[&file](std::span<const unsigned char> bytes, std::string&) {
			file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
			return bool(file);
		},
		error);
	ASSERT_NE(encoder, nullptr) << error;
	const uint32_t band = 64;
	std::vector<unsigned char> rows(size_t(width) * 4 * band);
	for (uint32_t top = 0; top < height; top += band) {
		const uint32_t count = std::min(band, height - top);
		for (uint32_t y = 0; y < count; y++)
			for (uint32_t x = 0; x < width; x++) {
				unsigned char* p = &rows[(size_t(y) * width + x) * 4];
				p[0] = static_cast<unsigned char>(x * 7 + top + y);
				p[1] = static_cast<unsigned char>((x ^ (top + y)) >> 3);
				p[2] = static_cast<unsigned char>((top + y) * 3 + (x >> 4));
				p[3] = 255;
			}
		ASSERT_TRUE(encoder->WriteRows(rows.data(), size_t(width) * 4, count, error)) << error;
	}
	ASSERT_TRUE(encoder->Finish(error)) << error;
}

// The names in a folder, but for the command's captured output.
std::set<std::string> NamesIn(const fs::path& folder)
{
	std::set<std::string> names;
	for (const auto& entry : fs::directory_iterator(folder))
		names.insert(entry.path().filename().string());
	names.erase(".stdout");
	names.erase(".stderr");
	return names;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
constexpr bool kAddressSanitizer = __has_feature(address_sanitizer);
#else
constexpr bool kAddressSanitizer = false;
#endif

// Run in the child before the command: an address space of 192 MB, which holds the program and
// its libraries but no large image. The address sanitizer reserves more address space than any
// limit: sanitized, no limit is set. Four engine threads whatever the machine: each thread's
// stack takes 8 MB of address space (and its malloc arena more), which on a machine of many
// processors would leave too little of the limit for what it is here to bound, the rows held.
// glibc reserves 64 MiB of address space for each malloc arena and makes one for each thread
// that allocates while the others' are busy, as the timing falls: one arena, so that whether a
// run fits does not depend on the timing (a second arena's 64 MiB took a tiled TIFF's run, which
// needs about 145 MB, past the limit now and then).
bool LimitAddressSpace()
{
	const rlimit space{192u << 20, 192u << 20};
	return setenv("TOLVEX_THREADS", "4", 1) == 0 && setenv("MALLOC_ARENA_MAX", "1", 1) == 0
		   && (kAddressSanitizer || setrlimit(RLIMIT_AS, &space) == 0);
}

// An 8000 x 7000 image (its bitmap alone 224 MB) goes through under a 192 MB address-space limit,
// to PNG and to JPEG, and the PNG holds the whole-image engine's bytes. The address sanitizer
// reserves more address space than any limit: sanitized, the bytes alone are checked.
TEST_F(Command, LargeImageGoesThroughInBoundedMemory)
{
	WriteBandedPng(Dir() / "big.png", 8000, 7000);
	for (const char* output : {"small.png", "small.jpg"}) {
		const RunResult result =
			RunCommand(Dir(), {"--size", "801x700", "big.png", output}, LimitAddressSpace);
		ASSERT_EQ(result.status, 0) << output << ": " << result.err;
		EXPECT_EQ(result.err, "");
	}
	const auto expected = EngineResult(Dir() / "big.png", BRect(0, 0, 800, 699), B_RGBA32);
	const auto written = Load(Dir() / "small.png");
	ASSERT_NE(expected, nullptr);
	ASSERT_NE(written, nullptr);
	EXPECT_TRUE(SamePixels(*expected, *written));
	const auto jpeg = Load(Dir() / "small.jpg");
	ASSERT_NE(jpeg, nullptr);
	EXPECT_EQ(jpeg->Bounds(), BRect(0, 0, 800, 699));
	// The same through pipes on standard input and output, with the file's bytes.
	for (const char* format : {"png", "jpg"}) {
		const RunResult piped = RunScript(Dir(),
			std::string("cat big.png | \"$TOLVEX\" --size 801x700 --format ") + format
				+ " - - > piped." + format,
			LimitAddressSpace);
		ASSERT_EQ(piped.status, 0) << format << ": " << piped.err;
		EXPECT_EQ(piped.err, "");
		EXPECT_EQ(ReadFile(Dir() / (std::string("piped.") + format)),
			ReadFile(Dir() / (std::string("small.") + format)))
			<< format;
	}
}

// A tiled TIFF whose file alone (192 MiB, its directory after its pixels) is larger than the
// address space left goes through a row of tiles at a time, to PNG and to TIFF, with the whole
// engine's bytes.
TEST_F(Command, LargeTiledTiffGoesThroughInBoundedMemory)
{
	layout_fixtures::WriteTiff(
		Dir() / "big.tif", {.width = 8000, .height = 8000, .tileWidth = 256, .tileHeight = 256});
	for (const char* output : {"small.png", "small.tif"}) {
		const RunResult result =
			RunCommand(Dir(), {"--size", "801x799", "big.tif", output}, LimitAddressSpace);
		ASSERT_EQ(result.status, 0) << output << ": " << result.err;
		EXPECT_EQ(result.err, "");
	}
	const auto expected = EngineResult(Dir() / "big.tif", BRect(0, 0, 800, 798), B_RGBA32);
	ASSERT_NE(expected, nullptr);
	for (const char* output : {"small.png", "small.tif"}) {
		const auto written = Load(Dir() / output);
		ASSERT_NE(written, nullptr) << output;
		EXPECT_TRUE(SamePixels(*expected, *written)) << output;
	}
}

// A TIFF written a strip at a time is the file that the whole-image writer makes of the
// engine's bitmap, byte for byte: with alpha first seen in the last rows (the input is read
// again for it) or none, and large enough that its header has gone to the disk before it is
// pointed at the directory. A streamed input cut short leaves no output.
TEST_F(Command, TiffWrittenByStripsIsTheWholeImageWritersFile)
{
	for (const bool lateTransparency : {true, false}) {
		std::unique_ptr<SDL_Surface, SurfaceDeleter> surface(
			SDL_CreateRGBSurfaceWithFormat(0, 1200, 900, 32, SDL_PIXELFORMAT_BGRA32));
		ASSERT_NE(surface, nullptr);
		uint32_t seed = 5;
		for (int y = 0; y < 900; y++)
			for (int x = 0; x < 1200; x++) {
				auto* p = static_cast<unsigned char*>(surface->pixels) + y * surface->pitch + 4 * x;
				for (int c = 0; c < 3; c++) {
					seed = seed * 1103515245u + 12345u;
					p[c] = static_cast<unsigned char>(seed >> 16);
				}
				p[3] = lateTransparency && y >= 880 ? 100 : 255;
			}
		ASSERT_EQ(IMG_SavePNG(surface.get(), (Dir() / "noise.png").c_str()), 0);
		const RunResult result = RunCommand(Dir(), {"--size", "800x600", "noise.png", "out.tif"});
		ASSERT_EQ(result.status, 0) << result.err;
		const auto scaled = EngineResult(Dir() / "noise.png", BRect(0, 0, 799, 599), B_RGBA32);
		ASSERT_NE(scaled, nullptr);
		std::vector<unsigned char> expected;
		std::string error;
		ASSERT_TRUE(EncodeBitmap(*scaled, ImageFormat::Tiff, {}, {}, expected, error)) << error;
		ASSERT_GT(expected.size(), size_t{1} << 20);
		EXPECT_EQ(ReadFile(Dir() / "out.tif"), expected)
			<< (lateTransparency ? "with alpha" : "opaque");
	}

	const Bytes tga = layout_fixtures::TgaOf({.width = 300, .height = 200, .imageType = 10});
	std::ofstream(Dir() / "cut.tga", std::ios::binary)
		.write(reinterpret_cast<const char*>(tga.data()), std::streamsize(tga.size() * 3 / 5));
	const std::set<std::string> before = NamesIn(Dir());
	const RunResult cut = RunCommand(Dir(), {"--size", "60x40", "cut.tga", "cut.tif"});
	EXPECT_EQ(cut.status, 1);
	EXPECT_EQ(cut.err, "tolvex-resize: cut.tga: truncated\n");
	EXPECT_EQ(NamesIn(Dir()), before) << "a file was left behind";
}

// A JPEG may carry any number of APP markers, here 300 MB of EXIF- and profile-named ones after
// its pixels or before its frame header, read through a pipe: only those its metadata would come
// from are kept, so that it goes through under the address-space limit, with the clean file's
// pixels. Before the frame header they are skipped as the header is looked for, but for the first
// EXIF block, which is still carried (and found damaged); a header whose tables alone run to
// 300 MB is refused.
TEST_F(Command, ManyLargeJpegMarkersAreNotAllKept)
{
	WriteBandedPng(Dir() / "banded.png", 64, 48);
	ASSERT_EQ(RunCommand(Dir(), {"--size", "64x48", "banded.png", "clean.jpg"}).status, 0);
	const Bytes clean = ReadFile(Dir() / "clean.jpg");
	ASSERT_GT(clean.size(), 4u);
	ASSERT_EQ(clean[clean.size() - 2], 0xFF);
	ASSERT_EQ(clean.back(), 0xD9) << "the end marker";
	Bytes markers, tables;
	for (int i = 0; i < 64; i++) {
		const bool exif = i % 2 == 1;
		markers.insert(
			markers.end(), {0xFF, static_cast<unsigned char>(exif ? 0xE1 : 0xE2), 0xFF, 0xFF});
		Bytes payload(65533, 'x');
		const std::string name = exif ? std::string("Exif\0\0", 6)
									  : std::string("ICC_PROFILE\0", 12)
											+ static_cast<char>(i / 2 + 1) + static_cast<char>(255);
		std::copy(name.begin(), name.end(), payload.begin());
		markers.insert(markers.end(), payload.begin(), payload.end());
		// Other APP markers and comments, which are skipped whatever their names.
		markers.insert(
			markers.end(), {0xFF, static_cast<unsigned char>(i % 3 ? 0xEF : 0xFE), 0x80, 0});
		markers.insert(markers.end(), 0x8000 - 2, 'y');
	}
	// Quantization tables, each one of 64 ones, over and over.
	for (int i = 0; i < 4096; i++) {
		tables.insert(tables.end(), {0xFF, 0xDB, 0, 67, 0});
		tables.insert(tables.end(), 64, 1);
	}
	const auto write = [&](const char* name, const Bytes& bytes) {
		std::ofstream(Dir() / name, std::ios::binary)
			.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
	};
	write("head.jpg", Bytes(clean.begin(), clean.end() - 2));
	write("start", Bytes(clean.begin(), clean.begin() + 2));
	write("rest.jpg", Bytes(clean.begin() + 2, clean.end()));
	write("markers", markers);
	write("tables", tables);
	write("end", {0xFF, 0xD9});
	ASSERT_EQ(RunCommand(Dir(), {"--size", "32x24", "clean.jpg", "clean.png"}).status, 0);
	const auto repeated = [](const char* name, int times) {
		std::string names;
		for (int i = 0; i < times; i++)
			names += std::string(" ") + name;
		return names;
	};
	const struct {
		const char* where;
		std::string files;
		const char* err;
		const char* refusal;
	} cases[] = {
		{"after the pixels", "head.jpg" + repeated("markers", 75) + " end", "", nullptr},
		{"before the frame header", "start" + repeated("markers", 75) + " rest.jpg",
			"tolvex-resize: standard input: warning: its EXIF block is left out: it is damaged\n",
			nullptr},
		{"tables before the frame header", "start" + repeated("tables", 1100) + " rest.jpg", "",
			"too large (a JPEG header of more than 1 MiB of tables before its first scan)"},
	};
	for (const auto& c : cases) {
		std::filesystem::remove(Dir() / "piped.png");
		const RunResult piped = RunScript(
			Dir(), "cat " + c.files + " | \"$TOLVEX\" --size 32x24 - piped.png", LimitAddressSpace);
		if (c.refusal != nullptr) {
			EXPECT_EQ(piped.status, 1) << c.where;
			EXPECT_NE(piped.err.find(c.refusal), std::string::npos) << c.where << ": " << piped.err;
			EXPECT_FALSE(std::filesystem::exists(Dir() / "piped.png")) << c.where;
			continue;
		}
		ASSERT_EQ(piped.status, 0) << c.where << ": " << piped.err;
		EXPECT_EQ(piped.err, c.err) << c.where;
		EXPECT_EQ(ReadFile(Dir() / "piped.png"), ReadFile(Dir() / "clean.png")) << c.where;
	}
}

// A file cut in the middle of its pixels is an error that names it, and leaves neither the
// output nor a temporary file, whether the rows it lacks are read by the scaling or not.
TEST_F(Command, TruncatedInputLeavesNoOutput)
{
	WriteBandedPng(Dir() / "whole.png", 600, 400);
	ASSERT_EQ(RunCommand(Dir(), {"--size", "300x200", "whole.png", "whole.jpg"}).status, 0);
	std::set<std::string> before = NamesIn(Dir());
	before.insert({"cut-whole.png", "cut-whole.jpg"});
	for (const char* name : {"whole.png", "whole.jpg"}) {
		const Bytes bytes = ReadFile(Dir() / name);
		const std::string cut = std::string("cut-") + name;
		std::ofstream(Dir() / cut, std::ios::binary)
			.write(
				reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size() * 3 / 5));
		for (const char* output : {"out.png", "out.jpg"}) {
			const RunResult result = RunCommand(Dir(), {"--size", "60x40", cut, output});
			EXPECT_EQ(result.status, 1) << cut << " to " << output;
			EXPECT_EQ(result.err, "tolvex-resize: " + cut + ": truncated\n");
			EXPECT_FALSE(fs::exists(Dir() / output)) << cut << " to " << output;
			const RunResult piped =
				RunScript(Dir(), "cat " + cut + " | \"$TOLVEX\" --size 60x40 - " + output);
			EXPECT_EQ(piped.status, 1) << cut << " piped to " << output;
			EXPECT_EQ(piped.err, "tolvex-resize: standard input: truncated\n");
			EXPECT_FALSE(fs::exists(Dir() / output)) << cut << " piped to " << output;
		}
		// What went into standard output before the cut cannot be taken back (an enlargement
		// may have written megabytes by then): the failure is reported all the same.
		const RunResult streamed = RunScript(Dir(),
			"cat " + cut + " | \"$TOLVEX\" --size 3000x2000 --format png --png-level 0 - - > part");
		EXPECT_EQ(streamed.status, 1) << cut << " to standard output";
		EXPECT_EQ(streamed.err, "tolvex-resize: standard input: truncated\n");
		fs::remove(Dir() / "part");
	}
	EXPECT_EQ(NamesIn(Dir()), before) << "a file was left behind";
}

// A small file that declares billions of pixels and holds a few rows of them goes through the
// streamed path as far as its rows go, under the address-space limit, and ends as truncated
// with nothing written, from a file and from a pipe.
TEST_F(Command, HugeDeclaredPngEndsWithItsRows)
{
	WriteBandedPng(Dir() / "few-rows.png", 8000, 3);
	Bytes png = ReadFile(Dir() / "few-rows.png");
	// The header claims 8000 x 1000000 (8 gigapixels); its pixel data stays that of 3 rows.
	for (int shift = 24, at = 20; shift >= 0; shift -= 8, at++)
		png[at] = static_cast<unsigned char>(1000000u >> shift);
	const uint32_t crc = Crc32(png.data() + 12, 17);
	for (int shift = 24, at = 29; shift >= 0; shift -= 8, at++)
		png[at] = static_cast<unsigned char>(crc >> shift);
	std::ofstream(Dir() / "claims-huge.png", std::ios::binary)
		.write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
	const std::set<std::string> before = NamesIn(Dir());
	const RunResult result = RunCommand(
		Dir(), {"--size", "800x100000", "claims-huge.png", "out.png"}, LimitAddressSpace);
	EXPECT_EQ(result.status, 1);
	EXPECT_EQ(result.err, "tolvex-resize: claims-huge.png: truncated\n");
	const RunResult piped = RunScript(
		Dir(), "cat claims-huge.png | \"$TOLVEX\" --size 800x100000 - out.png", LimitAddressSpace);
	EXPECT_EQ(piped.status, 1);
	EXPECT_EQ(piped.err, "tolvex-resize: standard input: truncated\n");
	EXPECT_EQ(NamesIn(Dir()), before) << "a file was left behind";
}

// Rows that come through a pipe give the file's own output, for PNG (held until its alpha is
// known) and JPEG outputs.
TEST_F(Command, InputThroughAPipe)
{
	WriteBandedPng(Dir() / "picture.png", 700, 300);
	const Bytes picture = ReadFile(Dir() / "picture.png");
	ASSERT_EQ(mkfifo((Dir() / "pipe").c_str(), 0600), 0);
	for (const char* output : {"out.png", "out.jpg"}) {
		const std::string fromFile = std::string("file-") + output;
		ASSERT_EQ(RunCommand(Dir(), {"--size", "123x45", "picture.png", fromFile}).status, 0);
		std::thread writer([&] {
			std::ofstream(Dir() / "pipe", std::ios::binary)
				.write(
					reinterpret_cast<const char*>(picture.data()), std::streamsize(picture.size()));
		});
		const RunResult result = RunCommand(Dir(), {"--size", "123x45", "pipe", output});
		writer.join();
		ASSERT_EQ(result.status, 0) << result.err;
		EXPECT_EQ(ReadFile(Dir() / output), ReadFile(Dir() / fromFile)) << output;
	}
}

// Rows that arrive on standard input are scaled and written to standard output as they come:
// output is there before the input has ended, and it holds the bytes of the file's own run.
TEST_F(Command, PipedRowsAreScaledAsTheyArrive)
{
	// Input and output uncompressed: the rows come in step with the input's bytes, and the
	// output passes the encoder's first block of a megabyte well before the last of them.
	WriteBandedPng(Dir() / "banded.png", 1000, 800);
	const std::vector<std::string> size{"--size", "1000x799", "--png-level", "0"};
	ASSERT_EQ(
		RunCommand(Dir(), {"--size", "1000x800", "--png-level", "0", "banded.png", "rows.png"})
			.status,
		0);
	std::vector<std::string> args = size;
	args.insert(args.end(), {"rows.png", "file.png"});
	ASSERT_EQ(RunCommand(Dir(), args).status, 0);
	const Bytes input = ReadFile(Dir() / "rows.png");
	int in[2], out[2];
	ASSERT_EQ(pipe(in), 0);
	ASSERT_EQ(pipe(out), 0);
	args = size;
	args.insert(args.end(), {"--format", "png", "-", "-"});
	const pid_t child = StartCommand(Dir(), args, [&] {
		return dup2(in[0], STDIN_FILENO) == STDIN_FILENO
			   && dup2(out[1], STDOUT_FILENO) == STDOUT_FILENO && close(in[0]) == 0
			   && close(in[1]) == 0 && close(out[0]) == 0 && close(out[1]) == 0;
	});
	close(in[0]);
	close(out[1]);

	std::mutex lock;
	std::condition_variable arrived;
	bool inputEnded = false, outputBeforeTheEnd = false;
	Bytes output;
	std::thread reader([&] {
		unsigned char chunk[65536];
		ssize_t got;
		while ((got = read(out[0], chunk, sizeof chunk)) > 0) {
			const std::lock_guard<std::mutex> hold(lock);
			output.insert(output.end(), chunk, chunk + got);
			outputBeforeTheEnd = outputBeforeTheEnd || !inputEnded;
			arrived.notify_all();
		}
	});
	const auto send = [&](size_t from, size_t to) {
		for (size_t at = from; at < to;) {
			const ssize_t put = write(in[1], input.data() + at, to - at);
			if (put <= 0)
				return;
			at += static_cast<size_t>(put);
		}
	};
	const size_t most = input.size() * 3 / 4;
	send(0, most);
	{
		// Only a command that reads the whole input first makes this wait run out.
		std::unique_lock<std::mutex> hold(lock);
		arrived.wait_for(hold, std::chrono::seconds(60), [&] { return !output.empty(); });
		inputEnded = true;
	}
	send(most, input.size());
	close(in[1]);
	reader.join();
	close(out[0]);
	const RunResult result = FinishCommand(Dir(), child);
	ASSERT_EQ(result.status, 0) << result.err;
	EXPECT_TRUE(outputBeforeTheEnd) << "no output before the last quarter of the input";
	EXPECT_EQ(output, ReadFile(Dir() / "file.png"));
}

// A grey image with alpha from opaque to clear, written by the project's own row encoder.
void WriteGreyAlphaPng(const fs::path& path, uint32_t width, uint32_t height)
{
	std::ofstream file(path, std::ios::binary);
	std::string error;
	ImageMetadata grey;
	grey.grey = true;
	const auto encoder = RowEncoder::Start(
		ImageFormat::Png, width, height, true, {},
		[&file](std::span<const unsigned char> bytes, std::string&) {
			file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
			return bool(file);
		},
		error, grey);
	ASSERT_NE(encoder, nullptr) << error;
	std::vector<unsigned char> row(size_t(width) * 4);
	for (uint32_t y = 0; y < height; y++) {
		for (uint32_t x = 0; x < width; x++) {
			unsigned char* p = &row[size_t(x) * 4];
			p[0] = p[1] = p[2] = static_cast<unsigned char>(x * 11 + y * 5);
			p[3] = static_cast<unsigned char>(255 - (x * 255) / width);
		}
		ASSERT_TRUE(encoder->WriteRows(row.data(), row.size(), 1, error)) << error;
	}
	ASSERT_TRUE(encoder->Finish(error)) << error;
}

// Into standard output, from a file or from standard input, a PNG or JPEG output has the
// bytes of the same run into a file, whether what the input's kind tells settles the
// output's alpha and colour before its rows are scaled or not.
TEST_F(Command, StandardOutputHoldsTheFilesBytes)
{
	WriteGreyAlphaPng(Dir() / "grey.png", 40, 30);
	WritePatternPng(Dir() / "opaque.png", 40, 30, true);  // RGBA, every alpha 255
	WriteBandedPng(Dir() / "banded.png", 40, 30);         // RGB
	ASSERT_EQ(RunCommand(Dir(), {"--size", "40x30", "banded.png", "photo.jpg"}).status, 0);
	const std::vector<std::vector<std::string>> cases = {
		{"grey.png", "png"},                            // grey known, alpha not
		{"grey.png", "jpg"},                            // grey on white: known
		{"grey.png", "jpg", "--background", "ff0000"},  // grey on red: colour
		{"opaque.png", "png"},                          // no alpha, found out
		{"banded.png", "png"},                          // opaque by its kind
		{"banded.png", "png", "--edges", "blank"},      // blank edges: alpha
		{"photo.jpg", "jpg", "--edges", "blank", "--background", "00ff00"},
	};
	for (const std::vector<std::string>& c : cases) {
		const std::string& input = c[0];
		std::vector<std::string> args{"--size", "61x47"};
		args.insert(args.end(), c.begin() + 2, c.end());
		std::string options;
		for (const std::string& arg : args)
			options += " " + arg;
		args.insert(args.end(), {input, "file." + c[1]});
		const RunResult file = RunCommand(Dir(), args);
		ASSERT_EQ(file.status, 0) << input << options << ": " << file.err;
		const Bytes expected = ReadFile(Dir() / ("file." + c[1]));
		for (const std::string& script :
			{"\"$TOLVEX\"" + options + " --format " + c[1] + " " + input + " - > out",
				"cat " + input + " | \"$TOLVEX\"" + options + " --format " + c[1] + " - - > out"}) {
			const RunResult piped = RunScript(Dir(), script);
			ASSERT_EQ(piped.status, 0) << script << ": " << piped.err;
			EXPECT_EQ(piped.err, "") << script;
			EXPECT_EQ(ReadFile(Dir() / "out"), expected) << script;
		}
	}
}

// The width and height in a JPEG's frame header.
std::pair<int, int> JpegFrameSize(const Bytes& jpeg)
{
	for (size_t at = 2; at + 9 <= jpeg.size() && jpeg[at] == 0xFF;) {
		const unsigned marker = jpeg[at + 1];
		if (marker >= 0xC0 && marker <= 0xC2)
			return {jpeg[at + 7] << 8 | jpeg[at + 8], jpeg[at + 5] << 8 | jpeg[at + 6]};
		at += 2 + (size_t{jpeg[at + 2]} << 8 | jpeg[at + 3]);
	}
	return {0, 0};
}

// An output past the 2 GiB of one bitmap is written when its rows are streamed (PNG, JPEG),
// and refused where it would be made whole, in a dry run as in a real one. A flat enlargement
// of 537 megapixels into a JPEG of a few megabytes shows the real one.
TEST_F(Command, OutputsPastOneBitmapAreStreamed)
{
	const std::vector<std::string> size{"--size", "65500x8197"};
	struct Case {
		const char* output;
		int status;
	} cases[] = {{"out.jpg", 0}, {"out.png", 0}, {"out.tif", 1}};
	for (const Case& c : cases) {
		std::vector<std::string> args = size;
		args.insert(args.end(), {"--dry-run", "in.png", c.output});
		const RunResult result = RunCommand(Dir(), args);
		EXPECT_EQ(result.status, c.status) << c.output << ": " << result.err;
		if (c.status != 0) {
			EXPECT_EQ(result.err,
				"tolvex-resize: in.png: the scaled image (65500 x 8197 pixels) is larger than a "
				"bitmap can hold (2 GiB of 32-bit pixels)\n");
		}
	}
	WriteBandedPng(Dir() / "flat.png", 1, 1);
	std::vector<std::string> args = size;
	args.insert(args.end(), {"flat.png", "large.jpg"});
	const RunResult result = RunCommand(Dir(), args);
	ASSERT_EQ(result.status, 0) << result.err;
	EXPECT_EQ(JpegFrameSize(ReadFile(Dir() / "large.jpg")), std::make_pair(65500, 8197));
}

// A PNG is written without alpha until a scaled row needs it: transparency that first shows
// in the last rows still gives RGBA with the engine's bytes, an opaque RGBA input RGB.
TEST_F(Command, PngAlphaKnownOnlyAtTheBottom)
{
	for (const bool lateTransparency : {true, false}) {
		std::unique_ptr<SDL_Surface, SurfaceDeleter> surface(
			SDL_CreateRGBSurfaceWithFormat(0, 90, 300, 32, SDL_PIXELFORMAT_BGRA32));
		ASSERT_NE(surface, nullptr);
		for (int y = 0; y < 300; y++)
			for (int x = 0; x < 90; x++) {
				auto* p = static_cast<unsigned char*>(surface->pixels) + y * surface->pitch + 4 * x;
				p[0] = static_cast<unsigned char>(x * 3);
				p[1] = static_cast<unsigned char>(y);
				p[2] = static_cast<unsigned char>(x + y);
				p[3] = lateTransparency && y >= 290 ? 100 : 255;
			}
		ASSERT_EQ(IMG_SavePNG(surface.get(), (Dir() / "late.png").c_str()), 0);
		const RunResult result = RunCommand(Dir(), {"--size", "45x150", "late.png", "out.png"});
		ASSERT_EQ(result.status, 0) << result.err;
		const Bytes png = ReadFile(Dir() / "out.png");
		ASSERT_GT(png.size(), 26u);
		EXPECT_EQ(png[25], lateTransparency ? 6 : 2) << "colour type";
		const auto expected = EngineResult(Dir() / "late.png", BRect(0, 0, 44, 149), B_RGBA32);
		const auto written = Load(Dir() / "out.png");
		ASSERT_NE(written, nullptr);
		EXPECT_TRUE(SamePixels(*expected, *written));
	}
}

// What has to be held whole counts against --max-memory, which takes sizes with suffixes.
TEST_F(Command, MemoryLimitForWhatIsHeldWhole)
{
	// A BMP stored bottom-up is decoded whole.
	{
		std::unique_ptr<SDL_Surface, SurfaceDeleter> surface(
			SDL_CreateRGBSurfaceWithFormat(0, 64, 48, 32, SDL_PIXELFORMAT_BGRA32));
		ASSERT_NE(surface, nullptr);
		ASSERT_EQ(SDL_SaveBMP(surface.get(), (Dir() / "whole.bmp").c_str()), 0);
	}
	struct Case {
		std::vector<std::string> args;
		int status;
		std::string error;
	} cases[] = {
		{{"--max-memory", "1M", "--size", "2x2", "in.png", "out.png"}, 0, ""},
		{{"--max-memory", "abc", "--size", "2x2", "in.png", "out.png"}, 2,
			"tolvex-resize: --max-memory: 'abc' is not a memory size (a whole number of bytes, or "
			"with K, M, G or T)\n"},
		{{"--max-memory", "1Q", "--size", "2x2", "in.png", "out.png"}, 2, ""},
		{{"--max-memory", "64M", "--size", "2x2", "whole.bmp", "out.png"}, 0, ""},
		{{"--max-memory", "1M", "--size", "2x2", "whole.bmp", "out.png"}, 1,
			"tolvex-resize: whole.bmp: too large (64 x 48: decoding this file whole needs 5 MiB "
			"held at once, over the memory limit of 1 MiB)\n"},
	};
	for (const Case& c : cases) {
		const RunResult result = RunCommand(Dir(), c.args);
		EXPECT_EQ(result.status, c.status) << result.err;
		if (!c.error.empty()) {
			EXPECT_EQ(result.err.substr(0, c.error.size()), c.error);
		}
	}
}

// A TIFF from a pipe is read whole, its directory after its pixels (3.6 MB in): what is read to
// find it counts against --max-memory like the rest of the file, and is refused past it.
TEST_F(Command, PipedTiffHeaderWithinMemoryLimit)
{
	layout_fixtures::WriteTiff(Dir() / "in.tif", {.width = 1200, .height = 1000});
	const struct {
		const char* limit;
		int status;
		const char* error;
	} cases[] = {
		{"64M", 0, ""},
		{"2M", 1,
			"tolvex-resize: standard input: too large (the TIFF header lies past the first 2 MiB "
			"of the input, over the memory limit)\n"},
	};
	for (const auto& c : cases) {
		const RunResult result =
			RunScript(Dir(), std::string("cat in.tif | \"$TOLVEX\" --max-memory ") + c.limit
								 + " --size 60x50 - out.png");
		EXPECT_EQ(result.status, c.status) << c.limit << ": " << result.err;
		EXPECT_EQ(result.err, c.error) << c.limit;
	}
}

}  // namespace
