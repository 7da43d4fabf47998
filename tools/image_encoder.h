// Encodes a 32-bit bitmap as PNG or JPEG bytes in memory.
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

// The bitmap's pixels (blue, green, red, alpha bytes; B_RGB32 or B_RGBA32) as a PNG, lossless
// with all four bytes kept, or as a JPEG of the given quality (1 to 100) without alpha. False
// with a reason in `error` when the bitmap has no block or the encoder fails.
bool EncodeBitmap(const BBitmap& bitmap, ImageFormat format, int quality,
	std::vector<unsigned char>& encoded, std::string& error);

#endif
