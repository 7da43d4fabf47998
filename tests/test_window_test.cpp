// The viewer's window and view driven through the application layer, with no display: key
// messages in, zoom factors, scaled copies and composed frames out.
#include "test_window.h"
#include "zoom_rule.h"

#include <AppDefs.h>
#include <FrameBuffer.h>
#include <InterfaceDefs.h>
#include <ScreenPalette.h>
#include <scale_job.h>
#include <tolvex_engine.h>
#include <tolvex_resizer.h>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

const BRect kFrame(100, 100, 900, 700);

// A bitmap that counts its destructions, to show that the view releases each source once.
class CountedBitmap : public BBitmap {
  public:
	CountedBitmap(BRect bounds, color_space space, int* deaths)
		: BBitmap(bounds, space), fDeaths(deaths)
	{
	}
	~CountedBitmap() override { ++*fDeaths; }

  private:
	int* fDeaths;
};

// Fills a 32-bit bitmap with bytes that differ from pixel to pixel and channel to channel.
void FillPattern(BBitmap& bitmap, uint32 seed)
{
	auto* bytes = static_cast<uint8*>(bitmap.Bits());
	for (int32 i = 0; i < bitmap.BitsLength(); i++)
		bytes[i] = static_cast<uint8>((static_cast<uint32>(i) * 2654435761u + seed) >> 13);
}

BBitmap* NewSource(BRect bounds, uint32 seed = 1)
{
	auto* bitmap = new BBitmap(bounds, B_RGBA32);
	FillPattern(*bitmap, seed);
	return bitmap;
}

// What the engine gives for this source at this factor: the copy the view must hold.
std::unique_ptr<BBitmap> EngineCopy(const BBitmap& source, float factor)
{
	auto copy = std::make_unique<BBitmap>(ZoomedBounds(source.Bounds(), factor), B_RGB32);
	ResizeBitmap(const_cast<BBitmap*>(&source), copy.get());
	return copy;
}

bool SameBitmap(const BBitmap& a, const BBitmap& b)
{
	return a.Bounds() == b.Bounds() && a.ColorSpace() == b.ColorSpace()
		   && a.BitsLength() == b.BitsLength()
		   && std::memcmp(a.Bits(), b.Bits(), static_cast<size_t>(a.BitsLength())) == 0;
}

BMessage KeyDown(int32 key)
{
	BMessage message(B_KEY_DOWN);
	message.AddInt32("key", key);
	return message;
}

void Press(TestWindow& window, int32 key)
{
	BMessage message = KeyDown(key);
	window.MessageReceived(&message);
}

// Records what reaches it as the window's focus view, which is where the window's base
// handling sends key messages.
class SpyView : public BView {
  public:
	SpyView() : BView(BRect(0, 0, 0, 0), "spy", B_FOLLOW_NONE, 0) {}
	void MessageReceived(BMessage* message) override { received.push_back(message->what); }
	std::vector<uint32> received;
};

class TestWindowTest : public testing::Test {
  protected:
	TestWindowTest() : window(new TestWindow(kFrame, "TolvexResizer Demo")) {}
	~TestWindowTest() override { delete window; }

	TestView& View() { return *window->View(); }

	TestWindow* window;
};

TEST_F(TestWindowTest, BuildsItsWindowAndView)
{
	EXPECT_STREQ(window->Title(), "TolvexResizer Demo");
	EXPECT_TRUE(window->Frame() == kFrame);
	EXPECT_TRUE(window->Bounds() == BRect(0, 0, 800, 600));
	EXPECT_EQ(window->Look(), B_TITLED_WINDOW_LOOK);
	EXPECT_EQ(window->Feel(), B_NORMAL_WINDOW_FEEL);
	EXPECT_EQ(window->Flags(), 0u);
	EXPECT_EQ(window->Workspaces(), B_CURRENT_WORKSPACE);
	EXPECT_TRUE(window->IsHidden());

	ASSERT_EQ(window->CountChildren(), 1);
	EXPECT_EQ(window->ChildAt(0), window->View());
	EXPECT_STREQ(View().Name(), "view");
	EXPECT_TRUE(View().Frame() == BRect(0, 0, 800, 600));
	EXPECT_EQ(View().ResizingMode(), 0x1234u);
	EXPECT_EQ(View().Flags(), 0x20800000u);
	const rgb_color color = View().ViewColor();
	EXPECT_EQ(color.red, 220);
	EXPECT_EQ(color.green, 220);
	EXPECT_EQ(color.blue, 220);
	EXPECT_EQ(color.alpha, 255);
	EXPECT_EQ(View().Zoom(), 1.0f);
	EXPECT_EQ(View().SourceBitmap(), nullptr);
	EXPECT_EQ(View().ScaledBitmap(), nullptr);
}

