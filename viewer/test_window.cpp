// Key presses and the mouse become zoom steps, panning and other files; each step builds a
// fresh scaled copy with the engine, and panning redraws from the copy there is.
#include "test_window.h"

#include "pixel_grid.h"
#include "zoom_rule.h"

#include <AppDefs.h>
#include <Application.h>
#include <InterfaceDefs.h>
#include <scale_image.h>
#include <tolvex_resizer.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <utility>

namespace {

constexpr rgb_color kBackground = {220, 220, 220, 255};

// Whole pixels across and down a bitmap's block.
int32 ColumnsOf(const BBitmap* bitmap)
{
	return bitmap == nullptr || bitmap->Bits() == nullptr ? 0 : bitmap->BytesPerRow() / 4;
}

int32 RowsOf(const BBitmap* bitmap)
{
	if (bitmap == nullptr || bitmap->Bits() == nullptr || bitmap->BytesPerRow() <= 0)
		return 0;
	return bitmap->BitsLength() / bitmap->BytesPerRow();
}

// What would close the window: q, Esc or Ctrl+W.
bool IsCloseKey(const BMessage& message)
{
	int32 typed = 0;
	if (message.what != B_KEY_DOWN || message.FindInt32("byte", &typed) != B_OK)
		return false;
	const auto modifiers = static_cast<uint32>(message.FindInt32("modifiers"));
	return typed == 'q' || typed == B_ESCAPE || (typed == 'w' && (modifiers & B_CONTROL_KEY) != 0);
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
	const int32 shownX = OffsetX();
	const int32 shownY = OffsetY();
	fZoom = zoom;
	RescaleBitmap();
	// A rescale that succeeds always stores a new bitmap (the old one is alive while it is
	// made), so the same one means the step was refused or abandoned.
	if (fSourceBitmap != nullptr && fScaledBitmap == shown)
		fZoom = shownZoom;
	else if (fSourceBitmap != nullptr)
		KeepCentre(shownZoom, shownX, shownY);
	Invalidate();
}

void TestView::ShowBitmap(BBitmap* bitmap)
{
	const BBitmap* shown = fScaledBitmap;
	fOffsetX = 0;
	fOffsetY = 0;
	fPanned = false;
	SetBitmap(bitmap);
	// The copy shown is of the picture before: never keep it for this one.
	if (fScaledBitmap == shown && fSourceBitmap != nullptr) {
		SetZoom(FitZoom());
		if (fScaledBitmap == shown) {
			delete fScaledBitmap;
			fScaledBitmap = nullptr;
		}
	}
	Invalidate();
}

int32 TestView::MaxOffsetX() const
{
	return std::max(ColumnsOf(fScaledBitmap) - tolvex::app::PixelsAcross(Bounds().Width()), 0);
}

int32 TestView::MaxOffsetY() const
{
	return std::max(RowsOf(fScaledBitmap) - tolvex::app::PixelsAcross(Bounds().Height()), 0);
}

int32 TestView::OffsetX() const
{
	return std::clamp(fOffsetX, 0, MaxOffsetX());
}

int32 TestView::OffsetY() const
{
	return std::clamp(fOffsetY, 0, MaxOffsetY());
}

void TestView::ScrollBy(int32 dx, int32 dy)
{
	const int32 x = OffsetX();
	const int32 y = OffsetY();
	fOffsetX = static_cast<int32>(std::clamp<int64>(int64{x} + dx, 0, MaxOffsetX()));
	fOffsetY = static_cast<int32>(std::clamp<int64>(int64{y} + dy, 0, MaxOffsetY()));
	if (fOffsetX == x && fOffsetY == y)
		return;
	fPanned = true;
	Invalidate();
}

void TestView::KeepCentre(float before, int32 x, int32 y)
{
	if (!fPanned || !(before > 0.0f) || !std::isfinite(before))
		return;
	// The centre of the view in pixels from its left and top edges.
	const double centreX = tolvex::app::PixelsAcross(Bounds().Width()) / 2.0;
	const double centreY = tolvex::app::PixelsAcross(Bounds().Height()) / 2.0;
	const double ratio = static_cast<double>(fZoom) / static_cast<double>(before);
	const auto moved = [ratio](int32 offset, double centre, int32 largest) {
		const double next = std::floor((offset + centre) * ratio - centre + 0.5);
		return static_cast<int32>(std::clamp(next, 0.0, static_cast<double>(largest)));
	};
	fOffsetX = moved(x, centreX, MaxOffsetX());
	fOffsetY = moved(y, centreY, MaxOffsetY());
}

float TestView::FitZoom() const
{
	if (fSourceBitmap == nullptr)
		return fZoom;
	const BRect source = fSourceBitmap->Bounds();
	const BRect view = Bounds();
	// The copy's span is the source's times the factor, and its extent that plus one: it
	// fits when its span is no more than the view's.
	const double spanX = static_cast<double>(source.right) - static_cast<double>(source.left);
	const double spanY = static_cast<double>(source.bottom) - static_cast<double>(source.top);
	double fit = INFINITY;
	if (spanX > 0.0)
		fit = std::min(fit, static_cast<double>(view.Width()) / spanX);
	if (spanY > 0.0)
		fit = std::min(fit, static_cast<double>(view.Height()) / spanY);
	if (!std::isfinite(fit) || !(fit > 0.0))
		return fZoom;
	// The nearest float may be a hair too large; the spans are rounded the way the copy's
	// bounds are.
	float factor = static_cast<float>(fit);
	while (factor > 0.0f) {
		const BRect bounds = ZoomedBounds(source, factor);
		if (bounds.right <= view.Width() && bounds.bottom <= view.Height())
			break;
		factor = std::nextafter(factor, 0.0f);
	}
	return factor > 0.0f ? factor : fZoom;
}

void TestView::RescaleBitmap()
{
	if (fSourceBitmap == nullptr)
		return;
	const BRect source = fSourceBitmap->Bounds();
	// The engine's plan of the copy gives its whole size, none when the factor is not positive
	// and finite or the copy is past what the engine scales. Checked before allocating, so that
	// a runaway factor never claims the memory at all. (A source's bounds run from (0, 0) over
	// whole pixels, as a decoded picture's do, so the plan's bounds are the copy's.)
	const tolvex::ScalePlan plan =
		PlanZoom(static_cast<uint32_t>(tolvex::app::PixelsAcross(source.Width())),
			static_cast<uint32_t>(tolvex::app::PixelsAcross(source.Height())), fZoom);
	if (plan.size.columns == 0
		|| uint64_t{plan.size.columns} * plan.size.rows * 4 > kMaxScaledBytes)
		return;
	BBitmap* scaled =
		new (std::nothrow) BBitmap(ZoomedBounds(source, fZoom), B_RGB32, false, false);
	if (scaled == nullptr)
		return;
	if (scaled->Bits() == nullptr) {
		delete scaled;
		return;
	}
	tolvex::ScaleControl control;
	if (Window() != nullptr)
		control.cancel = &Window()->QuitPending();
	// Cancelled by a close, refused, or out of memory: never shown, the shown copy kept.
	if (tolvex::ResizeBitmap(fSourceBitmap, scaled, control) != tolvex::ScaleResult::kDone) {
		delete scaled;
		return;
	}
	BBitmap* previous = fScaledBitmap;
	fScaledBitmap = scaled;
	delete previous;
}

void TestView::Draw(BRect)
{
	if (fScaledBitmap == nullptr)
		return;
	if (OffsetX() == 0 && OffsetY() == 0)
		DrawBitmap(fScaledBitmap);
	else
		DrawBitmap(
			fScaledBitmap, BPoint(-static_cast<float>(OffsetX()), -static_cast<float>(OffsetY())));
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

void TestWindow::SetFiles(ImageFiles files)
{
	fFiles = std::move(files);
}

void TestWindow::MessageReceived(BMessage* message)
{
	switch (message->what) {
		case B_KEY_DOWN:
			KeyDown(*message);
			return;
		case B_MOUSE_DOWN:
		case B_MOUSE_MOVED:
		case B_MOUSE_UP:
			Mouse(*message);
			return;
		case B_MOUSE_WHEEL_CHANGED:
			Wheel(*message);
			return;
		default:
			BWindow::MessageReceived(message);
	}
}

void TestWindow::StepZoom(double step)
{
	fView->SetZoom(ZoomStep(fView->Zoom(), step));
}

void TestWindow::KeyDown(const BMessage& message)
{
	// The keypad's two keys by their codes alone, whatever else the message says.
	const int32 key = message.FindInt32("key", 0) & 0xff;
	if (key == B_KEYPAD_PLUS_KEY) {
		StepZoom(kZoomInStep);
		return;
	}
	if (key == B_KEYPAD_MINUS_KEY) {
		StepZoom(kZoomOutStep);
		return;
	}
	if (IsCloseKey(message)) {
		PostMessage(B_QUIT_REQUESTED);
		return;
	}
	int32 typed = 0;
	if (message.FindInt32("byte", &typed) != B_OK)
		return;
	switch (typed) {
		case '+':
		case '=':
			StepZoom(kZoomInStep);
			return;
		case '-':
			StepZoom(kZoomOutStep);
			return;
		case '1':
		case '0':
			fView->SetZoom(1.0f);
			return;
		case 'f':
			fView->SetZoom(fView->FitZoom());
			return;
		case B_LEFT_ARROW:
			fView->ScrollBy(-kArrowStep, 0);
			return;
		case B_RIGHT_ARROW:
			fView->ScrollBy(kArrowStep, 0);
			return;
		case B_UP_ARROW:
			fView->ScrollBy(0, -kArrowStep);
			return;
		case B_DOWN_ARROW:
			fView->ScrollBy(0, kArrowStep);
			return;
		case B_SPACE:
		case B_PAGE_DOWN:
			ShowFile(1);
			return;
		case B_BACKSPACE:
		case B_PAGE_UP:
			ShowFile(-1);
			return;
		default:
			return;
	}
}

void TestWindow::Mouse(const BMessage& message)
{
	const int32 x = message.FindInt32("x");
	const int32 y = message.FindInt32("y");
	const bool held =
		(static_cast<uint32>(message.FindInt32("buttons")) & B_PRIMARY_MOUSE_BUTTON) != 0;
	if (message.what == B_MOUSE_DOWN && held && !fDragging) {
		fDragging = true;
	} else if (fDragging && held) {
		// The picture follows the pointer: dragging right shows what lies further left.
		fView->ScrollBy(fDragX - x, fDragY - y);
	} else {
		fDragging = false;
	}
	fDragX = x;
	fDragY = y;
}

void TestWindow::Wheel(const BMessage& message)
{
	const int32 dx = message.FindInt32("delta_x");
	const int32 dy = message.FindInt32("delta_y");
	const auto modifiers = static_cast<uint32>(message.FindInt32("modifiers"));
	if ((modifiers & B_CONTROL_KEY) != 0) {
		// Turned away from the user zooms in; one step for each message, however far.
		if (dy != 0)
			StepZoom(dy < 0 ? kZoomInStep : kZoomOutStep);
		return;
	}
	// With Shift held, the wheel pans across instead of down.
	const bool across = (modifiers & B_SHIFT_KEY) != 0;
	const int64 stepX = int64{across ? dy : dx} * kWheelStep;
	const int64 stepY = across ? 0 : int64{dy} * kWheelStep;
	fView->ScrollBy(static_cast<int32>(std::clamp<int64>(stepX, -(1 << 30), 1 << 30)),
		static_cast<int32>(std::clamp<int64>(stepY, -(1 << 30), 1 << 30)));
}

void TestWindow::ShowFile(int direction)
{
	BBitmap* bitmap = fFiles.Step(direction);
	if (bitmap != nullptr)
		fView->ShowBitmap(bitmap);
}

void TestWindow::MessageQueued(const BMessage& message)
{
	BWindow::MessageQueued(message);
	if (IsCloseKey(message))
		PostMessage(B_QUIT_REQUESTED);
}

bool TestWindow::QuitRequested()
{
	if (be_app != nullptr)
		be_app->PostMessage(B_QUIT_REQUESTED);
	return true;
}
