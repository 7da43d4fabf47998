// Encodes a 32-bit bitmap as PNG or JPEG bytes in memory, each on its format's own library.
#ifndef TOLVEX_IMAGE_ENCODER_H
#define TOLVEX_IMAGE_ENCODER_H

#include <Bitmap.h>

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

// The bitmap's pixels (blue, green, red, alpha bytes; B_RGB32 or B_RGBA32) as a PNG, lossless:
// 8-bit RGB when every alpha byte is 255, else 8-bit RGBA with all four bytes kept as they are.
// Or as a baseline JPEG of the given quality, 4:2:0, without alpha. False with a reason in
// `error` when the bitmap has no block, is too large for the format, or the encoder fails.
bool EncodeBitmap(const BBitmap& bitmap, ImageFormat format, const EncodeOptions& options,
	std::vector<unsigned char>& encoded, std::string& error);

#endif
