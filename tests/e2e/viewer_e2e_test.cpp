// The real viewer in a real window on a virtual X display, driven as a person would: keys
// pressed with xdotool, the close button pressed, the screen read back pixel by pixel and
// compared with what the engine gives for each zoom factor.
#include "sample_pattern.h"
#include "x_session.h"
#include "zoom_rule.h"

#include <Bitmap.h>
#include <tolvex_resizer.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kLeft = 100;  // the window's content area on screen
constexpr int kTop = 100;
constexpr int kTimeoutMs = 20000;
// The window shows once the first copy is made, which for a large image on a slow machine
// (one core, the reference engine, sanitizers) takes a while.
constexpr int kWindowTimeoutMs = 60000;
// A probe that types 30 keys on a large image waits for the viewer to work through them.
constexpr int kProbeTimeoutMs = 180000;

std::string OutputDirectory()
{
	const auto* info = testing::UnitTest::GetInstance()->current_test_info();
	std::string name = std::string(info->test_suite_name()) + "." + info->name();
	for (char& c : name)
		if (c == '/')
			c = '-';
	const fs::path path = fs::path(TOLVEX_E2E_OUTPUT) / name;
	fs::create_directories(path);
	return path.string();
}

// The source as the viewer decodes it: the pattern's bytes as blue, green, red, alpha 255.
std::unique_ptr<BBitmap> ToBitmap(const RgbImage& image)
{
	auto bitmap = std::make_unique<BBitmap>(
		BRect(0, 0, static_cast<float>(image.width - 1), static_cast<float>(image.height - 1)),
		B_RGBA32);
	auto* out = static_cast<uint8*>(bitmap->Bits());
	for (size_t i = 0; i < static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
		 i++) {
		out[i * 4 + 0] = image.rgb[i * 3 + 2];
		out[i * 4 + 1] = image.rgb[i * 3 + 1];
		out[i * 4 + 2] = image.rgb[i * 3 + 0];
		out[i * 4 + 3] = 255;
	}
	return bitmap;
}

// What the window's content area must show: the engine's copy of the source at `factor` at
// the top-left, from its pixel (offsetX, offsetY) on, the light grey (220, 220, 220)
// everywhere else.
Screenshot ExpectedContent(
	const BBitmap* source, float factor, int width, int height, int offsetX = 0, int offsetY = 0)
{
	Screenshot expected;
	expected.width = width;
	expected.height = height;
	expected.rgb.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 3, 220);
	if (source == nullptr)
		return expected;
	BBitmap scaled(ZoomedBounds(source->Bounds(), factor), B_RGB32);
	ResizeBitmap(const_cast<BBitmap*>(source), &scaled);
	const int columns = scaled.BytesPerRow() / 4;
	const int rows = scaled.BitsLength() / scaled.BytesPerRow();
	const auto* bits = static_cast<const uint8*>(scaled.Bits());
	for (int y = 0; y < std::min(rows - offsetY, height); y++) {
		for (int x = 0; x < std::min(columns - offsetX, width); x++) {
			const uint8* in = bits
							  + (static_cast<size_t>(y + offsetY) * static_cast<size_t>(columns)
									+ static_cast<size_t>(x + offsetX))
									* 4;
			auto* out = const_cast<unsigned char*>(expected.At(x, y));
			out[0] = in[2];
			out[1] = in[1];
			out[2] = in[0];
		}
	}
	return expected;
}

Screenshot Crop(const Screenshot& screen, int left, int top, int width, int height)
{
	Screenshot part;
	part.width = width;
	part.height = height;
	part.rgb.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
	for (int y = 0; y < height; y++)
		for (int x = 0; x < width; x++)
			for (int c = 0; c < 3; c++) {
				const bool inside = left + x >= 0 && left + x < screen.width && top + y >= 0
									&& top + y < screen.height;
				part.rgb[(static_cast<size_t>(y) * static_cast<size_t>(width)
							 + static_cast<size_t>(x))
							 * 3
						 + static_cast<size_t>(c)] = inside ? screen.At(left + x, top + y)[c] : 0;
			}
	return part;
}

