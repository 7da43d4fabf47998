// The bitmap passes with a choice of what a sample past the source's last column or row reads
// (Edges in scale_image.h, where ResizeBitmap takes it in its ScaleControl): DecreaseBitmap and
// IncreaseBitmap of tolvex_resizer.h are these with Edges::kBlank, and need of the bitmaps
// what they say there.
#ifndef TOLVEX_RESIZE_EDGES_H
#define TOLVEX_RESIZE_EDGES_H

#include "scale_image.h"

#include <Bitmap.h>

namespace tolvex {

void DecreaseBitmap(BBitmap* source, BBitmap* destination, Edges edges);
void IncreaseBitmap(BBitmap* source, BBitmap* destination, Edges edges);

}  // namespace tolvex

#endif