struct KeyWalk {
	const char* name;
	std::vector<int32> keys;
	float factor;
	BRect scaledBounds;  // of a 640 x 480 source
};

void PrintTo(const KeyWalk& c, std::ostream* out)
{
	*out << c.name;
}

class ZoomKeys : public testing::TestWithParam<KeyWalk> {};

TEST_P(ZoomKeys, StepFactorAndRebuildFromSource)
{
	TestWindow window(kFrame, "TolvexResizer Demo");
	window.SetBitmap(NewSource(BRect(0, 0, 639, 479)));
	for (int32 key : GetParam().keys)
		Press(window, key);
	const TestView& view = *window.View();
	EXPECT_EQ(view.Zoom(), GetParam().factor);
	ASSERT_NE(view.ScaledBitmap(), nullptr);
	EXPECT_TRUE(view.ScaledBitmap()->Bounds() == GetParam().scaledBounds);
	EXPECT_EQ(view.ScaledBitmap()->ColorSpace(), B_RGB32);
	// Built from the source at the final factor, not from the copy before it.
	EXPECT_TRUE(SameBitmap(*view.ScaledBitmap(), *EngineCopy(*view.SourceBitmap(), view.Zoom())));
}

INSTANTIATE_TEST_SUITE_P(Sequences, ZoomKeys,
	testing::Values(KeyWalk{"Start", {}, 1.0f, BRect(0, 0, 639, 479)},
		KeyWalk{"In", {0x3a}, 1.10000002384185791015625f,
			BRect(0, 0, 702.9000244140625f, 526.9000244140625f)},
		KeyWalk{"InIn", {0x3a, 0x3a}, 1.21000003814697265625f,
			ZoomedBounds(BRect(0, 0, 639, 479), 1.21000003814697265625f)},
		KeyWalk{"Out", {0x25}, 0.89999997615814208984375f,
			BRect(0, 0, 575.0999755859375f, 431.0999755859375f)},
		KeyWalk{"OutOut", {0x25, 0x25}, 0.810000002384185791015625f,
			ZoomedBounds(BRect(0, 0, 639, 479), 0.810000002384185791015625f)},
		KeyWalk{"InOut", {0x3a, 0x25}, 0.9900000095367431640625f,
			ZoomedBounds(BRect(0, 0, 639, 479), 0.9900000095367431640625f)},
		KeyWalk{"OutIn", {0x25, 0x3a}, 0.989999949932098388671875f,
			ZoomedBounds(BRect(0, 0, 639, 479), 0.989999949932098388671875f)},
		// Only the low 8 bits name the key.
		KeyWalk{"HighBitsIgnored", {0x13a, static_cast<int32>(0xffffff25), 0x7fffff3a},
			ZoomStep(ZoomStep(1.10000002384185791015625f, kZoomOutStep), kZoomInStep),
			ZoomedBounds(BRect(0, 0, 639, 479),
				ZoomStep(ZoomStep(1.10000002384185791015625f, kZoomOutStep), kZoomInStep))},
		// Other keys, including codes that contain 0x3a or 0x25 above the low byte.
		KeyWalk{
			"OtherKeysIgnored", {0x3b, 0x24, 0x3a00, 0x2500, 0, -1}, 1.0f, BRect(0, 0, 639, 479)}),
	[](const testing::TestParamInfo<KeyWalk>& param) { return std::string(param.param.name); });

// A key-down as the display sends it for a key that types `typed`.
BMessage Typed(int32 typed, uint32 modifiers = 0)
{
	BMessage message(B_KEY_DOWN);
	message.AddInt32("key", 0x100);
	message.AddInt32("modifiers", static_cast<int32>(modifiers));
	message.AddInt32("byte", typed);
	return message;
}

void Type(TestWindow& window, int32 typed, uint32 modifiers = 0)
{
	BMessage message = Typed(typed, modifiers);
	window.MessageReceived(&message);
}

struct TypedWalk {
	const char* name;
	std::vector<int32> typed;
	float factor;
};

void PrintTo(const TypedWalk& walk, std::ostream* out)
{
	*out << walk.name;
}

class TypedZoomKeys : public testing::TestWithParam<TypedWalk> {};

// The main keyboard's keys take the keypad's path: the same factors and the same copies.
TEST_P(TypedZoomKeys, StepAsTheKeypadAndGoBackToOne)
{
	TestWindow window(kFrame, "TolvexResizer Demo");
	window.SetBitmap(NewSource(BRect(0, 0, 639, 479)));
	for (int32 typed : GetParam().typed)
		Type(window, typed);
	const TestView& view = *window.View();
	EXPECT_EQ(view.Zoom(), GetParam().factor);
	ASSERT_NE(view.ScaledBitmap(), nullptr);
	EXPECT_TRUE(SameBitmap(*view.ScaledBitmap(), *EngineCopy(*view.SourceBitmap(), view.Zoom())));
}

