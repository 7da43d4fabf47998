// Message codes that the application layer sends and understands.
#ifndef _APP_DEFS_H
#define _APP_DEFS_H

#include <SupportDefs.h>

enum : uint32 {
	// Asks a looper (a window or the application) to quit; it quits if QuitRequested() agrees.
	B_QUIT_REQUESTED = 0x5f515251,  // "_QRQ"
	// A key went down or repeated: "key" (int32) holds the key code, "modifiers" (int32) the
	// modifier keys held and "byte" (int32), when the key types something, what it types
	// (InterfaceDefs.h).
	B_KEY_DOWN = 0x5f4b5944,  // "_KYD"
	// A key went up: "key" (int32) holds the key code.
	B_KEY_UP = 0x544b5550,  // "TKUP"
	// A mouse button went down, the mouse moved over the window, a button went up: "x" and
	// "y" (int32) are the pointer's pixel in the content area, "buttons" (int32) the buttons
	// held after the change and "modifiers" (int32) the modifier keys.
	B_MOUSE_DOWN = 0x5f4d444e,   // "_MDN"
	B_MOUSE_MOVED = 0x5f4d4d56,  // "_MMV"
	B_MOUSE_UP = 0x5f4d5550,     // "_MUP"
	// The wheel turned: "delta_x" and "delta_y" (int32) in notches, positive to the right and
	// toward the user (the content further down comes into view), and "modifiers" (int32).
	B_MOUSE_WHEEL_CHANGED = 0x5f4d5743,  // "_MWC"
	// The window's content area changed size: "width" and "height" (int32) in pixels.
	B_WINDOW_RESIZED = 0x54575253,  // "TWRS"
	// The window moved: "x" and "y" (int32), its content area's top-left on screen.
	B_WINDOW_MOVED = 0x54574d56,  // "TWMV"
};

#endif
