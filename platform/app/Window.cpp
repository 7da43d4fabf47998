// A window's views, its message thread, its geometry and its redraws.
#include <Window.h>

#include <AppDefs.h>
#include <Application.h>
#include <FrameBuffer.h>
#include <View.h>

#include "internal_messages.h"
#include "pixel_grid.h"
#include "window_registry.h"

#include <algorithm>

using namespace tolvex::app;

namespace {

// The longest side a composed frame may have, whatever the bounds say.
constexpr int32 kMaxFrameSide = 1000000;

// An inclusive span of 800 gives 801 pixels; from 999999 upward the result stays at 1000000, which
// bounds the buffer ComposeFrame() asks for.
int32 FrameSide(float span)
{
	return std::min(PixelsAcross(span), kMaxFrameSide);
}

}  // namespace

BWindow::BWindow(BRect frame, const char* title, window_look look, window_feel feel, uint32 flags,
	uint32 workspace)
	: fFrame(frame), fTitle(title != nullptr ? title : ""), fLook(look), fFeel(feel), fFlags(flags),
	  fWorkspace(workspace)
{
	registry::Track(this);
}

BWindow::~BWindow()
{
	registry::Untrack(this);
	// Views are freed with delete, so each one passed to AddChild() must have been made with new.
	for (BView* view : fChildren)
		delete view;
}

BRect BWindow::Bounds() const
{
	return BRect(0, 0, fFrame.Width(), fFrame.Height());
}

void BWindow::AddChild(BView* view, BView* sibling)
{
	// A view that already has a window is refused: in two child lists it would be deleted twice.
	if (view == nullptr || view->Window() != nullptr)
		return;
	// A sibling that is not a child of this window leaves the place at the end, so the view is
	// appended as for null.
	auto place = std::find(fChildren.begin(), fChildren.end(), sibling);
	if (sibling == nullptr)
		place = fChildren.end();
	fChildren.insert(place, view);
	view->AttachedTo(this);
	RequestUpdate();
}

BView* BWindow::ChildAt(int32 index) const
{
	if (index < 0 || index >= CountChildren())
		return nullptr;
	return fChildren[static_cast<size_t>(index)];
}

void BWindow::Show()
{
	if (fId != 0 || be_app == nullptr)
		return;
	// The id comes first: the open request carries it, and Update() and RunLoop() rely on it once
	// the thread runs.
	fId = registry::AddShown(this, fFrame, fTitle);
	BMessage open(kOpenWindowMessage);
	open.AddInt32("id", fId);
	be_app->PostMessage(&open);
	RequestUpdate();
	// The update above is already queued, so the first thing the thread does is draw.
	registry::StartThread([this] { RunLoop(); });
}

void BWindow::RunLoop()
{
	// Quit() compares against this to choose between ending the loop directly and posting a
	// message.
	fOwnThread = std::this_thread::get_id();
	SetThread(fId + 1);
	BMessage message;
	while (NextMessage(message, -1))
		DispatchMessage(&message, this);

	const int32 id = fId;
	registry::RemoveShown(id);
	if (be_app != nullptr) {
		BMessage gone(kWindowGoneMessage);
		gone.AddInt32("id", id);
		be_app->PostMessage(&gone);
	}
	// Nothing may touch the window after this, so a shown window must be made with new, and
	// pointers to it die with its loop.
	delete this;
}

void BWindow::Quit()
{
	if (fId == 0) {
		delete this;
		return;
	}
	if (OnOwnThread())
		BLooper::Quit();
	else
		PostMessage(kQuitNowMessage);
}

void BWindow::DispatchMessage(BMessage* message, BHandler* handler)
{
	switch (message->what) {
		case kUpdateMessage:
			// Cleared before drawing, so that a request made while Update() runs queues another
			// redraw instead of being lost.
			fUpdatePending = false;
			Update();
			return;
		case kQuitNowMessage:
			BLooper::Quit();
			return;
		case B_QUIT_REQUESTED:
			if (QuitRequested())
				BLooper::Quit();
			else
				fQuitPending = false;
			return;
		default:
			(handler != nullptr ? handler : this)->MessageReceived(message);
	}
}

