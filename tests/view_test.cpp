// The application layer's drawing and messages without a display: a window composes its views
// into a frame, views draw bitmaps clipped at their origin, messages keep their fields.
#include <AppDefs.h>
#include <FrameBuffer.h>
#include <Message.h>
#include <ScreenPalette.h>
#include <View.h>
#include <Window.h>

#include "internal_messages.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using Bgr = std::array<uint8, 3>;

// Returns the first three bytes of a pixel, which these tests read as blue, green and red. The
// fourth byte is dropped, so a test that cares about it has to read the frame itself.
Bgr At(const FrameBuffer& frame, int32 x, int32 y)
{
	const uint8* pixel = frame.Pixel(x, y);
	return {pixel[0], pixel[1], pixel[2]};
}

// A view that draws one given bitmap.
class BitmapView : public BView {
  public:
	// Only the pointer is stored, so the bitmap must still exist whenever the window composes a
	// frame.
	BitmapView(BRect frame, const BBitmap* bitmap)
		: BView(frame, "bitmap", B_FOLLOW_NONE, B_WILL_DRAW), fBitmap(bitmap)
	{
		// Given as red, green, blue, so it reads back from a frame as Bgr{30, 20, 10}.
		SetViewColor(10, 20, 30);
	}
	// The update rectangle is ignored: the whole bitmap is drawn at the view's origin on each
	// call, and the clipping is left to the drawing code under test.
	void Draw(BRect) override { DrawBitmap(fBitmap); }

  private:
	const BBitmap* fBitmap;
};

// GoogleTest builds a new fixture for each test, so no views carry over. BRect edges are
// inclusive, which makes the 0..9 by 0..5 window 10 x 6 pixels.
class WindowDrawing : public testing::Test {
  protected:
	WindowDrawing()
		: window(std::make_unique<BWindow>(
			BRect(0, 0, 9, 5), "drawing", B_TITLED_WINDOW_LOOK, B_NORMAL_WINDOW_FEEL, 0))
	{
	}
	std::unique_ptr<BWindow> window;
};

TEST_F(WindowDrawing, ViewAtOffsetDrawsClippedBitmapOverItsColour)
{
	// A 4 x 3 bitmap in a 3 x 2 view at (5, 2): one column and one row are cut off.
	BBitmap bitmap(BRect(0, 0, 3, 2), B_RGB32);
	auto* bytes = static_cast<uint8*>(bitmap.Bits());
	// Pixel i sits at row i / 4, column i % 4, with rows packed at 16 bytes. The channels start at
	// 0, 100 and 200, so swapped channels or a shifted row give a value that no longer matches.
	for (int32 i = 0; i < 12; i++) {
		bytes[i * 4 + 0] = static_cast<uint8>(i);
		bytes[i * 4 + 1] = static_cast<uint8>(100 + i);
		bytes[i * 4 + 2] = static_cast<uint8>(200 + i);
		bytes[i * 4 + 3] = 0;  // alpha is not shown
	}
	window->AddChild(new BitmapView(BRect(5, 2, 7, 3), &bitmap));
	FrameBuffer frame;
	window->ComposeFrame(frame);
	ASSERT_EQ(frame.width, 10);
	ASSERT_EQ(frame.height, 6);
	for (int32 y = 0; y < 6; y++) {
		for (int32 x = 0; x < 10; x++) {
			const bool inView = x >= 5 && x <= 7 && y >= 2 && y <= 3;
			// Goes from window pixel to bitmap pixel, stepping by the bitmap's width of 4 and not
			// the view's 3. Window pixel (6, 3) gives 1 * 4 + 1 = 5, so {5, 105, 205} is expected.
			// Outside the view the result is meaningless and goes unused.
			const int32 i = (y - 2) * 4 + (x - 5);
			const Bgr expected = inView ? Bgr{static_cast<uint8>(i), static_cast<uint8>(100 + i),
									 static_cast<uint8>(200 + i)}
										: Bgr{255, 255, 255};
			EXPECT_EQ(At(frame, x, y), expected) << x << "," << y;
			// The frame must be opaque everywhere, even where the bitmap's own fourth byte is 0.
			EXPECT_EQ(frame.Pixel(x, y)[3], 255);
		}
	}
}

