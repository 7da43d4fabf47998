// Workspace, key and mouse names shared by windows, views and the display.
#ifndef _INTERFACE_DEFS_H
#define _INTERFACE_DEFS_H

#include <SupportDefs.h>

// The workspace a window opens on: the one the user is looking at.
inline constexpr uint32 B_CURRENT_WORKSPACE = 0;

// Key codes ("key" of a key message) name physical keys, whatever the keyboard layout. Only
// the low 8 bits identify a key; no key other than these two has their low 8 bits.
inline constexpr int32 B_KEYPAD_PLUS_KEY = 0x3a;
inline constexpr int32 B_KEYPAD_MINUS_KEY = 0x25;

// What a key types ("byte" of a key-down message, absent for keys that type nothing): the
// character of the layout's key without Shift ('=' for Shift and '=', 'q' for Shift and q),
// Tab, Return and Delete as their ASCII codes, or one of these codes.
enum : int32 {
	B_BACKSPACE = 0x08,
	B_PAGE_UP = 0x0b,
	B_PAGE_DOWN = 0x0c,
	B_ESCAPE = 0x1b,
	B_LEFT_ARROW = 0x1c,
	B_RIGHT_ARROW = 0x1d,
	B_UP_ARROW = 0x1e,
	B_DOWN_ARROW = 0x1f,
	B_SPACE = 0x20,
};

// The modifier keys held ("modifiers" of key and mouse messages), one bit each.
enum : uint32 {
	B_SHIFT_KEY = 0x01,
	B_CONTROL_KEY = 0x04,
};

// Mouse buttons held ("buttons" of mouse messages), one bit each.
enum : uint32 {
	B_PRIMARY_MOUSE_BUTTON = 0x01,
	B_SECONDARY_MOUSE_BUTTON = 0x02,
	B_TERTIARY_MOUSE_BUTTON = 0x04,
};

#endif
