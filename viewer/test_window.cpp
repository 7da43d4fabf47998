// Key presses become zoom steps; each step builds a fresh scaled copy with the engine.
#include "test_window.h"

#include "zoom_rule.h"

#include <AppDefs.h>
#include <Application.h>
#include <InterfaceDefs.h>
#include <tolvex_resizer.h>

#include <cmath>

namespace {

constexpr rgb_color kBackground = {220, 220, 220, 255};

// The block a bitmap with these bounds would need, or infinity when it has no finite size:
// rows of ceil(w + 1) pixels, ceil(h + 1) rows, 4 bytes a pixel.
double BlockBytes(BRect bounds)
{
	const double columns = std::ceil(static_cast<double>(bounds.right - bounds.left + 1.0f));
	const double rows = std::ceil(static_cast<double>(bounds.bottom - bounds.top + 1.0f));
	if (!std::isfinite(columns) || !std::isfinite(rows))
		return INFINITY;
	return columns * rows * 4.0;
}

}  // namespace

TestView::TestView(BRect frame, const char* name)
	: BView(frame, name, B_FOLLOW_ALL_SIDES, B_WILL_DRAW | B_DRAW_ON_CHILDREN),
	  fSourceBitmap(nullptr), fScaledBitmap(nullptr), fZoom(1.0f)
{
	SetViewColor(kBackground);
}

TestView::~TestView()
{
	delete fSourceBitmap;
	delete fScaledBitmap;
}

void TestView::SetBitmap(BBitmap* bitmap)
{
	BBitmap* previous = fSourceBitmap;
	fSourceBitmap = bitmap;
	delete previous;
	RescaleBitmap();
}

void TestView::SetZoom(float zoom)
{
	const float shownZoom = fZoom;
	const BBitmap* shown = fScaledBitmap;
	fZoom = zoom;
	RescaleBitmap();
	// A rescale that succeeds always stores a new bitmap (the old one is alive while it is
	// made), so the same one means the step was refused.
	if (fSourceBitmap != nullptr && fScaledBitmap == shown)
		fZoom = shownZoom;
	Invalidate();
}

void TestView::RescaleBitmap()
{
	if (fSourceBitmap == nullptr)
		return;
	const BRect bounds = ZoomedBounds(fSourceBitmap->Bounds(), fZoom);
	// Checked before allocating, so that a runaway factor never claims the memory at all.
	if (!(BlockBytes(bounds) <= static_cast<double>(kMaxScaledBytes)))
		return;
	BBitmap* scaled = new BBitmap(bounds, B_RGB32, false, false);
	if (scaled->Bits() == nullptr) {
		delete scaled;
		return;
	}
	ResizeBitmap(fSourceBitmap, scaled);
	BBitmap* previous = fScaledBitmap;
	fScaledBitmap = scaled;
	delete previous;
}

void TestView::Draw(BRect)
{
	if (fScaledBitmap != nullptr)
		DrawBitmap(fScaledBitmap);
}

TestWindow::TestWindow(BRect frame, const char* title)
	: BWindow(frame, title, B_TITLED_WINDOW_LOOK, B_NORMAL_WINDOW_FEEL, 0, B_CURRENT_WORKSPACE),
	  fView(nullptr)
{
	_InitWindow();
}

TestWindow::~TestWindow() = default;

void TestWindow::_InitWindow()
{
	fView = new TestView(Bounds(), "view");
	AddChild(fView, nullptr);
}

void TestWindow::SetBitmap(BBitmap* bitmap)
{
	fView->SetBitmap(bitmap);
}

void TestWindow::MessageReceived(BMessage* message)
{
	if (message->what != B_KEY_DOWN) {
		BWindow::MessageReceived(message);
		return;
	}
	const int32 key = message->FindInt32("key", 0) & 0xff;
	double step;
	if (key == B_KEYPAD_PLUS_KEY)
		step = kZoomInStep;
	else if (key == B_KEYPAD_MINUS_KEY)
		step = kZoomOutStep;
	else
		return;
	fView->SetZoom(ZoomStep(fView->Zoom(), step));
}

bool TestWindow::QuitRequested()
{
	if (be_app != nullptr)
		be_app->PostMessage(B_QUIT_REQUESTED);
	return true;
}
