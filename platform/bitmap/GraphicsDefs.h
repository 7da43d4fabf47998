// Colour spaces, colours and the palette record of the screen.
#ifndef _GRAPHICS_DEFS_H
#define _GRAPHICS_DEFS_H

#include "SupportDefs.h"

enum color_space : uint32 {
	B_NO_COLOR_SPACE = 0x0000,
	B_CMAP8 = 0x0004,
	B_RGB32 = 0x0008,
	B_RGBA32 = 0x2008,
};

struct rgb_color {
	uint8 red;
	uint8 green;
	uint8 blue;
	uint8 alpha;
};

// A screen palette: an id, then 256 colours, entry i at byte 4 + 4 * i.
struct color_map {
	int32 id;
	rgb_color color_list[256];
};

// The palette index that stands for a fully transparent pixel. It is read at run time
// because embedders and tests may change it (see ScreenPalette.h).
extern const uint8& B_TRANSPARENT_8_BIT;

#endif