INSTANTIATE_TEST_SUITE_P(Sequences, TypedZoomKeys,
	testing::Values(TypedWalk{"Plus", {'+'}, 1.10000002384185791015625f},
		TypedWalk{"EqualsIsPlus", {'=', '='}, 1.21000003814697265625f},
		TypedWalk{"Minus", {'-'}, 0.89999997615814208984375f},
		TypedWalk{"PlusMinus", {'+', '-'}, 0.9900000095367431640625f},
		TypedWalk{"OneAfterSteps", {'+', '-', '-', '1'}, 1.0f},
		TypedWalk{"ZeroAfterSteps", {'-', '+', '0'}, 1.0f},
		TypedWalk{"OtherKeysIgnored", {'a', '8', 'w', 'F', '_', '\r'}, 1.0f}),
	[](const testing::TestParamInfo<TypedWalk>& param) { return std::string(param.param.name); });

TEST_F(TestWindowTest, KeypadCodeWinsOverWhatTheKeyTypes)
{
	window->SetBitmap(NewSource(BRect(0, 0, 63, 47)));
	BMessage message = KeyDown(0x3a);
	message.AddInt32("byte", '-');
	window->MessageReceived(&message);
	EXPECT_EQ(View().Zoom(), 1.10000002384185791015625f);
}

struct CloseKey {
	const char* name;
	int32 typed;
	uint32 modifiers;
	bool closes;
};

void PrintTo(const CloseKey& key, std::ostream* out)
{
	*out << key.name;
}

class CloseKeys : public testing::TestWithParam<CloseKey> {};

// A close key asks the window to quit as soon as it is queued, ahead of the keys before it,
// and again when it is handled; other keys do not.
TEST_P(CloseKeys, AskTheWindowToQuitWhenQueued)
{
	const CloseKey& key = GetParam();
	auto* window = new TestWindow(kFrame, "TolvexResizer Demo");
	const int32 queued = window->CountQueuedMessages();
	BMessage plus = KeyDown(0x3a);
	window->PostMessage(&plus);
	BMessage message = Typed(key.typed, key.modifiers);
	window->PostMessage(&message);
	EXPECT_EQ(window->QuitPending().load(), key.closes);
	EXPECT_EQ(window->CountQueuedMessages(), queued + (key.closes ? 3 : 2));
	window->MessageReceived(&message);
	EXPECT_EQ(window->CountQueuedMessages(), queued + (key.closes ? 4 : 2));
	window->Quit();
}

INSTANTIATE_TEST_SUITE_P(Keys, CloseKeys,
	testing::Values(CloseKey{"Q", 'q', 0, true}, CloseKey{"ShiftQ", 'q', B_SHIFT_KEY, true},
		CloseKey{"Escape", B_ESCAPE, 0, true}, CloseKey{"ControlW", 'w', B_CONTROL_KEY, true},
		CloseKey{"PlainW", 'w', 0, false}, CloseKey{"ControlE", 'e', B_CONTROL_KEY, false}),
	[](const testing::TestParamInfo<CloseKey>& param) { return std::string(param.param.name); });

// A close asked for before or while a step is made abandons it: the copy shown and its factor
// stay, and nothing else is drawn.
TEST_F(TestWindowTest, PendingCloseAbandonsTheZoomStep)
{
	window->SetBitmap(NewSource(BRect(0, 0, 99, 79)));
	const BBitmap* shown = View().ScaledBitmap();
	window->PostMessage(B_QUIT_REQUESTED);
	ASSERT_TRUE(window->QuitPending().load());
	Press(*window, 0x3a);
	Type(*window, 'f');
	EXPECT_EQ(View().Zoom(), 1.0f);
	EXPECT_EQ(View().ScaledBitmap(), shown);
	EXPECT_TRUE(SameBitmap(*View().ScaledBitmap(), *EngineCopy(*View().SourceBitmap(), 1.0f)));
}

