// The windows that exist, the threads of those that are shown, and the frames on their way
// from a window's thread to the main thread. Every entry point is safe from any thread and
// holds its lock only for a lookup or a swap, never while drawing or waiting.
#ifndef TOLVEX_WINDOW_REGISTRY_H
#define TOLVEX_WINDOW_REGISTRY_H

#include <FrameBuffer.h>
#include <Message.h>
#include <Rect.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

class BWindow;

namespace tolvex::app::registry {

// Every window from construction to destruction, so that the application can end them all.
void Track(BWindow* window);
void Untrack(BWindow* window);

// A window that is shown gets an id (from 1 on); messages and frames are addressed by it.
int32 AddShown(BWindow* window, BRect frame, const std::string& title);
// Ends the window's entry: no message or frame reaches it from then on.
void RemoveShown(int32 id);
// Where and under which title the window asked to open; false when it is gone.
bool WindowPlacement(int32 id, BRect& frame, std::string& title);

// Posts a copy of the message to the shown window; false when it is gone.
bool Post(int32 id, BMessage& message);
// Posts the code to every shown window.
void PostToAll(uint32 code);

// Swaps `frame` into the window's slot (the one it replaces comes back for reuse) and wakes
// the main thread.
void HandOver(int32 id, FrameBuffer& frame);
// The frames handed over since the last call, with their window ids.
std::vector<std::pair<int32, FrameBuffer>> TakeFrames();

// Starts a looper thread; JoinThreads() waits for all of them to end.
void StartThread(std::function<void()> body);
void JoinThreads();

// The windows that were never shown and still exist.
std::vector<BWindow*> HiddenWindows();

}  // namespace tolvex::app::registry

#endif