// A view that draws one given bitmap with its top-left at a given point.
class PlacedBitmapView : public BView {
  public:
	PlacedBitmapView(BRect frame, const BBitmap* bitmap, BPoint where)
		: BView(frame, "placed", B_FOLLOW_NONE, B_WILL_DRAW), fBitmap(bitmap), fWhere(where)
	{
		SetViewColor(10, 20, 30);
	}
	// The point is in the view's coordinates, so it may be negative or lie past the view's edges.
	void Draw(BRect) override { DrawBitmap(fBitmap, fWhere); }

  private:
	const BBitmap* fBitmap;
	BPoint fWhere;
};

TEST_F(WindowDrawing, BitmapPlacedAnywhereShowsOnlyWhereItMeetsTheView)
{
	// A 4 x 3 bitmap whose pixel i has blue byte i, in a 3 x 2 view at (5, 2).
	BBitmap bitmap(BRect(0, 0, 3, 2), B_RGB32);
	auto* bytes = static_cast<uint8*>(bitmap.Bits());
	for (int32 i = 0; i < 12; i++) {
		bytes[i * 4 + 0] = static_cast<uint8>(100 + i);
		bytes[i * 4 + 1] = 0;
		bytes[i * 4 + 2] = 0;
	}
	// At (-3, -2) only the bitmap's last pixel is left in the view, and at (2, 1) only its first.
	// At (-4, 0) and (3, 0) it misses the view by exactly one column. The last case has
	// coordinates beyond the int32 range; its expected position only needs to be far outside the
	// view.
	const struct {
		BPoint where;
		int32 x, y;  // the pixel where the bitmap's top-left lands, in view pixels
	} cases[] = {{BPoint(0, 0), 0, 0}, {BPoint(-1, -1), -1, -1}, {BPoint(2, 1), 2, 1},
		{BPoint(-3, -2), -3, -2}, {BPoint(-4, 0), -4, 0}, {BPoint(3, 0), 3, 0},
		// Halves round up: -0.5 is pixel 0, -0.6 pixel -1.
		{BPoint(-0.5f, -0.6f), 0, -1}, {BPoint(-3e9f, 3e9f), -1000000000, 1000000000}};
	for (const auto& c : cases) {
		// Each case gets its own window, so a view from an earlier case cannot show through or
		// cover this one.
		auto placed = std::make_unique<BWindow>(
			BRect(0, 0, 9, 5), "drawing", B_TITLED_WINDOW_LOOK, B_NORMAL_WINDOW_FEEL, 0);
		placed->AddChild(new PlacedBitmapView(BRect(5, 2, 7, 3), &bitmap, c.where));
		FrameBuffer frame;
		placed->ComposeFrame(frame);
		for (int32 y = 0; y < 6; y++) {
			for (int32 x = 0; x < 10; x++) {
				const bool inView = x >= 5 && x <= 7 && y >= 2 && y <= 3;
				const int64 bx = int64{x} - 5 - c.x;
				const int64 by = int64{y} - 2 - c.y;
				const bool onBitmap = inView && bx >= 0 && bx < 4 && by >= 0 && by < 3;
				// Bitmap pixel, view colour or window white, in that order. With the bitmap at
				// (-1, -1), window pixel (5, 2) has bx = 1 and by = 1, so its blue is 100 + 4 + 1
				// = 105.
				const Bgr expected = onBitmap ? Bgr{static_cast<uint8>(100 + by * 4 + bx), 0, 0}
									 : inView ? Bgr{30, 20, 10}
											  : Bgr{255, 255, 255};
				EXPECT_EQ(At(frame, x, y), expected)
					<< x << "," << y << " with the bitmap at " << c.where.x << "," << c.where.y;
			}
		}
	}
}