TEST(TestViewFit, LargestFactorWhoseCopyFitsTheView)
{
	for (const BRect source :
		{BRect(0, 0, 639, 479), BRect(0, 0, 1599, 999), BRect(0, 0, 299, 2999), BRect(0, 0, 9, 9),
			BRect(0, 0, 0, 99), BRect(0, 0, 6000, 0), BRect(0, 0, 802, 602)}) {
		TestView view(BRect(0, 0, 800, 600), "view");
		view.SetBitmap(NewSource(source));
		const float fit = view.FitZoom();
		const BRect fitted = ZoomedBounds(source, fit);
		EXPECT_LE(fitted.right, 800.0f) << source.right << " x " << source.bottom;
		EXPECT_LE(fitted.bottom, 600.0f) << source.right << " x " << source.bottom;
		const BRect larger = ZoomedBounds(source, std::nextafter(fit, INFINITY));
		EXPECT_TRUE(larger.right > 800.0f || larger.bottom > 600.0f)
			<< source.right << " x " << source.bottom << ": " << fit << " is not the largest";
	}
	// Nothing to fit: the factor stays.
	TestView empty(BRect(0, 0, 800, 600), "view");
	empty.SetZoom(1.5f);
	EXPECT_EQ(empty.FitZoom(), 1.5f);
	TestView dot(BRect(0, 0, 800, 600), "view");
	dot.SetBitmap(NewSource(BRect(0, 0, 0, 0)));
	EXPECT_EQ(dot.FitZoom(), 1.0f);
}

// The copy's pixel that the frame shows at the view's top-left.
bool FrameStartsAt(TestWindow& window, int32 x, int32 y)
{
	FrameBuffer frame;
	window.ComposeFrame(frame);
	const BBitmap& scaled = *window.View()->ScaledBitmap();
	const auto* bits = static_cast<const uint8*>(scaled.Bits());
	const int32 columns = scaled.BytesPerRow() / 4;
	return std::memcmp(frame.Pixel(0, 0), bits + (y * columns + x) * 4, 3) == 0
		   && std::memcmp(frame.Pixel(800, 600), bits + ((y + 600) * columns + x + 800) * 4, 3)
				  == 0;
}

TEST_F(TestWindowTest, PansWithinTheCopyAndFollowsTheWindowsSize)
{
	// 1600 x 1000 in 801 x 601: offsets up to (799, 399).
	window->SetBitmap(NewSource(BRect(0, 0, 1599, 999)));
	// Before any panning, steps keep the copy at the top-left.
	Press(*window, 0x3a);
	Press(*window, 0x25);
	EXPECT_EQ(View().OffsetX(), 0);
	EXPECT_EQ(View().OffsetY(), 0);
	Type(*window, '1');

	Type(*window, B_RIGHT_ARROW);
	Type(*window, B_DOWN_ARROW);
	EXPECT_EQ(View().OffsetX(), TestWindow::kArrowStep);
	EXPECT_EQ(View().OffsetY(), TestWindow::kArrowStep);
	EXPECT_TRUE(FrameStartsAt(*window, 40, 40));
	View().ScrollBy(100000, -100000);
	EXPECT_EQ(View().OffsetX(), 799);
	EXPECT_EQ(View().OffsetY(), 0);
	EXPECT_TRUE(FrameStartsAt(*window, 799, 0));
	View().ScrollBy(-2147483647, 2147483647);
	EXPECT_EQ(View().OffsetX(), 0);
	EXPECT_EQ(View().OffsetY(), 399);

	// A wider window shows more of the copy, a window as wide as the copy all of it; growing
	// back to where it was brings the part shown back.
	View().ScrollBy(500, 0);
	BMessage resized(B_WINDOW_RESIZED);
	resized.AddInt32("width", 1300);
	resized.AddInt32("height", 601);
	window->MessageReceived(&resized);
	EXPECT_EQ(View().OffsetX(), 300);
	BMessage restored(B_WINDOW_RESIZED);
	restored.AddInt32("width", 801);
	restored.AddInt32("height", 601);
	window->MessageReceived(&restored);
	EXPECT_EQ(View().OffsetX(), 500);
	EXPECT_TRUE(FrameStartsAt(*window, 500, 399));
}

BMessage MouseMessage(uint32 what, int32 x, int32 y, uint32 buttons)
{
	BMessage message(what);
	message.AddInt32("x", x);
	message.AddInt32("y", y);
	message.AddInt32("buttons", static_cast<int32>(buttons));
	message.AddInt32("modifiers", 0);
	return message;
}

BMessage WheelMessage(int32 dx, int32 dy, uint32 modifiers)
{
	BMessage message(B_MOUSE_WHEEL_CHANGED);
	message.AddInt32("delta_x", dx);
	message.AddInt32("delta_y", dy);
	message.AddInt32("modifiers", static_cast<int32>(modifiers));
	return message;
}

