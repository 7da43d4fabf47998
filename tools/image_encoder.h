// Encodes a 32-bit bitmap as PNG or JPEG bytes in memory, each on its format's own library, with
// the profile, EXIF and XMP it is given.
#ifndef TOLVEX_IMAGE_ENCODER_H
#define TOLVEX_IMAGE_ENCODER_H

#include <Bitmap.h>
#include <ImageMetadata.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class ImageFormat { Png, Jpeg };

// The format written for a file name's extension (with its dot, any case): .png, .jpg, .jpeg.
std::optional<ImageFormat> FormatForExtension(std::string_view extension);

// "PNG" or "JPEG", for messages.
const char* FormatName(ImageFormat format);

// zlib's levels, 0 (stored) to 9 (smallest). The default was measured on photos and drawings
// scaled by the command: see bench/RESULTS.md.
inline constexpr int kLowestPngLevel = 0;
inline constexpr int kHighestPngLevel = 9;
inline constexpr int kDefaultPngLevel = 3;

struct EncodeOptions {
	int jpegQuality = 90;  // 1 to 100
	int pngLevel = kDefaultPngLevel;
};

// True when every pixel's alpha byte is 255, so that a PNG needs no alpha channel.
bool IsOpaque(const BBitmap& bitmap);

// True when every pixel's blue, green and red bytes are equal, so that one grey sample holds it.
bool IsGrey(const BBitmap& bitmap);

// The bitmap's pixels (blue, green, red, alpha bytes; B_RGB32 or B_RGBA32) as a PNG, lossless:
// 8-bit RGB when every alpha byte is 255, else 8-bit RGBA with all four bytes kept as they are.
// Or as a baseline JPEG of the given quality, 4:2:0, without alpha. With metadata.grey (for a
// bitmap that IsGrey) the PNG is grey or grey and alpha, the JPEG one grey component. The
// metadata's profile, EXIF and XMP go in as they are: PNG's iCCP, eXIf and iTXt chunks, JPEG's
// APP2 and APP1 markers (a block too large for its marker is left out). False with a reason in
// `error` when the bitmap has no block, is too large for the format, or the encoder fails.
bool EncodeBitmap(const BBitmap& bitmap, ImageFormat format, const EncodeOptions& options,
	const ImageMetadata& metadata, std::vector<unsigned char>& encoded, std::string& error);

#endif