TEST_F(WindowDrawing, PaletteBitmapShowsScreenColoursAndLeavesTransparentPixels)
{
	// The expected colours below are read from Default(), so the screen palette is reset before
	// anything is drawn.
	screen_palette::Reset();
	BBitmap bitmap(BRect(0, 0, 2, 0), B_CMAP8);
	auto* indices = static_cast<uint8*>(bitmap.Bits());
	indices[0] = 5;
	indices[1] = B_TRANSPARENT_8_BIT;
	indices[2] = 215;
	window->AddChild(new BitmapView(BRect(0, 0, 9, 5), &bitmap));
	FrameBuffer frame;
	window->ComposeFrame(frame);
	const rgb_color five = screen_palette::Default().color_list[5];
	const rgb_color last = screen_palette::Default().color_list[215];
	EXPECT_EQ(At(frame, 0, 0), (Bgr{five.blue, five.green, five.red}));
	// The transparent index leaves what was already there, which is the view's colour.
	EXPECT_EQ(At(frame, 1, 0), (Bgr{30, 20, 10}));
	EXPECT_EQ(At(frame, 2, 0), (Bgr{last.blue, last.green, last.red}));
}

TEST_F(WindowDrawing, BitmapWithoutBlockDrawsNothing)
{
	// The right edge lies left of the left edge, so there is no area to hold pixels. The null
	// Bits() is asserted first because the rest of the test depends on it.
	BBitmap missing(BRect(0, 0, -5, 3), B_RGB32);
	ASSERT_EQ(missing.Bits(), nullptr);
	window->AddChild(new BitmapView(BRect(0, 0, 9, 5), &missing));
	FrameBuffer frame;
	window->ComposeFrame(frame);
	// The view covers the whole window, so its colour must fill every pixel even though its bitmap
	// draws nothing.
	for (int32 y = 0; y < 6; y++)
		for (int32 x = 0; x < 10; x++)
			ASSERT_EQ(At(frame, x, y), (Bgr{30, 20, 10}));
}

TEST_F(WindowDrawing, ChildrenDrawInOrderAndOnlyFollowingViewsResize)
{
	auto* back = new BView(BRect(0, 0, 9, 5), "back", B_FOLLOW_ALL_SIDES, B_WILL_DRAW);
	auto* front = new BView(BRect(2, 2, 3, 3), "front", B_FOLLOW_NONE, B_WILL_DRAW);
	back->SetViewColor(1, 1, 1);
	front->SetViewColor(2, 2, 2);
	window->AddChild(front);
	window->AddChild(back, front);  // before the front one: drawn first
	ASSERT_EQ(window->ChildAt(0), back);
	FrameBuffer frame;
	window->ComposeFrame(frame);
	// Both views cover (2, 2), and the later child in the list wins, although it was added to the
	// window first.
	EXPECT_EQ(At(frame, 2, 2), (Bgr{2, 2, 2}));
	EXPECT_EQ(At(frame, 0, 0), (Bgr{1, 1, 1}));

	// Handed straight to the handler, without the queue. The fields are pixel counts while BRect
	// edges are inclusive, so 20 x 4 becomes right 19 and bottom 3.
	BMessage resized(B_WINDOW_RESIZED);
	resized.AddInt32("width", 20);
	resized.AddInt32("height", 4);
	window->MessageReceived(&resized);
	EXPECT_TRUE(back->Frame() == BRect(0, 0, 19, 3));
	EXPECT_TRUE(front->Frame() == BRect(2, 2, 3, 3));
}

TEST_F(WindowDrawing, BeyondTheEdgesIsTheColourOfTheViewThatWouldGrow)
{
	struct Case {
		const char* name;
		BRect frame;
		uint32 resizingMode;
		Bgr beyond;
	};
	// The window's last column is 9 and its last row 5. A following view gives its colour only
	// when it reaches both; starting inside the left and top edges makes no difference, while
	// stopping one pixel short leaves white.
	const Case cases[] = {
		{"FollowsAndFills", BRect(0, 0, 9, 5), B_FOLLOW_ALL_SIDES, {30, 20, 10}},
		{"FollowsFromInside", BRect(3, 2, 9, 5), B_FOLLOW_ALL_SIDES, {30, 20, 10}},
		{"StaysPut", BRect(0, 0, 9, 5), B_FOLLOW_NONE, {255, 255, 255}},
		{"FollowsShortOfTheRight", BRect(0, 0, 8, 5), B_FOLLOW_ALL_SIDES, {255, 255, 255}},
		{"FollowsShortOfTheBottom", BRect(0, 0, 9, 4), B_FOLLOW_ALL_SIDES, {255, 255, 255}},
	};
	for (const Case& c : cases) {
		BWindow drawn(BRect(0, 0, 9, 5), "drawing", B_TITLED_WINDOW_LOOK, B_NORMAL_WINDOW_FEEL, 0);
		auto* view = new BView(c.frame, c.name, c.resizingMode, B_WILL_DRAW);
		view->SetViewColor(10, 20, 30);
		drawn.AddChild(view);
		FrameBuffer frame;
		drawn.ComposeFrame(frame);
		EXPECT_EQ((Bgr{frame.beyond[0], frame.beyond[1], frame.beyond[2]}), c.beyond) << c.name;
		EXPECT_EQ(frame.beyond[3], 255) << c.name;
	}
}

