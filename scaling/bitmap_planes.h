// What DecreaseBitmap and IncreaseBitmap hand to ScaleImage: a bitmap's block as a plane whose
// rows start at trunc(r x sw) pixels, the destination's block as packed rows, and the plan
// from the two bounds by the bitmap functions' own extents.
#ifndef TOLVEX_BITMAP_PLANES_H
#define TOLVEX_BITMAP_PLANES_H

#include "scale_image.h"

#include <Bitmap.h>
#include <GraphicsDefs.h>

namespace tolvex {

struct BitmapScale {
	SourcePlane source;
	DestinationPlane destination;
	ScalePlan plan;
};

// The call that DecreaseBitmap or IncreaseBitmap makes for a pair whose colour spaces it takes;
// palette is the main screen's colour map for a B_CMAP8 source and null otherwise. False when
// the pass would write nothing or when either block is too short for it.
bool PlanBitmapDecrease(const BBitmap* source, const BBitmap* destination, const color_map* palette,
	BitmapScale& scale);
bool PlanBitmapIncrease(const BBitmap* source, const BBitmap* destination, const color_map* palette,
	BitmapScale& scale);

}  // namespace tolvex

#endif
