// A view's geometry, its redraw into the window's frame and its bitmap drawing.
#include <View.h>

#include <FrameBuffer.h>
#include <Screen.h>
#include <Window.h>

#include "pixel_grid.h"

#include <algorithm>
#include <bit>
#include <cstring>

using tolvex::app::PixelAt;

namespace {

// A view draws only during DrawInto(), which fills its area of the window's frame with the view
// colour, lends that frame to Draw() and takes it back. Bitmap drawing reaches the frame through
// this loan, clips against bitmap, view and frame, then copies 32-bit pixels or looks up 8-bit
// ones in the screen's colour map. Focus and update requests go through the window and do nothing
// without one.
char* CopyName(const char* name)
{
	if (name == nullptr)
		return nullptr;
	const size_t length = std::strlen(name);
	char* copy = new char[length + 1];
	std::memcpy(copy, name, length + 1);
	return copy;
}

}  // namespace

BView::BView(BRect frame, const char* name, uint32 resizingMode, uint32 flags)
	: fFrame(frame), fName(CopyName(name)), fResizingMode(resizingMode), fFlags(flags)
{
}

BView::~BView()
{
	delete[] fName;
}

void BView::Draw(BRect) {}

void BView::FrameResized(float, float) {}

BRect BView::Bounds() const
{
	return BRect(0, 0, fFrame.Width(), fFrame.Height());
}

void BView::Invalidate()
{
	if (fWindow != nullptr)
		fWindow->RequestUpdate();
}

void BView::MakeFocus(bool focus)
{
	if (fWindow == nullptr)
		return;
	// The window holds a single focus pointer: taking it silently displaces the previous view,
	// while giving it up checks first, so a view cannot clear another's focus.
	if (focus)
		fWindow->fFocus = this;
	else if (fWindow->fFocus == this)
		fWindow->fFocus = nullptr;
}

bool BView::IsFocus() const
{
	return fWindow != nullptr && fWindow->fFocus == this;
}

void BView::ParentResized(float dx, float dy)
{
	if (fResizingMode != B_FOLLOW_ALL_SIDES || (dx == 0.0f && dy == 0.0f))
		return;
	// Only the far edges move, so the origin stays put: a right edge of 99 with dx 20 becomes 119.
	// The frame is updated before the hook runs, so an override already sees the new Bounds().
	fFrame.right += dx;
	fFrame.bottom += dy;
	FrameResized(fFrame.Width(), fFrame.Height());
}

void BView::DrawInto(FrameBuffer& frame)
{
	// All four edges are inclusive pixels, hence the -1 against the frame's size and the +1 in the
	// row length. A view wholly outside the frame skips the fill, yet Draw() is still called.
	const int32 left = std::max(PixelAt(fFrame.left), 0);
	const int32 top = std::max(PixelAt(fFrame.top), 0);
	const int32 right = std::min(PixelAt(fFrame.right), frame.width - 1);
	const int32 bottom = std::min(PixelAt(fFrame.bottom), frame.height - 1);
	if (left <= right && top <= bottom) {
		// One row in the view colour, copied to the others: a redraw runs between zoom steps.
		const uint8 colour[4] = {fViewColor.blue, fViewColor.green, fViewColor.red, 255};
		uint8* first = frame.Pixel(left, top);
		const size_t rowBytes = static_cast<size_t>(right - left + 1) * 4;
		for (size_t offset = 0; offset < rowBytes; offset += 4)
			std::memcpy(first + offset, colour, 4);
		for (int32 y = top + 1; y <= bottom; y++)
			std::memcpy(frame.Pixel(left, y), first, rowBytes);
	}
	fTarget = &frame;
	Draw(Bounds());
	fTarget = nullptr;
}

void BView::DrawBitmap(const BBitmap* bitmap)
{
	DrawBitmap(bitmap, BPoint(0.0f, 0.0f));
}

