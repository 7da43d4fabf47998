// A bitmap: bounds, a colour space and one zero-filled block of packed pixel rows.
#ifndef _BITMAP_H
#define _BITMAP_H

#include "GraphicsDefs.h"
#include "Rect.h"

// The exact block length asked of the constructor that takes one.
struct bits_length {
	int32 bytes;
};

// A row holds ceil(right - left + 1) pixels (the extent taken as a 32-bit float) and there are
// ceil(bottom - top + 1) rows, with no gaps between rows: 4 bytes a pixel for B_RGB32 and B_RGBA32,
// 1 for B_CMAP8. Bounds whose extent is not positive and finite, other colour spaces, a block
// larger than a 32-bit length and a failed allocation all give a bitmap without a block: Bits() is
// null, BitsLength() is 0 and InitCheck() says why.
class BBitmap {
  public:
	BBitmap(
		BRect bounds, color_space space, bool acceptsViews = false, bool needsContiguous = false);
	// A bitmap whose block is exactly length.bytes zero bytes, whatever its bounds and colour
	// space call for (0 or less: no block). It lets tests and embedders hand the engine blocks
	// longer or shorter than the bounds ask for, or a block behind bounds that lay out none.
	// BytesPerRow() is still what the bounds give, or 0.
	BBitmap(BRect bounds, color_space space, bits_length length);
	virtual ~BBitmap();

	BBitmap(const BBitmap&) = delete;
	BBitmap& operator=(const BBitmap&) = delete;

	status_t InitCheck() const { return fStatus; }
	bool IsValid() const { return fStatus == B_OK; }

	BRect Bounds() const { return fBounds; }
	color_space ColorSpace() const { return fColorSpace; }
	void* Bits() const { return fBits; }
	int32 BitsLength() const { return fBitsLength; }
	// Bytes in one row, 0 without a block.
	int32 BytesPerRow() const { return fBytesPerRow; }

  private:
	BRect fBounds;
	color_space fColorSpace;
	status_t fStatus = B_NO_INIT;
	void* fBits = nullptr;
	int32 fBitsLength = 0;
	int32 fBytesPerRow = 0;
};

#endif