// A window that is never shown, whose queue the test empties as the window's thread would.
class QueueWindow : public BWindow {
  public:
	QueueWindow()
		: BWindow(BRect(0, 0, 9, 5), "queue", B_TITLED_WINDOW_LOOK, B_NORMAL_WINDOW_FEEL, 0)
	{
	}
	// Lists the messages in the order the queue hands them out. A key press is listed by its "key"
	// field instead of its code, so that several presses can be told apart.
	std::vector<uint32> TakeAll()
	{
		std::vector<uint32> codes;
		BMessage message;
		// A timeout of 0 makes the loop end once nothing is waiting, instead of blocking.
		while (NextMessage(message, 0))
			codes.push_back(message.what == B_KEY_DOWN ? message.FindInt32("key") : message.what);
		return codes;
	}
};

TEST(WindowQueue, QuitFirstThenGeometryThenRedrawThenTheRestInOrder)
{
	constexpr uint32 kOwn = 0x4f574e31;  // "OWN1", a message of the program's own
	QueueWindow window;
	auto post = [&window](uint32 code, int32 key = 0) {
		BMessage message(code);
		if (code == B_KEY_DOWN)
			message.AddInt32("key", key);
		// A failed ASSERT leaves only this lambda, so the test itself would carry on.
		ASSERT_EQ(window.PostMessage(&message), B_OK);
	};
	post(B_KEY_DOWN, 1);
	post(B_WINDOW_MOVED);
	post(kOwn);
	post(B_KEY_DOWN, 2);
	post(B_QUIT_REQUESTED);
	post(B_KEY_UP);
	post(B_WINDOW_RESIZED);
	// Asks for a redraw after the keys were queued; a second request adds nothing.
	auto* view = new BView(BRect(0, 0, 9, 5), "view", B_FOLLOW_ALL_SIDES, B_WILL_DRAW);
	window.AddChild(view);
	view->Invalidate();
	post(B_KEY_DOWN, 3);
	// Eight posted messages plus a single redraw request.
	EXPECT_EQ(window.CountQueuedMessages(), 9);
	EXPECT_EQ(
		window.TakeAll(), (std::vector<uint32>{B_QUIT_REQUESTED, B_WINDOW_MOVED, B_WINDOW_RESIZED,
							  tolvex::app::kUpdateMessage, 1, kOwn, 2, B_KEY_UP, 3}));
}

TEST(MessageFields, EntriesByNameAndIndex)
{
	BMessage message(B_KEY_DOWN);
	message.AddInt32("key", 0x3a);
	message.AddInt32("key", 7);
	message.AddInt32("other", -1);
	// Starts at a value that is never stored, so a look-up that wrote nothing would be noticed.
	int32 value = 99;
	EXPECT_EQ(message.FindInt32("key", 1, &value), B_OK);
	EXPECT_EQ(value, 7);
	EXPECT_EQ(message.FindInt32("key", 2, &value), B_BAD_INDEX);
	EXPECT_EQ(message.FindInt32("missing", &value), B_NAME_NOT_FOUND);
	EXPECT_EQ(value, 7);  // untouched by a failed look-up
	EXPECT_EQ(message.FindInt32("key", 0), 0x3a);
	// This form has no status: a missing name reads as 0, just like a stored 0. Callers that must
	// tell them apart need the form that returns a status.
	EXPECT_EQ(message.FindInt32("missing", 0), 0);
	BMessage copy = message;
	EXPECT_EQ(copy.what, B_KEY_DOWN);
	EXPECT_EQ(copy.FindInt32("other"), -1);
}

}  // namespace
