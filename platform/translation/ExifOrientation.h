// The one EXIF tag that changes how pixels are shown, Orientation (274 in the first directory),
// read and rewritten in place. Both walk only the block's first directory, checking every offset
// against the block's length, so that any bytes at all are safe to hand them.
#ifndef _EXIF_ORIENTATION_H
#define _EXIF_ORIENTATION_H

#include <cstddef>
#include <cstdint>
#include <vector>

// The orientation, 1 to 8, of an EXIF block that starts at its TIFF header ("II*\0" or
// "MM\0*"); 1 when there is no such tag or the block is damaged or says something else.
uint8_t ReadExifOrientation(const unsigned char* exif, size_t size);

// Sets the block's orientation tag to `orientation` (1 to 8) where the block has one; false when
// it has none (nothing then changes).
bool WriteExifOrientation(std::vector<unsigned char>& exif, uint8_t orientation);

#endif