TEST_F(TestWindowTest, DragAndWheelPanAndCtrlWheelZooms)
{
	window->SetBitmap(NewSource(BRect(0, 0, 1599, 999)));
	const auto send = [this](BMessage message) { window->MessageReceived(&message); };
	// Moving with the button held, but pressed outside the window: no drag.
	send(MouseMessage(B_MOUSE_MOVED, 500, 500, B_PRIMARY_MOUSE_BUTTON));
	send(MouseMessage(B_MOUSE_MOVED, 400, 400, B_PRIMARY_MOUSE_BUTTON));
	EXPECT_EQ(View().OffsetX(), 0);
	// A drag: the picture follows the pointer, until the button goes up.
	send(MouseMessage(B_MOUSE_DOWN, 400, 400, B_PRIMARY_MOUSE_BUTTON));
	send(MouseMessage(B_MOUSE_MOVED, 350, 380, B_PRIMARY_MOUSE_BUTTON));
	send(MouseMessage(B_MOUSE_MOVED, 300, 370, B_PRIMARY_MOUSE_BUTTON));
	send(MouseMessage(B_MOUSE_UP, 300, 370, 0));
	send(MouseMessage(B_MOUSE_MOVED, 0, 0, 0));
	EXPECT_EQ(View().OffsetX(), 100);
	EXPECT_EQ(View().OffsetY(), 30);
	// The secondary button does not drag.
	send(MouseMessage(B_MOUSE_DOWN, 300, 300, B_SECONDARY_MOUSE_BUTTON));
	send(MouseMessage(B_MOUSE_MOVED, 200, 200, B_SECONDARY_MOUSE_BUTTON));
	EXPECT_EQ(View().OffsetX(), 100);

	send(WheelMessage(0, 2, 0));
	EXPECT_EQ(View().OffsetY(), 30 + 2 * TestWindow::kWheelStep);
	send(WheelMessage(0, 1, B_SHIFT_KEY));
	EXPECT_EQ(View().OffsetX(), 100 + TestWindow::kWheelStep);
	send(WheelMessage(-1, 0, 0));
	EXPECT_EQ(View().OffsetX(), 100);
	// With Ctrl, one zoom step a message, away from the user zooming in.
	send(WheelMessage(0, -3, B_CONTROL_KEY));
	EXPECT_EQ(View().Zoom(), ZoomStep(1.0f, kZoomInStep));
	send(WheelMessage(0, 1, B_CONTROL_KEY));
	EXPECT_EQ(View().Zoom(), ZoomStep(ZoomStep(1.0f, kZoomInStep), kZoomOutStep));
}

// Another file replaces the picture at the factor shown, from its top-left; where no copy
// can be had at that factor, the picture comes at the factor that fits it.
TEST_F(TestWindowTest, OtherFileShowsAtTheCurrentFactorFromItsTopLeft)
{
	std::vector<BBitmap*> bitmaps = {NewSource(BRect(0, 0, 1599, 999), 1),
		NewSource(BRect(0, 0, 1199, 899), 2), NewSource(BRect(0, 0, 3999, 3999), 3)};
	size_t next = 0;
	ImageFiles files(
		{"a", "b", "c"}, [&](const std::string&, std::string&) { return bitmaps[next++]; },
		nullptr);
	window->SetBitmap(files.First());
	window->SetFiles(std::move(files));
	Press(*window, 0x3a);
	Type(*window, B_RIGHT_ARROW);
	ASSERT_EQ(View().OffsetX(), TestWindow::kArrowStep);

	Type(*window, B_SPACE);
	EXPECT_EQ(View().SourceBitmap(), bitmaps[1]);
	EXPECT_EQ(View().Zoom(), ZoomStep(1.0f, kZoomInStep));
	EXPECT_EQ(View().OffsetX(), 0);
	EXPECT_TRUE(SameBitmap(*View().ScaledBitmap(), *EngineCopy(*bitmaps[1], View().Zoom())));
	// Not panned since: the next step keeps the top-left.
	Press(*window, 0x3a);
	EXPECT_EQ(View().OffsetX(), 0);

	// 4000 x 4000 at 3 is past the copy's limit.
	View().SetZoom(3.0f);
	Type(*window, B_PAGE_DOWN);
	EXPECT_EQ(View().SourceBitmap(), bitmaps[2]);
	EXPECT_EQ(View().Zoom(), View().FitZoom());
	EXPECT_TRUE(SameBitmap(*View().ScaledBitmap(), *EngineCopy(*bitmaps[2], View().Zoom())));
}

