// Workspace and key code names shared by windows and views.
#ifndef _INTERFACE_DEFS_H
#define _INTERFACE_DEFS_H

#include <SupportDefs.h>

// The workspace a window opens on: the one the user is looking at.
inline constexpr uint32 B_CURRENT_WORKSPACE = 0;

// Key codes name physical keys, whatever the keyboard layout. Only the low 8 bits identify a
// key; no key other than these two has their low 8 bits.
inline constexpr int32 B_KEYPAD_PLUS_KEY = 0x3a;
inline constexpr int32 B_KEYPAD_MINUS_KEY = 0x25;

#endif
