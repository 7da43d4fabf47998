// Image files read under limits: what a file declares before anything is decoded, and decoding
// that refuses what would not fit, with a reason a caller can show. GetBitmapFile is a decode
// with the default limits that keeps only the bitmap.
//
// A file's format is known by its signature, never by its name: PNG, JPEG, GIF, WebP, TIFF, BMP,
// TGA, PNM, AVIF, HEIF (HEIC) and JPEG XL are read (of an animation or a sequence, the first
// image), everything else is refused before any decoder sees it. Every function
// here may be called from several threads at once.
#ifndef _IMAGE_FILE_H
#define _IMAGE_FILE_H

#include <Bitmap.h>
#include <ImageMetadata.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// Why a file was or was not read. The reason text that comes with each status is given here.
enum class ImageStatus {
	kOk,           // ""
	kUnreadable,   // "cannot read: <the system's reason>" (missing, a directory, no permission)
	kUnsupported,  // "not a supported format (<what the content looks like>)"
	kTooLarge,     // "too large (W x H)": over the pixel budget or the bitmap layer's limit
	kTruncated,    // "truncated": the file ends before the image does
	kCorrupt,      // "corrupt: <the decoder's message>"
	kNoMemory,     // "out of memory (W x H)": the bitmap's block could not be had
};

// The default pixel budget: 2^27 = 134,217,728 pixels (a 512 MiB bitmap), so a 100-megapixel
// photo (11648 x 8736, say) is read.
constexpr uint64_t kDefaultPixelBudget = uint64_t{1} << 27;

// Sets the pixel budget that default limits take from now on, for the whole process; 0 brings
// back kDefaultPixelBudget. The layer itself reads no environment variable: a program that
// offers one (or an option) passes its value here.
void SetPixelBudget(uint64_t pixels);
uint64_t PixelBudget();

// What a decode may cost. Whatever the budget, the bitmap layer's own limit also holds: a block
// of at most 2^31 - 1 bytes (4 bytes a pixel) and sides of at most 2^24 pixels.
struct ImageLimits {
	uint64_t maxPixels = PixelBudget();  // width x height at most
};

// What a file declares, read without decoding its pixels.
struct ImageHeader {
	ImageStatus status = ImageStatus::kUnreadable;
	std::string reason;              // empty exactly when status is kOk
	const char* format = nullptr;    // "PNG", "JPEG", ..., "AVIF", "HEIF", "JPEG XL"
	uint32_t width = 0, height = 0;  // as declared; 0 when not known
	uint64_t fileBytes = 0;
	// The EXIF orientation as far as the header shows it (JPEG, PNG and TIFF: 1 to 8, as in
	// ImageMetadata); 1 when it does not. The width and height are of the stored pixels.
	uint8_t orientation = 1;

	// The most memory that decoding this file holds at once: the file's bytes, the 32-bit
	// bitmap and the decoder's own buffers (an estimate from above; a baseline JPEG takes less
	// than a progressive one). 0 when not known.
	uint64_t DecodeBytes() const;
};

// Reads the format and declared size, touching only as much of the file as the header needs
// (a TIFF's directory where it lies, wherever that is; from a pipe, the whole file). kOk means
// a decode would be tried, not that it will succeed; kTooLarge comes with the declared width
// and height.
ImageHeader ReadImageHeader(const char* path, const ImageLimits& limits = {});

struct DecodedImage {
	ImageHeader header;               // the status and reason of the whole decode
	std::unique_ptr<BBitmap> bitmap;  // set exactly when header.status is kOk
	ImageMetadata metadata;           // what the file carries besides its pixels, when kOk
};

// Decodes the file into a new B_RGBA32 bitmap with bounds (0, 0, width - 1, height - 1): bytes
// blue, green, red, alpha, alpha straight (not premultiplied), rows packed. The size is checked
// against the limits before any pixel memory is allocated.
DecodedImage DecodeImageFile(const char* path, const ImageLimits& limits = {});

// The same for a file already in memory; fileBytes is `size`.
DecodedImage DecodeImageBytes(
	const unsigned char* bytes, size_t size, const ImageLimits& limits = {});

// Turns a decoded picture upright as metadata.orientation says, by moving whole pixels (a
// mirror, a turn, or both; the header's width and height follow), and sets the orientation to 1.
// The EXIF block keeps its tag as stored. On failure, when the upright copy's block cannot be
// had, the image becomes a kNoMemory refusal and false is returned.
bool TurnUpright(DecodedImage& image);

#endif