TEST_F(TestWindowTest, DropsOtherKeysAndPassesOtherMessagesOn)
{
	auto* spy = new SpyView;
	window->AddChild(spy, nullptr);
	spy->MakeFocus(true);

	// Key-downs go no further than the window's own handling, zoom keys or not.
	for (int32 key : {0x3a, 0x25, 0x3b, 0x01, 0x125})
		Press(*window, key);
	EXPECT_TRUE(spy->received.empty());

	// Every other message reaches the base: key-ups go on to the focus view, and a resize
	// makes the view follow the window.
	BMessage up(B_KEY_UP);
	up.AddInt32("key", 0x3a);
	window->MessageReceived(&up);
	EXPECT_EQ(spy->received, std::vector<uint32>{B_KEY_UP});

	BMessage resized(B_WINDOW_RESIZED);
	resized.AddInt32("width", 1001);
	resized.AddInt32("height", 401);
	window->MessageReceived(&resized);
	EXPECT_TRUE(window->Bounds() == BRect(0, 0, 1000, 400));
	EXPECT_TRUE(View().Frame() == BRect(0, 0, 1000, 400));

	BMessage moved(B_WINDOW_MOVED);
	moved.AddInt32("x", 30);
	moved.AddInt32("y", 40);
	window->MessageReceived(&moved);
	EXPECT_TRUE(window->Frame() == BRect(30, 40, 1030, 440));
}

TEST_F(TestWindowTest, NoBitmapShowsOnlyBackgroundAndStillZooms)
{
	window->SetBitmap(nullptr);
	Press(*window, 0x3a);
	Press(*window, 0x3a);
	EXPECT_EQ(View().Zoom(), 1.21000003814697265625f);
	EXPECT_EQ(View().ScaledBitmap(), nullptr);

	FrameBuffer frame;
	window->ComposeFrame(frame);
	ASSERT_EQ(frame.width, 801);
	ASSERT_EQ(frame.height, 601);
	for (int32 y = 0; y < frame.height; y++)
		for (int32 x = 0; x < frame.width; x++)
			ASSERT_EQ(std::memcmp(frame.Pixel(x, y), "\xdc\xdc\xdc\xff", 4), 0) << x << "," << y;
}

TEST_F(TestWindowTest, DrawsScaledCopyAtTopLeftOnBackground)
{
	window->SetBitmap(NewSource(BRect(0, 0, 9, 6)));
	Press(*window, 0x3a);
	const BBitmap& scaled = *View().ScaledBitmap();
	const int32 columns = scaled.BytesPerRow() / 4;  // 11 for a span of 9.9
	const int32 rows = scaled.BitsLength() / scaled.BytesPerRow();
	ASSERT_EQ(columns, 11);
	ASSERT_EQ(rows, 8);

	FrameBuffer frame;
	window->ComposeFrame(frame);
	const auto* bits = static_cast<const uint8*>(scaled.Bits());
	for (int32 y = 0; y < 20; y++) {
		for (int32 x = 0; x < 20; x++) {
			const uint8* pixel = frame.Pixel(x, y);
			if (x < columns && y < rows) {
				const uint8* in = bits + (y * columns + x) * 4;
				ASSERT_EQ(pixel[0], in[0]) << x << "," << y;
				ASSERT_EQ(pixel[1], in[1]) << x << "," << y;
				ASSERT_EQ(pixel[2], in[2]) << x << "," << y;
			} else {
				ASSERT_EQ(std::memcmp(pixel, "\xdc\xdc\xdc\xff", 4), 0) << x << "," << y;
			}
		}
	}
}

TEST_F(TestWindowTest, ClipsCopyLargerThanView)
{
	// A 1000 x 700 source is larger than the 801 x 601 view: the frame shows its top-left.
	window->SetBitmap(NewSource(BRect(0, 0, 999, 699)));
	FrameBuffer frame;
	window->ComposeFrame(frame);
	ASSERT_EQ(frame.width, 801);
	const BBitmap& scaled = *View().ScaledBitmap();
	const auto* bits = static_cast<const uint8*>(scaled.Bits());
	for (int32 y : {0, 300, 600})
		for (int32 x : {0, 400, 800})
			EXPECT_EQ(std::memcmp(frame.Pixel(x, y), bits + (y * 1000 + x) * 4, 3), 0)
				<< x << "," << y;
}

TEST_F(TestWindowTest, NullBitmapKeepsLastCopy)
{
	int deaths = 0;
	auto* source = new CountedBitmap(BRect(0, 0, 31, 23), B_RGB32, &deaths);
	FillPattern(*source, 5);
	window->SetBitmap(source);
	Press(*window, 0x3a);
	const BBitmap* shown = View().ScaledBitmap();
	const std::unique_ptr<BBitmap> expected = EngineCopy(*source, View().Zoom());

	window->SetBitmap(nullptr);
	EXPECT_EQ(deaths, 1);
	EXPECT_EQ(View().SourceBitmap(), nullptr);
	Press(*window, 0x3a);
	Press(*window, 0x25);
	EXPECT_EQ(
		View().Zoom(), ZoomStep(ZoomStep(1.10000002384185791015625f, kZoomInStep), kZoomOutStep));
	EXPECT_EQ(View().ScaledBitmap(), shown);
	EXPECT_TRUE(SameBitmap(*View().ScaledBitmap(), *expected));
}

