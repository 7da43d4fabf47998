// Message codes that the application layer sends and understands.
#ifndef _APP_DEFS_H
#define _APP_DEFS_H

#include <SupportDefs.h>

enum : uint32 {
	// Asks a looper (a window or the application) to quit; it quits if QuitRequested() agrees.
	B_QUIT_REQUESTED = 0x5f515251,  // "_QRQ"
	// A key went down or repeated: "key" (int32) holds the key code.
	B_KEY_DOWN = 0x5f4b5944,  // "_KYD"
	// A key went up: "key" (int32) holds the key code.
	B_KEY_UP = 0x544b5550,  // "TKUP"
	// The window's content area changed size: "width" and "height" (int32) in pixels.
	B_WINDOW_RESIZED = 0x54575253,  // "TWRS"
	// The window moved: "x" and "y" (int32), its content area's top-left on screen.
	B_WINDOW_MOVED = 0x54574d56,  // "TWMV"
};

#endif
