// A JPEG's metadata markers, made from an image's metadata for the encoder to write: EXIF and
// XMP in APP1, the ICC profile in as many APP2 markers as it needs.
#ifndef TOLVEX_JPEG_MARKERS_H
#define TOLVEX_JPEG_MARKERS_H

#include <ImageMetadata.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// A marker's payload holds at most 65,533 bytes (its 16-bit length counts itself).
inline constexpr size_t kLargestJpegPayload = 65533;
// What fits of each block: EXIF after "Exif\0\0", XMP after its namespace and terminator, and
// a profile in 255 pieces after "ICC_PROFILE\0", the piece's number and the count.
inline constexpr size_t kLargestJpegExif = kLargestJpegPayload - 6;
inline constexpr size_t kLargestJpegXmp = kLargestJpegPayload - 29;
inline constexpr size_t kJpegProfilePiece = kLargestJpegPayload - 14;
inline constexpr size_t kLargestJpegProfile = 255 * kJpegProfilePiece;

struct JpegMarker {
	uint8_t code;  // 0xE1 for APP1, 0xE2 for APP2
	std::vector<unsigned char> payload;
};

// The markers for the metadata's EXIF, XMP and profile, in that order; a block too large for
// its marker is left out (the caller checks the sizes above first, to say so).
std::vector<JpegMarker> MetadataMarkers(const ImageMetadata& metadata);

#endif
