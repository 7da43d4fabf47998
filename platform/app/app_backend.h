// What the application layer asks of the display and hears from it. The one implementation
// (sdl_backend.cpp) is the only code that talks to SDL; it translates SDL's events into our
// messages and decides nothing about what they mean.
#ifndef TOLVEX_APP_BACKEND_H
#define TOLVEX_APP_BACKEND_H

#include <FrameBuffer.h>
#include <Message.h>
#include <Rect.h>

#include <string>

namespace tolvex::app::backend {

// Receives the translated events, on the main thread.
class EventSink {
  public:
	virtual ~EventSink() = default;
	// For the window that the layer opened under `windowId`.
	virtual void ToWindow(int32 windowId, BMessage& message) = 0;
	// For the application (a quit request from the system, for instance).
	virtual void ToApplication(BMessage& message) = 0;
};

// Connects to the display. False, with a reason, when there is none or it cannot be used.
bool Start(std::string& error);
// Closes every window that is still open and disconnects.
void Stop();

// Translates every display event that has arrived and hands it to `sink`; when there was
// none, sleeps in the kernel until one arrives or Wake() is called, and tries again. Returns
// once it has handed events on, on Wake(), or when `timeoutMs` has run out (never when
// negative).
void PumpEvents(int32 timeoutMs, EventSink& sink);
// Safe from any thread: makes a waiting or the next PumpEvents return soon.
void Wake();

// Opens a resizable window whose content area is `frame` in screen coordinates (inclusive
// edges: (100, 100, 900, 700) is 801 x 601 pixels at (100, 100)).
bool OpenWindow(int32 windowId, BRect frame, const std::string& title, std::string& error);
void CloseWindow(int32 windowId);
// Takes every window off the screen at once (the program is ending).
void CloseAllWindows();
// Puts the frame on screen at the content area's top-left, one frame pixel to one screen
// pixel, clipped. The frame's pixels are taken (`frame` gets the previous ones back) and kept,
// to be shown again when the system asks for a repaint.
void Present(int32 windowId, FrameBuffer& frame);

// The layer's key code for an SDL scancode: B_KEYPAD_PLUS_KEY and B_KEYPAD_MINUS_KEY for the
// keypad's two keys; every other key gets a code whose low 8 bits are neither of these.
int32 KeyCodeForScancode(int32 scancode);
// What the key with this SDL key code types (a key-down's "byte", InterfaceDefs.h), or 0.
int32 ByteForKeycode(int32 keycode);

}  // namespace tolvex::app::backend

#endif