void BView::DrawBitmap(const BBitmap* bitmap, BPoint where)
{
	if (fTarget == nullptr || bitmap == nullptr || bitmap->Bits() == nullptr)
		return;
	const color_space space = bitmap->ColorSpace();
	const int32 bytesPerPixel = space == B_CMAP8                          ? 1
								: (space == B_RGB32 || space == B_RGBA32) ? 4
																		  : 0;
	const int32 rowBytes = bitmap->BytesPerRow();
	if (bytesPerPixel == 0 || rowBytes <= 0)
		return;
	// The block's own layout bounds what is read, whatever the bounds say.
	const int32 columns = rowBytes / bytesPerPixel;
	// A trailing partial row is dropped: 250 bytes at 40 a row give 6 rows.
	const int32 rows = bitmap->BitsLength() / rowBytes;

	FrameBuffer& frame = *fTarget;
	// The bitmap's top-left pixel in the frame, which may lie far outside it; what is drawn
	// is where the bitmap, the view and the frame meet.
	const int64 originX = int64{PixelAt(fFrame.left)} + PixelAt(where.x);
	const int64 originY = int64{PixelAt(fFrame.top)} + PixelAt(where.y);
	// 64-bit sums keep a far-off position from overflowing. With the view's left edge at pixel 10
	// and where.x at -4, originX is 6 and clipLeft is 10, so reading starts at the bitmap's column
	// 4.
	const int64 clipLeft = std::max({originX, int64{PixelAt(fFrame.left)}, int64{0}});
	const int64 clipTop = std::max({originY, int64{PixelAt(fFrame.top)}, int64{0}});
	const int64 clipRight =
		std::min({int64{PixelAt(fFrame.right)}, int64{frame.width} - 1, originX + columns - 1});
	const int64 clipBottom =
		std::min({int64{PixelAt(fFrame.bottom)}, int64{frame.height} - 1, originY + rows - 1});
	if (clipLeft > clipRight || clipTop > clipBottom)
		return;

	const auto* bits = static_cast<const uint8*>(bitmap->Bits());
	if (bytesPerPixel == 4) {
		// Whole pixels as 32-bit words, alpha forced opaque: a loop the compiler vectorises.
		constexpr uint32 kOpaque = std::endian::native == std::endian::little ? 0xff000000u : 0xffu;
		const size_t count = static_cast<size_t>(clipRight - clipLeft + 1);
		for (int64 y = clipTop; y <= clipBottom; y++) {
			const uint8* in = bits
							  + static_cast<size_t>(y - originY) * static_cast<size_t>(rowBytes)
							  + static_cast<size_t>(clipLeft - originX) * 4;
			uint8* out = frame.Pixel(static_cast<int32>(clipLeft), static_cast<int32>(y));
			for (size_t i = 0; i < count; i++) {
				// Copied through a local because byte buffers promise no alignment for a 32-bit
				// word. Alpha is the fourth byte in memory, which is the word's high byte on
				// little-endian machines and its low byte otherwise, so the mask depends on the
				// byte order.
				uint32 pixel;
				std::memcpy(&pixel, in + i * 4, 4);
				pixel |= kOpaque;
				std::memcpy(out + i * 4, &pixel, 4);
			}
		}
		return;
	}

	BScreen screen(B_MAIN_SCREEN_ID);
	const color_map* map = screen.ColorMap();
	if (map == nullptr)
		return;
	const uint8 transparent = B_TRANSPARENT_8_BIT;
	for (int64 y = clipTop; y <= clipBottom; y++) {
		const uint8* source =
			bits + static_cast<size_t>(y - originY) * static_cast<size_t>(rowBytes);
		for (int64 x = clipLeft; x <= clipRight; x++) {
			const uint8 index = source[x - originX];
			// A skipped pixel keeps what the frame already holds: the view colour or something
			// drawn earlier.
			if (index == transparent)
				continue;
			const rgb_color color = map->color_list[index];
			uint8* out = frame.Pixel(static_cast<int32>(x), static_cast<int32>(y));
			out[0] = color.blue;
			out[1] = color.green;
			out[2] = color.red;
			out[3] = 255;
		}
	}
}
