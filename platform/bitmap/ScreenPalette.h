// The hook through which tests and embedders choose the main screen's palette and its
// transparent index. Both are read by BScreen::ColorMap() and B_TRANSPARENT_8_BIT when asked,
// so a change takes effect on the next call that reads them. Not safe to call while another
// thread is reading the palette.
#ifndef _SCREEN_PALETTE_H
#define _SCREEN_PALETTE_H

#include "GraphicsDefs.h"

namespace screen_palette {

// Replaces the main screen's 256 colours.
void SetColors(const rgb_color (&colors)[256]);
// Makes BScreen::ColorMap() return null, as on a screen without a palette.
void Remove();
// Sets the palette index that B_TRANSPARENT_8_BIT reads.
void SetTransparentIndex(uint8 index);
// Back to the built-in palette and transparent index.
void Reset();

// The built-in palette: a 6 x 6 x 6 colour cube in entries 0 to 215 (red slowest), a ramp of
// 39 greys from black to white in 216 to 254, and the transparent entry 255.
const color_map& Default();
inline constexpr uint8 kDefaultTransparentIndex = 255;

}  // namespace screen_palette

#endif