TEST(TestViewOwnership, ReleasesEachSourceOnce)
{
	int deaths = 0;
	auto* view = new TestView(BRect(0, 0, 800, 600), "view");
	view->SetBitmap(new CountedBitmap(BRect(0, 0, 3, 3), B_RGB32, &deaths));
	view->SetBitmap(new CountedBitmap(BRect(0, 0, 4, 4), B_RGB32, &deaths));
	EXPECT_EQ(deaths, 1);
	view->SetZoom(2.0f);
	EXPECT_EQ(deaths, 1);
	delete view;
	EXPECT_EQ(deaths, 2);

	// A window destroys its view, and the view its bitmaps.
	auto* window = new TestWindow(kFrame, "TolvexResizer Demo");
	window->SetBitmap(new CountedBitmap(BRect(0, 0, 3, 3), B_RGB32, &deaths));
	window->Quit();
	EXPECT_EQ(deaths, 3);
}

TEST(TestViewZoom, SameFactorStillBuildsNewCopy)
{
	TestView view(BRect(0, 0, 800, 600), "view");
	view.SetBitmap(NewSource(BRect(0, 0, 15, 15)));
	const BBitmap* first = view.ScaledBitmap();
	view.SetZoom(1.0f);
	// Both copies are alive while the new one is stored, so the new one is elsewhere.
	EXPECT_NE(view.ScaledBitmap(), first);
	EXPECT_TRUE(view.ScaledBitmap()->Bounds() == BRect(0, 0, 15, 15));
}

TEST(TestViewZoom, OnePixelSourceStaysOnePixel)
{
	TestView view(BRect(0, 0, 800, 600), "view");
	view.SetBitmap(NewSource(BRect(0, 0, 0, 0)));
	for (float factor : {1.0f, 0.5f, 1.1f, 40.0f, 1e-6f}) {
		view.SetZoom(factor);
		ASSERT_NE(view.ScaledBitmap(), nullptr);
		EXPECT_TRUE(view.ScaledBitmap()->Bounds() == BRect(0, 0, 0, 0)) << factor;
	}
}

TEST(TestViewZoom, PaletteSourceShowsAtEveryFactor)
{
	screen_palette::Reset();
	auto* source = new BBitmap(BRect(0, 0, 19, 14), B_CMAP8);
	auto* indices = static_cast<uint8*>(source->Bits());
	for (int32 i = 0; i < source->BitsLength(); i++)
		indices[i] = static_cast<uint8>((i * 7) % 215);
	TestView view(BRect(0, 0, 800, 600), "view");
	view.SetBitmap(source);
	for (float factor : {1.0f, 0.9f, 0.5f, 1.1f, 3.0f}) {
		view.SetZoom(factor);
		ASSERT_NE(view.ScaledBitmap(), nullptr) << factor;
		EXPECT_TRUE(view.ScaledBitmap()->Bounds() == ZoomedBounds(source->Bounds(), factor));
		EXPECT_TRUE(SameBitmap(*view.ScaledBitmap(), *EngineCopy(*source, factor))) << factor;
		// Through the palette: opaque colours, not the raw indices or a blank copy.
		const auto* bytes = static_cast<const uint8*>(view.ScaledBitmap()->Bits());
		EXPECT_EQ(bytes[3], 255) << factor;
	}
}

TEST(TestViewZoom, RefusedStepKeepsFactorOfShownCopy)
{
	TestWindow window(kFrame, "TolvexResizer Demo");
	window.SetBitmap(NewSource(BRect(0, 0, 63, 47)));
	const TestView& view = *window.View();
	const BBitmap* largest = nullptr;
	for (int press = 0; press < 300; press++) {
		Press(window, 0x3a);
		const BBitmap* scaled = view.ScaledBitmap();
		ASSERT_NE(scaled, nullptr);
		ASSERT_LE(static_cast<size_t>(scaled->BitsLength()), TestView::kMaxScaledBytes);
		// Refused or not, the factor is the one the shown copy was made at.
		ASSERT_TRUE(scaled->Bounds() == ZoomedBounds(view.SourceBitmap()->Bounds(), view.Zoom()))
			<< "press " << press << ", factor " << view.Zoom();
		largest = scaled;
	}
	// The limit came long before the last press: the copy is the last one under it (the next
	// would be 1.21 times as large).
	EXPECT_GT(static_cast<double>(largest->BitsLength()),
		static_cast<double>(TestView::kMaxScaledBytes) / 1.21);
	const float largestZoom = view.Zoom();
	EXPECT_LT(largestZoom, 200.0f);

	// One press the other way moves the picture at once.
	Press(window, 0x25);
	EXPECT_EQ(view.Zoom(), ZoomStep(largestZoom, kZoomOutStep));
	ASSERT_NE(view.ScaledBitmap(), largest);
	EXPECT_TRUE(SameBitmap(*view.ScaledBitmap(), *EngineCopy(*view.SourceBitmap(), view.Zoom())));
}