// The first pixel where the two differ, as text, or empty when they are equal.
std::string FirstDifference(const Screenshot& actual, const Screenshot& expected)
{
	if (actual.width != expected.width || actual.height != expected.height)
		return "sizes differ";
	for (int y = 0; y < actual.height; y++)
		for (int x = 0; x < actual.width; x++)
			for (int c = 0; c < 3; c++)
				if (actual.At(x, y)[c] != expected.At(x, y)[c])
					return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") channel "
						   + std::to_string(c) + ": " + std::to_string(actual.At(x, y)[c])
						   + " on screen, " + std::to_string(expected.At(x, y)[c]) + " expected";
	return "";
}

// The frame probe's report: the last value of each name.
class ProbeReport {
  public:
	ProbeReport() = default;
	explicit ProbeReport(const std::string& text)
	{
		std::istringstream lines(text);
		std::string line;
		while (std::getline(lines, line)) {
			std::istringstream words(line);
			std::string name;
			double value = 0.0;
			if (words >> name >> value)
				fValues[name] = value;
		}
	}
	// The value, or -1 when the report has none.
	double operator[](const std::string& name) const
	{
		const auto found = fValues.find(name);
		return found == fValues.end() ? -1.0 : found->second;
	}

  private:
	std::map<std::string, double> fValues;
};

class ViewerSession {
  public:
	ViewerSession() : fDirectory(OutputDirectory()), fX(fDirectory) {}

	bool Ready() const { return fX.Ready(); }

	// Starts the viewer with these arguments and waits for its window to be mapped.
	::testing::AssertionResult Start(const std::vector<std::string>& arguments)
	{
		std::vector<std::string> argv = {TOLVEX_DEMO};
		argv.insert(argv.end(), arguments.begin(), arguments.end());
		// A sanitizer build's viewer fails its exit status on a leak; the suppressions only
		// cover a system library's buffer.
		fViewer = Process::Start(argv,
			{fX.DisplayVariable(), "SDL_VIDEODRIVER=",
				"LSAN_OPTIONS=suppressions=" TOLVEX_LSAN_SUPPRESSIONS ":print_suppressions=0"},
			fDirectory + "/viewer.log");
		if (!fViewer.Started())
			return ::testing::AssertionFailure() << "the viewer did not start";
		std::string output;
		if (fX.Run(
				{"xdotool", "search", "--sync", "--onlyvisible", "--name", "^TolvexResizer Demo$"},
				output, kWindowTimeoutMs)
			!= 0)
			return ::testing::AssertionFailure() << "no viewer window: " << output;
		fWindow = output.substr(0, output.find('\n'));
		return ::testing::AssertionSuccess();
	}

	// Focuses the window and types the keys (xdotool key names), as a person at the keyboard.
	void Press(const std::vector<std::string>& keys)
	{
		std::string output;
		ASSERT_EQ(fX.Run({"xdotool", "windowfocus", "--sync", fWindow}, output), 0) << output;
		std::vector<std::string> argv = {"xdotool", "key", "--delay", "30"};
		argv.insert(argv.end(), keys.begin(), keys.end());
		ASSERT_EQ(fX.Run(argv, output), 0) << output;
	}

	// Runs an xdotool command, with the viewer's window id in place of "WINDOW".
	void Xdotool(std::vector<std::string> command)
	{
		command.insert(command.begin(), "xdotool");
		for (std::string& word : command)
			if (word == "WINDOW")
				word = fWindow;
		std::string output;
		ASSERT_EQ(fX.Run(command, output), 0) << output;
	}

	// Takes screenshots until the content area at (left, top) equals `expected` (the viewer
	// redraws on its own thread, so the screen catches up a moment after the key) or the
	// wait runs out; then saves the last screenshot as `name`.ppm, and on a mismatch also
	// the content seen and the content expected, side by side in the output folder.
	::testing::AssertionResult ScreenShows(const Screenshot& expected, const std::string& name,
		int left = kLeft, int top = kTop, int timeoutMs = kTimeoutMs)
	{
		const auto deadline =
			std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
		const std::string shot = fDirectory + "/" + name + ".ppm";
		Screenshot screen;
		std::string difference = "no screenshot";
		do {
			if (fX.Capture(shot, screen)) {
				difference = FirstDifference(
					Crop(screen, left, top, expected.width, expected.height), expected);
				if (difference.empty())
					difference = FrameDifference(screen, left, top, expected);
				if (difference.empty())
					return ::testing::AssertionSuccess();
			}
			std::this_thread::sleep_for(std::chrono::milliseconds(100));
		} while (std::chrono::steady_clock::now() < deadline);
		const std::string seen = fDirectory + "/" + name + "-seen.ppm";
		const std::string wanted = fDirectory + "/" + name + "-expected.ppm";
		SaveScreenshot(seen, Crop(screen, left, top, expected.width, expected.height));
		SaveScreenshot(wanted, expected);
		return ::testing::AssertionFailure()
			   << name << ": " << difference << "; compare " << seen << " with " << wanted;
	}

