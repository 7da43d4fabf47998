// A window: a frame on screen, a title, the views it holds and a message thread of its own.
#ifndef _WINDOW_H
#define _WINDOW_H

#include <InterfaceDefs.h>
#include <Looper.h>
#include <Rect.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

struct FrameBuffer;
class BView;

enum window_look : uint32 {
	B_TITLED_WINDOW_LOOK = 1,
};

enum window_feel : uint32 {
	B_NORMAL_WINDOW_FEEL = 0,
};

class BWindow : public BLooper {
  public:
	// Builds the window hidden. `frame` is its content area in screen coordinates, edges
	// inclusive: (100, 100, 900, 700) is 801 x 601 pixels at (100, 100). Every window can be
	// moved, resized and closed; `flags` and `workspace` are accepted and otherwise unused.
	BWindow(BRect frame, const char* title, window_look look, window_feel feel, uint32 flags,
		uint32 workspace = B_CURRENT_WORKSPACE);
	// Destroys the attached views.
	~BWindow() override;

	// Puts the window on screen (through the running application), starts its message
	// thread and draws it. Only the first call does anything.
	void Show();
	bool IsHidden() const { return fId == 0; }

	// On the window's thread: ends the loop after this message, then the window destroys
	// itself. From another thread: asks the window's thread to do so. On a hidden window:
	// destroys it at once.
	void Quit() override;

	// Sends B_QUIT_REQUESTED to QuitRequested() and the window's internal messages to their
	// handling; every other message goes to MessageReceived().
	void DispatchMessage(BMessage* message, BHandler* handler) override;
	// Handles B_WINDOW_RESIZED and B_WINDOW_MOVED, and hands B_KEY_DOWN and B_KEY_UP to the
	// focus view, if any; other messages go to the base.
	void MessageReceived(BMessage* message) override;

	// Called after the content area changed size, with its new Bounds() width and height.
	virtual void FrameResized(float newWidth, float newHeight);

	// True from the moment a request to close or quit is queued (a close button, the
	// application ending) until it is refused: work under way on the window's thread reads it
	// to give up early, since the window is about to go. Safe from any thread.
	const std::atomic<bool>& QuitPending() const { return fQuitPending; }

	// The content area in screen coordinates.
	BRect Frame() const { return fFrame; }
	// The content area in the window's own coordinates: (0, 0, 800, 600) for the frame above.
	BRect Bounds() const;
	const char* Title() const { return fTitle.c_str(); }
	window_look Look() const { return fLook; }
	window_feel Feel() const { return fFeel; }
	uint32 Flags() const { return fFlags; }
	uint32 Workspaces() const { return fWorkspace; }

	// Attaches `view` before `sibling`, or after every child when `sibling` is null. The
	// window owns its views from then on.
	void AddChild(BView* view, BView* sibling = nullptr);
	int32 CountChildren() const { return static_cast<int32>(fChildren.size()); }
	BView* ChildAt(int32 index) const;
	BView* CurrentFocus() const { return fFocus; }

	// Composes the whole content area as the window's thread does for every redraw: the
	// window's white, then each view in order, its view colour and its Draw(). The frame's
	// `beyond` is the colour of the view that would grow into a larger window, or white.
	void ComposeFrame(FrameBuffer& frame);

  protected:
	// The window's thread takes its messages in this order: requests to quit first, so that a
	// close never waits behind queued input; then changes of size and place; then a pending
	// redraw, so that what one message changed is on screen before the next input message is
	// handled; then everything else (keys, the application's own messages) in the order sent.
	int32 QueueRank(uint32 code) const override;
	// Sets QuitPending() for a request to close or quit.
	void MessageQueued(const BMessage& message) override;

  private:
	friend class BView;

	// Asks for one redraw; several requests before it runs give one redraw.
	void RequestUpdate();
	void Update();
	void Resize(int32 width, int32 height);
	void RunLoop();
	bool OnOwnThread() const { return fOwnThread.load() == std::this_thread::get_id(); }

	BRect fFrame;
	std::string fTitle;
	window_look fLook;
	window_feel fFeel;
	uint32 fFlags;
	uint32 fWorkspace;
	std::vector<BView*> fChildren;
	BView* fFocus = nullptr;
	// 0 while hidden, then the id the layer knows the window by.
	int32 fId = 0;
	std::atomic<bool> fUpdatePending{false};
	std::atomic<bool> fQuitPending{false};
	std::atomic<std::thread::id> fOwnThread{};
};

#endif