// Lower ranks go first: a key, an update and a resize queued in that order are handled as resize,
// update, key.
int32 BWindow::QueueRank(uint32 code) const
{
	switch (code) {
		case B_QUIT_REQUESTED:
		case kQuitNowMessage:
			return 0;
		case B_WINDOW_RESIZED:
		case B_WINDOW_MOVED:
			return 1;
		case kUpdateMessage:
			return 2;
		default:
			return 3;
	}
}

void BWindow::MessageQueued(const BMessage& message)
{
	if (message.what == B_QUIT_REQUESTED || message.what == kQuitNowMessage)
		fQuitPending = true;
}

void BWindow::MessageReceived(BMessage* message)
{
	switch (message->what) {
		case B_WINDOW_RESIZED:
			Resize(message->FindInt32("width"), message->FindInt32("height"));
			return;
		case B_WINDOW_MOVED: {
			const float x = static_cast<float>(message->FindInt32("x"));
			const float y = static_cast<float>(message->FindInt32("y"));
			// Only the position changes, so no redraw is needed: (100, 100, 900, 700) moved to
			// (50, 20) becomes (50, 20, 850, 620).
			fFrame = BRect(x, y, x + fFrame.Width(), y + fFrame.Height());
			return;
		}
		case B_KEY_DOWN:
		case B_KEY_UP:
			if (fFocus != nullptr)
				fFocus->MessageReceived(message);
			return;
		default:
			BLooper::MessageReceived(message);
	}
}

void BWindow::FrameResized(float, float) {}

void BWindow::Resize(int32 width, int32 height)
{
	if (width <= 0 || height <= 0)
		return;
	const BRect before = Bounds();
	// Edges are inclusive, hence the minus one: 801 pixels from left 100 end at right 900.
	fFrame.right = fFrame.left + static_cast<float>(width - 1);
	fFrame.bottom = fFrame.top + static_cast<float>(height - 1);
	const BRect after = Bounds();
	const float dx = after.right - before.right;
	const float dy = after.bottom - before.bottom;
	if (dx == 0.0f && dy == 0.0f)
		return;
	// The views are adjusted before the hook runs, so FrameResized() finds them already told of
	// the new size.
	for (BView* view : fChildren)
		view->ParentResized(dx, dy);
	FrameResized(after.Width(), after.Height());
	RequestUpdate();
}

void BWindow::RequestUpdate()
{
	// Only the caller that turns the flag from false to true posts, so requests from several
	// threads still queue one message.
	if (!fUpdatePending.exchange(true))
		PostMessage(kUpdateMessage);
}

void BWindow::ComposeFrame(FrameBuffer& frame)
{
	const BRect bounds = Bounds();
	frame.Resize(FrameSide(bounds.Width()), FrameSide(bounds.Height()));
	std::fill(frame.bytes.begin(), frame.bytes.end(), uint8{255});
	for (BView* view : fChildren)
		view->DrawInto(frame);
	// Past the edges lies what a grown window gets first: the window's white, unless a view
	// that keeps to all four edges and reaches the right and bottom ones grows into it.
	rgb_color beyond{255, 255, 255, 255};
	// When several views qualify, the last one wins, which is also the one drawn on top.
	for (const BView* view : fChildren) {
		const BRect area = view->Frame();
		if (view->ResizingMode() == B_FOLLOW_ALL_SIDES && area.right >= bounds.right
			&& area.bottom >= bounds.bottom)
			beyond = view->ViewColor();
	}
	frame.beyond[0] = beyond.blue;
	frame.beyond[1] = beyond.green;
	frame.beyond[2] = beyond.red;
	frame.beyond[3] = 255;
}

void BWindow::Update()
{
	if (fId == 0)
		return;
	FrameBuffer frame;
	ComposeFrame(frame);
	registry::HandOver(fId, frame);
}
