// A window's content as pixels: what a redraw composes and what the display shows unscaled.
#ifndef _FRAME_BUFFER_H
#define _FRAME_BUFFER_H

#include <SupportDefs.h>

#include <cstddef>
#include <vector>

// Rows of `width` pixels, top to bottom, 4 bytes a pixel in the order blue, green, red,
// alpha; alpha is always 255.
struct FrameBuffer {
	int32 width = 0;
	int32 height = 0;
	std::vector<uint8> bytes;
	// Blue, green, red, alpha of what lies past the right and bottom edges: a window that has
	// grown since the frame was composed shows this there until a frame of its new size comes.
	uint8 beyond[4] = {255, 255, 255, 255};

	// Sets the size; the pixels are left as they are and must all be drawn.
	void Resize(int32 newWidth, int32 newHeight)
	{
		width = newWidth > 0 ? newWidth : 0;
		height = newHeight > 0 ? newHeight : 0;
		bytes.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
	}
	uint8* Pixel(int32 x, int32 y)
	{
		return bytes.data()
			   + (static_cast<std::size_t>(y) * static_cast<std::size_t>(width)
					 + static_cast<std::size_t>(x))
					 * 4;
	}
	const uint8* Pixel(int32 x, int32 y) const
	{
		return bytes.data()
			   + (static_cast<std::size_t>(y) * static_cast<std::size_t>(width)
					 + static_cast<std::size_t>(x))
					 * 4;
	}
};

#endif