	// Presses the close button and waits for the viewer to end with status 0; otherwise
	// the failure shows what the viewer wrote.
	::testing::AssertionResult ClosesWithStatusZero()
	{
		std::string output;
		if (fX.Run({TOLVEX_CLOSE_WINDOW, fWindow}, output) != 0)
			return ::testing::AssertionFailure() << "close_window failed: " << output;
		return EndsWithStatusZero();
	}

	// Waits for the viewer to end (once something has closed its window) with status 0.
	::testing::AssertionResult EndsWithStatusZero()
	{
		const int status = fViewer.Wait(kTimeoutMs);
		if (status == 0)
			return ::testing::AssertionSuccess();
		std::ifstream log(fDirectory + "/viewer.log");
		const std::string text(
			(std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
		return ::testing::AssertionFailure()
			   << "exit status " << status << " (-1: killed or still running), viewer output:\n"
			   << text;
	}

	const std::string& Directory() const { return fDirectory; }

	// Runs the frame probe on the viewer's window ("WINDOW" in `arguments` stands for it) and
	// returns its report, "name value" a line; fails unless the probe finished.
	::testing::AssertionResult Probe(std::vector<std::string> arguments, ProbeReport& report)
	{
		if (std::string(TOLVEX_FRAME_PROBE).empty())
			return ::testing::AssertionFailure()
				   << "the frame probe was not built: install libxtst-dev and libxext-dev "
					  "(scripts/install-deps.sh e2e) and configure again";
		arguments.insert(arguments.begin(), TOLVEX_FRAME_PROBE);
		for (std::string& word : arguments)
			if (word == "WINDOW")
				word = fWindow;
		std::string output;
		const int status = fX.Run(arguments, output, kProbeTimeoutMs);
		std::ofstream(fDirectory + "/probe.txt") << output;
		report = ProbeReport(output);
		if (status != 0)
			return ::testing::AssertionFailure() << "the probe ended with status " << status
												 << ", report in " << fDirectory << "/probe.txt";
		return ::testing::AssertionSuccess();
	}

  private:
	// The ring of pixels just outside the content area must be the black root window: the
	// window is exactly where and as large as it should be, with nothing drawn beyond it.
	static std::string FrameDifference(
		const Screenshot& screen, int left, int top, const Screenshot& content)
	{
		const int right = left + content.width;
		const int bottom = top + content.height;
		for (int x = left - 1; x <= right; x++)
			for (int y : {top - 1, bottom})
				if (screen.At(x, y)[0] != 0 || screen.At(x, y)[1] != 0 || screen.At(x, y)[2] != 0)
					return "screen pixel (" + std::to_string(x) + ", " + std::to_string(y)
						   + ") outside the window is not black";
		for (int y = top - 1; y <= bottom; y++)
			for (int x : {left - 1, right})
				if (screen.At(x, y)[0] != 0 || screen.At(x, y)[1] != 0 || screen.At(x, y)[2] != 0)
					return "screen pixel (" + std::to_string(x) + ", " + std::to_string(y)
						   + ") outside the window is not black";
		return "";
	}

	std::string fDirectory;
	XSession fX;
	Process fViewer;
	std::string fWindow;
};

std::string WritePattern(const std::string& directory, const RgbImage& image)
{
	const std::string path = directory + "/pattern.ppm";
	WritePpm(image, path);
	return path;
}

TEST(ViewerOnScreen, ZoomsWithTheKeypadAsTheEngineScales)
{
	ViewerSession session;
	ASSERT_TRUE(session.Ready()) << "Xvfb did not start";
	const RgbImage pattern = MakeTestPattern(640, 480);
	const std::unique_ptr<BBitmap> source = ToBitmap(pattern);
	ASSERT_TRUE(session.Start({WritePattern(session.Directory(), pattern)}));

	float factor = 1.0f;
	EXPECT_TRUE(session.ScreenShows(ExpectedContent(source.get(), factor, 801, 601), "0-start"));
	struct Step {
		std::vector<std::string> keys;
		double step;
		const char* name;
	};
	// F1's and the 8 key's SDL scancodes are 0x3a and 0x25: neither may zoom.
	const Step steps[] = {{{"KP_Add"}, kZoomInStep, "1-plus"}, {{"KP_Add"}, kZoomInStep, "2-plus"},
		{{"KP_Subtract"}, kZoomOutStep, "3-minus"},
		{{"F1", "8", "a", "KP_Subtract"}, kZoomOutStep, "4-other-keys-then-minus"}};
	for (const Step& step : steps) {
		session.Press(step.keys);
		factor = ZoomStep(factor, step.step);
		EXPECT_TRUE(session.ScreenShows(ExpectedContent(source.get(), factor, 801, 601), step.name))
			<< "factor " << factor;
	}
	EXPECT_TRUE(session.ClosesWithStatusZero());
}

TEST(ViewerOnScreen, ViewFollowsMovedAndResizedWindow)
{
	ViewerSession session;
	ASSERT_TRUE(session.Ready()) << "Xvfb did not start";
	const RgbImage pattern = MakeTestPattern(900, 700);
	const std::unique_ptr<BBitmap> source = ToBitmap(pattern);
	ASSERT_TRUE(session.Start({WritePattern(session.Directory(), pattern)}));
	// Larger than the window: clipped at its right and bottom.
	EXPECT_TRUE(session.ScreenShows(ExpectedContent(source.get(), 1.0f, 801, 601), "0-clipped"));

	session.Xdotool({"windowsize", "--sync", "WINDOW", "1000", "720"});
	EXPECT_TRUE(session.ScreenShows(ExpectedContent(source.get(), 1.0f, 1000, 720), "1-resized"));
	session.Xdotool({"windowmove", "--sync", "WINDOW", "200", "150"});
	EXPECT_TRUE(
		session.ScreenShows(ExpectedContent(source.get(), 1.0f, 1000, 720), "2-moved", 200, 150));
	session.Press({"KP_Add"});
	EXPECT_TRUE(session.ScreenShows(
		ExpectedContent(source.get(), ZoomStep(1.0f, kZoomInStep), 1000, 720), "3-plus", 200, 150));
	EXPECT_TRUE(session.ClosesWithStatusZero());
}

// The factor at which the whole of a source with these bounds fits the 801 x 601 window: the
// largest float whose copy spans at most 800 x 600, found by walking down from above.
float FittingFactor(BRect source)
{
	float factor = static_cast<float>(std::min(
		800.0 / static_cast<double>(source.right), 600.0 / static_cast<double>(source.bottom)));
	for (int i = 0; i < 4; i++)
		factor = std::nextafter(factor, INFINITY);
	for (;;) {
		const BRect bounds = ZoomedBounds(source, factor);
		if (bounds.right <= 800.0f && bounds.bottom <= 600.0f)
			return factor;
		factor = std::nextafter(factor, 0.0f);
	}
}

TEST(ViewerOnScreen, MainKeyboardZoomsAsTheKeypadGoesBackToOneAndFits)
{
	ViewerSession session;
	ASSERT_TRUE(session.Ready()) << "Xvfb did not start";
	const RgbImage pattern = MakeTestPattern(640, 480);
	const std::unique_ptr<BBitmap> source = ToBitmap(pattern);
	ASSERT_TRUE(session.Start({WritePattern(session.Directory(), pattern)}));
	EXPECT_TRUE(session.ScreenShows(ExpectedContent(source.get(), 1.0f, 801, 601), "0-start"));

	const float fit = FittingFactor(source->Bounds());
	struct Step {
		std::vector<std::string> keys;
		// The factor after the keys, from the one before.
		float (*next)(float factor, float fitting);
		const char* name;
	};
	const auto in = [](float factor, float) { return ZoomStep(factor, kZoomInStep); };
	const auto out = [](float factor, float) { return ZoomStep(factor, kZoomOutStep); };
	const auto one = [](float, float) { return 1.0f; };
	const auto fitted = [](float, float fitting) { return fitting; };
	const Step steps[] = {
		// Shift and = on this keyboard, as a laptop user types +.
		{{"plus"}, in, "1-plus"},
		{{"equal"}, in, "2-equal"},
		{{"minus"}, out, "3-minus"},
		{{"1"}, one, "4-one"},
		{{"minus", "minus", "0"}, one, "5-minus-minus-zero"},
		{{"f"}, fitted, "6-fit"},
		{{"KP_Add"}, in, "7-keypad-plus-from-fit"},
	};
	float factor = 1.0f;
	for (const Step& step : steps) {
		session.Press(step.keys);
		factor = step.next(factor, fit);
		EXPECT_TRUE(session.ScreenShows(ExpectedContent(source.get(), factor, 801, 601), step.name))
			<< "factor " << factor;
	}
	EXPECT_TRUE(session.ClosesWithStatusZero());
}

// The offset that keeps the copy's pixel under the window's centre (its 801 or 601 pixels
// halved) in place when the factor goes from `from` to `to`, held to [0, largest].
int CentredOffset(int offset, double centre, float from, float to, int largest)
{
	const double next = std::floor(
		(offset + centre) * static_cast<double>(to) / static_cast<double>(from) - centre + 0.5);
	return static_cast<int>(std::clamp(next, 0.0, static_cast<double>(largest)));
}

// The largest offset along an axis: the copy's pixels past the window's.
int LargestOffset(float span, int window)
{
	return std::max(static_cast<int>(std::ceil(static_cast<double>(span) + 1.0)) - window, 0);
}

TEST(ViewerOnScreen, PansWithArrowsDragAndWheelAndStopsAtTheEdges)
{
	ViewerSession session;
	ASSERT_TRUE(session.Ready()) << "Xvfb did not start";
	// 1600 x 1000 in the 801 x 601 window: offsets up to (799, 399) at factor 1.
	const RgbImage pattern = MakeTestPattern(1600, 1000);
	const std::unique_ptr<BBitmap> source = ToBitmap(pattern);
	ASSERT_TRUE(session.Start({WritePattern(session.Directory(), pattern)}));
	EXPECT_TRUE(session.ScreenShows(ExpectedContent(source.get(), 1.0f, 801, 601), "0-start"));

	// Types the keys into the focused window, or else runs the xdotool command with the pointer
	// (screen coordinates; the window's content starts at (100, 100)).
	const auto act = [&session](const std::vector<std::string>& keys,
						 const std::vector<std::string>& mouse) {
		if (!keys.empty()) {
			session.Press(keys);
			return;
		}
		session.Xdotool({"windowfocus", "--sync", "WINDOW"});
		session.Xdotool(mouse);
	};
	struct Step {
		const char* name;
		// What `act` is given.
		std::vector<std::string> keys;
		std::vector<std::string> mouse;
		int x, y;  // the offsets of the copy shown afterwards
	};
	const Step steps[] = {
		{"1-right", {"Right"}, {}, 40, 0},
		{"2-down-down", {"Down", "Down"}, {}, 40, 80},
		// The picture follows the pointer: 200 left and 150 up shows what lies right and below.
		{"3-drag", {},
			{"mousemove", "700", "500", "mousedown", "1", "mousemove", "600", "420", "mousemove",
				"500", "350", "mouseup", "1"},
			240, 230},
		{"4-wheel-down", {}, {"click", "--repeat", "2", "--delay", "30", "5"}, 240, 310},
		{"5-shift-wheel", {}, {"keydown", "shift", "click", "5", "keyup", "shift"}, 280, 310},
		{"6-past-bottom-right",
			{"Right", "Right", "Right", "Right", "Right", "Right", "Right", "Right", "Right",
				"Right", "Right", "Right", "Right", "Right", "Down", "Down", "Down"},
			{}, 799, 399},
		{"7-drag-back", {},
			{"mousemove", "300", "300", "mousedown", "1", "mousemove", "450", "400", "mousemove",
				"600", "500", "mouseup", "1"},
			499, 199},
		{"8-wheel-past-top", {}, {"click", "--repeat", "8", "--delay", "20", "4"}, 499, 0},
		{"9-drag-past-left", {},
			{"mousemove", "200", "300", "mousedown", "1", "mousemove", "500", "300", "mousemove",
				"850", "300", "mouseup", "1"},
			0, 0},
	};
	for (const Step& step : steps) {
		act(step.keys, step.mouse);
		EXPECT_TRUE(session.ScreenShows(
			ExpectedContent(source.get(), 1.0f, 801, 601, step.x, step.y), step.name))
			<< "offsets " << step.x << ", " << step.y;
	}

	// Once panned, zooming keeps the point under the centre where it was: by the keypad, by
	// the wheel with Ctrl held, and back to factor 1.
	session.Press({"Right", "Down"});
	int x = 40;
	int y = 40;
	EXPECT_TRUE(
		session.ScreenShows(ExpectedContent(source.get(), 1.0f, 801, 601, x, y), "10-right-down"));
	struct Zoom {
		const char* name;
		std::vector<std::string> keys;
		std::vector<std::string> mouse;
		float factor;
	};
	const Zoom zooms[] = {
		{"11-keypad-plus", {"KP_Add"}, {}, ZoomStep(1.0f, kZoomInStep)},
		{"12-ctrl-wheel-up", {}, {"keydown", "ctrl", "click", "4", "keyup", "ctrl"},
			ZoomStep(ZoomStep(1.0f, kZoomInStep), kZoomInStep)},
		{"13-one", {"1"}, {}, 1.0f},
	};
	float factor = 1.0f;
	for (const Zoom& zoom : zooms) {
		act(zoom.keys, zoom.mouse);
		const BRect bounds = ZoomedBounds(source->Bounds(), zoom.factor);
		x = CentredOffset(x, 801 / 2.0, factor, zoom.factor, LargestOffset(bounds.right, 801));
		y = CentredOffset(y, 601 / 2.0, factor, zoom.factor, LargestOffset(bounds.bottom, 601));
		factor = zoom.factor;
		EXPECT_TRUE(
			session.ScreenShows(ExpectedContent(source.get(), factor, 801, 601, x, y), zoom.name))
			<< "factor " << factor << ", offsets " << x << ", " << y;
	}
	EXPECT_TRUE(session.ClosesWithStatusZero());
}

TEST(ViewerOnScreen, StepsThroughFilesSkippingTheOneThatCannotBeShown)
{
	ViewerSession session;
	ASSERT_TRUE(session.Ready()) << "Xvfb did not start";
	const RgbImage firstPattern = MakeTestPattern(320, 240);
	const RgbImage lastPattern = MakeTestPattern(500, 300);
	const std::unique_ptr<BBitmap> first = ToBitmap(firstPattern);
	const std::unique_ptr<BBitmap> last = ToBitmap(lastPattern);
	const std::string firstPath = session.Directory() + "/first.ppm";
	const std::string brokenPath = session.Directory() + "/broken.png";
	const std::string lastPath = session.Directory() + "/last.ppm";
	WritePpm(firstPattern, firstPath);
	std::ofstream(brokenPath) << "these bytes are no image";
	WritePpm(lastPattern, lastPath);
	ASSERT_TRUE(session.Start({firstPath, brokenPath, lastPath}));
	EXPECT_TRUE(session.ScreenShows(ExpectedContent(first.get(), 1.0f, 801, 601), "0-start"));

	struct Step {
		std::vector<std::string> keys;
		const BBitmap* shown;
		float factor;
		const char* name;
	};
	const float in = ZoomStep(1.0f, kZoomInStep);
	const Step steps[] = {
		// Other files keep the factor.
		{{"KP_Add"}, first.get(), in, "1-plus"},
		{{"space"}, last.get(), in, "2-space-skips-the-broken-file"},
		{{"space"}, last.get(), in, "3-space-at-the-end"},
		{{"BackSpace"}, first.get(), in, "4-backspace"},
		{{"BackSpace"}, first.get(), in, "5-backspace-at-the-start"},
		{{"Next"}, last.get(), in, "6-page-down"},
		{{"Prior"}, first.get(), in, "7-page-up"},
	};
	for (const Step& step : steps) {
		session.Press(step.keys);
		EXPECT_TRUE(
			session.ScreenShows(ExpectedContent(step.shown, step.factor, 801, 601), step.name));
	}
	EXPECT_TRUE(session.ClosesWithStatusZero());
	// One line for the broken file, however often it was skipped.
	std::ifstream log(session.Directory() + "/viewer.log");
	const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
	EXPECT_EQ(text,
		"tolvex-resizer-demo: " + brokenPath + ": not a supported format (unknown content)\n");
}

class ViewerCloseKey : public testing::TestWithParam<const char*> {};

TEST_P(ViewerCloseKey, EndsWithStatusZero)
{
	ViewerSession session;
	ASSERT_TRUE(session.Ready()) << "Xvfb did not start";
	ASSERT_TRUE(session.Start({TOLVEX_SAMPLE_IMAGE_PATH}));
	session.Press({GetParam()});
	EXPECT_TRUE(session.EndsWithStatusZero());
}

INSTANTIATE_TEST_SUITE_P(Keys, ViewerCloseKey, testing::Values("q", "Escape", "ctrl+w"),
	[](const testing::TestParamInfo<const char*>& param) {
		std::string name = param.param;
		std::erase(name, '+');
		return name;
	});

// Large images: a zoom step takes the viewer a while on two cores, yet even the plain
// reference engine on one busy core makes the first step well within the second that 30
// presses at 30 a second take. Their screens may take long to settle on a slow machine.
constexpr int kLargeWidth = 2400;
constexpr int kLargeHeight = 1600;
constexpr int kSettleMs = 120000;

// The viewer on a large test pattern, its first picture on screen. The pattern's file, tens of
// megabytes, goes when the case ends.
class ViewerOnLargeImage : public testing::Test {
  protected:
	~ViewerOnLargeImage() override { fs::remove(session.Directory() + "/pattern.ppm"); }

	void StartOn(int width, int height)
	{
		ASSERT_TRUE(session.Ready()) << "Xvfb did not start";
		const RgbImage pattern = MakeTestPattern(width, height);
		source = ToBitmap(pattern);
		ASSERT_TRUE(session.Start({WritePattern(session.Directory(), pattern)}));
		ASSERT_TRUE(session.ScreenShows(Content(1.0f), "0-start"));
	}

	// What the window must show at this factor.
	Screenshot Content(float factor) const
	{
		return ExpectedContent(source.get(), factor, 801, 601);
	}

	// Waits, as long as a slow machine may need, for the window to show this factor.
	::testing::AssertionResult Settles(float factor, const std::string& name)
	{
		return session.ScreenShows(Content(factor), name, kLeft, kTop, kSettleMs);
	}

	ViewerSession session;
	std::unique_ptr<BBitmap> source;
};

TEST_F(ViewerOnLargeImage, HeldKeyShowsStepsWhileHeldAndSettlesOnTheLast)
{
	ASSERT_NO_FATAL_FAILURE(StartOn(kLargeWidth, kLargeHeight));
	// Keypad minus held down: 30 presses at 30 a second, as a keyboard repeats a held key.
	ProbeReport report;
	ASSERT_TRUE(session.Probe(
		{"--every", "5", "--quiet", "500", "hold", "WINDOW", "KP_Subtract", "30", "30"}, report));
	// The picture moved while the key was still held, not only once it was let go.
	EXPECT_GE(report["frames-before-last-key"], 1.0) << "no new picture while the key was held";
	float factor = 1.0f;
	for (int press = 0; press < 30; press++)
		factor = ZoomStep(factor, kZoomOutStep);
	EXPECT_TRUE(Settles(factor, "1-held-minus")) << "factor " << factor;
	EXPECT_TRUE(session.ClosesWithStatusZero());
}

TEST_F(ViewerOnLargeImage, CloseBehindBurstOfKeysEndsWithoutWorkingThroughThem)
{
	ASSERT_NO_FATAL_FAILURE(StartOn(kLargeWidth, kLargeHeight));
	// 30 presses at once, then the close button, while the first step is still being made.
	ProbeReport report;
	ASSERT_TRUE(session.Probe({"--every", "5", "close", "WINDOW", "KP_Subtract", "30"}, report));
	EXPECT_TRUE(session.EndsWithStatusZero());
	// Each step is drawn as soon as it is made, so working through the queued keys would have
	// shown a picture for each; at most the step under way when the close came may show.
	EXPECT_LE(report["frames-after-close"], 2.0);
}

// The block the view would need for a copy with these bounds, as it counts it.
double BlockBytes(BRect bounds)
{
	return std::ceil(static_cast<double>(bounds.right - bounds.left + 1.0f))
		   * std::ceil(static_cast<double>(bounds.bottom - bounds.top + 1.0f)) * 4.0;
}

TEST_F(ViewerOnLargeImage, RefusedZoomStepKeepsFactorSoOneMinusMovesThePicture)
{
	// The viewer's limit for one scaled copy.
	constexpr double kMaxScaledBytes = 256.0 * 1024 * 1024;
	// 7000 x 7000: the copy at 1.1 fits under the limit, the one at 1.21 does not.
	ASSERT_NO_FATAL_FAILURE(StartOn(7000, 7000));
	float shown = 1.0f;
	float asked = 1.0f;
	for (int press = 0; press < 5; press++) {
		asked = ZoomStep(asked, kZoomInStep);
		const float next = ZoomStep(shown, kZoomInStep);
		if (BlockBytes(ZoomedBounds(source->Bounds(), next)) <= kMaxScaledBytes)
			shown = next;
	}
	ASSERT_LT(shown, asked) << "no step was refused";
	session.Press({"KP_Add", "KP_Add", "KP_Add", "KP_Add", "KP_Add"});
	EXPECT_TRUE(Settles(shown, "1-plus")) << "factor " << shown;
	// Right after the refused steps, one press the other way moves the picture.
	session.Press({"KP_Subtract"});
	const float back = ZoomStep(shown, kZoomOutStep);
	EXPECT_TRUE(Settles(back, "2-minus")) << "factor " << back;
	EXPECT_TRUE(session.ClosesWithStatusZero());
}

struct NoImageCase {
	const char* name;
	// The argument, relative to the test's folder; null for none.
	const char* argument;
	// The reason that the viewer's one line on standard error gives; null: no line.
	const char* reason;
};

void PrintTo(const NoImageCase& c, std::ostream* out)
{
	*out << c.name;
}

class ViewerWithoutImage : public testing::TestWithParam<NoImageCase> {};

TEST_P(ViewerWithoutImage, ShowsGreyZoomsAndClosesWithStatusZero)
{
	ViewerSession session;
	ASSERT_TRUE(session.Ready()) << "Xvfb did not start";
	std::ofstream(session.Directory() + "/not-an-image.png") << "these bytes are no image";
	std::ofstream(session.Directory() + "/cut-short.ppm") << "P6\n640 480\n255\n\x10\x20";
	std::vector<std::string> arguments;
	if (GetParam().argument != nullptr)
		arguments.push_back(session.Directory() + "/" + GetParam().argument);
	ASSERT_TRUE(session.Start(arguments));
	EXPECT_TRUE(session.ScreenShows(ExpectedContent(nullptr, 1.0f, 801, 601), "0-start"));
	session.Press({"KP_Add", "KP_Subtract", "KP_Add"});
	EXPECT_TRUE(session.ScreenShows(ExpectedContent(nullptr, 1.0f, 801, 601), "1-keys"));
	EXPECT_TRUE(session.ClosesWithStatusZero());
	std::ifstream log(session.Directory() + "/viewer.log");
	const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
	const std::string line = GetParam().reason == nullptr ? std::string()
														  : "tolvex-resizer-demo: " + arguments[0]
																+ ": " + GetParam().reason + "\n";
	EXPECT_EQ(text, line);
}

INSTANTIATE_TEST_SUITE_P(Arguments, ViewerWithoutImage,
	testing::Values(NoImageCase{"NoArgument", nullptr, nullptr},
		NoImageCase{"NotAnImage", "not-an-image.png", "not a supported format (unknown content)"},
		NoImageCase{"CutShort", "cut-short.ppm", "truncated"},
		NoImageCase{"MissingFile", "missing.png", "cannot read: No such file or directory"},
		NoImageCase{"Folder", ".", "cannot read: Is a directory"}),
	[](const testing::TestParamInfo<NoImageCase>& param) { return std::string(param.param.name); });

TEST(ViewerWithoutDisplay, SaysWhyInOneLineAndFails)
{
	std::string output;
	const int status = RunProgram({TOLVEX_DEMO, TOLVEX_SAMPLE_IMAGE_PATH},
		{"DISPLAY=", "WAYLAND_DISPLAY=", "SDL_VIDEODRIVER=x11"}, kTimeoutMs, output);
	EXPECT_GT(status, 0) << "neither a failure status nor an end in time";
	EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
	EXPECT_NE(output.find("display"), std::string::npos) << output;
}

}  // namespace