// A copy within the byte budget but past the engine's limits (a side over 2^24 pixels: a row
// of 6001 at 3000 is 18 million wide, 72 MB) is refused like one over the budget: the copy
// shown and its factor stay, rather than an unfilled copy at the new factor.
TEST(TestViewZoom, CopyPastTheEnginesLimitsKeepsTheShownOne)
{
	TestView view(BRect(0, 0, 800, 600), "view");
	view.SetBitmap(NewSource(BRect(0, 0, 6000, 0)));
	view.SetZoom(2.0f);
	const BBitmap* shown = view.ScaledBitmap();
	ASSERT_NE(shown, nullptr);
	view.SetZoom(3000.0f);
	EXPECT_EQ(view.Zoom(), 2.0f);
	EXPECT_EQ(view.ScaledBitmap(), shown);
	EXPECT_TRUE(SameBitmap(*view.ScaledBitmap(), *EngineCopy(*view.SourceBitmap(), 2.0f)));
}

// A step whose pass cannot have its memory keeps the copy shown and its factor too.
TEST(TestViewZoom, EngineOutOfMemoryKeepsTheShownOne)
{
	TestView view(BRect(0, 0, 800, 600), "view");
	view.SetBitmap(NewSource(BRect(0, 0, 63, 47)));
	view.SetZoom(2.0f);
	const BBitmap* shown = view.ScaledBitmap();
	ASSERT_NE(shown, nullptr);
	for (const float zoom : {3.0f, 0.5f}) {
		tolvex::SetScratchFailsForTesting(true);
		view.SetZoom(zoom);
		tolvex::SetScratchFailsForTesting(false);
		EXPECT_EQ(view.Zoom(), 2.0f) << zoom;
		EXPECT_EQ(view.ScaledBitmap(), shown) << zoom;
	}
	EXPECT_TRUE(SameBitmap(*view.ScaledBitmap(), *EngineCopy(*view.SourceBitmap(), 2.0f)));
}

// An address-space limit makes the enlarged copy's allocation fail while a smaller one still
// fits. Sanitizers reserve far more address space than any limit here would allow.
#if defined(__SANITIZE_ADDRESS__)
#define TOLVEX_ADDRESS_LIMIT_WORKS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TOLVEX_ADDRESS_LIMIT_WORKS 0
#endif
#endif
#ifndef TOLVEX_ADDRESS_LIMIT_WORKS
#define TOLVEX_ADDRESS_LIMIT_WORKS 1
#endif

#if TOLVEX_ADDRESS_LIMIT_WORKS
// Bytes of address space this process uses now.
size_t AddressSpaceInUse()
{
	std::ifstream status("/proc/self/status");
	std::string line;
	while (std::getline(status, line))
		if (line.starts_with("VmSize:"))
			return static_cast<size_t>(std::stoull(line.substr(7))) * 1024;
	return 0;
}

// The exit status says what went wrong: 0 when the view behaved.
int FailedAllocationThenZoomOut()
{
	// One thread: no new thread stacks need address space once the limit is set.
	SetScalingThreads(1);
	TestWindow window(kFrame, "TolvexResizer Demo");
	// 4000 x 3000: the copy at 1.0 is 48 MB, at 1.1 58 MB, at 0.9 39 MB.
	window.SetBitmap(NewSource(BRect(0, 0, 3999, 2999)));
	const TestView& view = *window.View();
	const BBitmap* shown = view.ScaledBitmap();
	const size_t limit = AddressSpaceInUse() + (size_t{48} << 20);
	const rlimit addressSpace{limit, limit};
	if (shown == nullptr || limit < (size_t{100} << 20) || setrlimit(RLIMIT_AS, &addressSpace) != 0)
		return 10;
	Press(window, 0x3a);
	if (view.ScaledBitmap() != shown)
		return 11;  // the 58 MB block was had after all: the limit did not bite
	if (view.Zoom() != 1.0f)
		return 12;
	Press(window, 0x25);
	if (view.ScaledBitmap() == shown)
		return 13;
	if (view.Zoom() != ZoomStep(1.0f, kZoomOutStep))
		return 14;
	if (!(view.ScaledBitmap()->Bounds()
			== ZoomedBounds(view.SourceBitmap()->Bounds(), view.Zoom())))
		return 15;
	return 0;
}

TEST(TestViewZoomDeathTest, FailedAllocationKeepsFactorOfShownCopy)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT(std::_Exit(FailedAllocationThenZoomOut()), testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
