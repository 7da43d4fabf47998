// Encodes a 32-bit bitmap as PNG, JPEG, WebP, TIFF or AVIF bytes in memory, each on its format's
// own library, with the profile, EXIF and XMP it is given.
#ifndef TOLVEX_IMAGE_ENCODER_H
#define TOLVEX_IMAGE_ENCODER_H

#include <Bitmap.h>
#include <ImageMetadata.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class ImageFormat { Png, Jpeg, Webp, Tiff, Avif };

// The format written for a file name's extension (with its dot, any case): .png, .jpg, .jpeg,
// .webp, .tif, .tiff, .avif.
std::optional<ImageFormat> FormatForExtension(std::string_view extension);

// "PNG", "JPEG", "WebP", "TIFF" or "AVIF", for messages.
const char* FormatName(ImageFormat format);

// zlib's levels, 0 (stored) to 9 (smallest). The default was measured on photos and drawings
// scaled by the command: see bench/RESULTS.md.
inline constexpr int kLowestPngLevel = 0;
inline constexpr int kHighestPngLevel = 9;
inline constexpr int kDefaultPngLevel = 3;

// How a JPEG stores colour: at full resolution (4:4:4), half across (4:2:2), or half across and
// half down (4:2:0).
enum class ChromaSubsampling { k444, k422, k420 };

struct EncodeOptions {
	int quality = 90;  // JPEG, lossy WebP and AVIF: 1 to 100
	int pngLevel = kDefaultPngLevel;
	ChromaSubsampling jpegSubsampling = ChromaSubsampling::k420;
	bool jpegProgressive = false;
	bool webpLossless = false;
};

// Whether the format keeps an alpha channel (PNG, WebP, TIFF, AVIF; not JPEG).
bool KeepsAlpha(ImageFormat format);

// Whether the writer stores a grey image as grey samples (PNG, JPEG); the others write RGB.
bool WritesGrey(ImageFormat format);

// True when every pixel's alpha byte is 255, so that a PNG needs no alpha channel.
bool IsOpaque(const BBitmap& bitmap);

// True when every pixel's blue, green and red bytes are equal, so that one grey sample holds it.
bool IsGrey(const BBitmap& bitmap);

// The bitmap's pixels (blue, green, red, alpha bytes; B_RGB32 or B_RGBA32) as a PNG, lossless:
// 8-bit RGB when every alpha byte is 255, else 8-bit RGBA with all four bytes kept as they are.
// Or as a JPEG of the given quality and subsampling, baseline or progressive, without alpha; a
// WebP (lossy at the quality, or lossless keeping every pixel's four bytes), a TIFF (deflate,
// lossless) or an AVIF (4:2:0 at the quality); these three keep alpha when some pixel has it,
// as PNG does. With metadata.grey (for a
// bitmap that IsGrey) the PNG is grey or grey and alpha, the JPEG one grey component. The
// metadata's profile, EXIF and XMP go in as they are: PNG's iCCP, eXIf and iTXt chunks, JPEG's
// APP2 and APP1 markers (a block too large for its marker is left out). False with a reason in
// `error` when the bitmap has no block, is too large for the format, or the encoder fails.
bool EncodeBitmap(const BBitmap& bitmap, ImageFormat format, const EncodeOptions& options,
	const ImageMetadata& metadata, std::vector<unsigned char>& encoded, std::string& error);

#endif
