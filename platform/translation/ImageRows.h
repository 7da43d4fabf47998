// Image files read as rows, top to bottom, so that an image of any size passes through a few
// rows of memory from the file to whoever takes them. PNG (not interlaced) and JPEG are decoded
// as the rows are read, from a file or a pipe; every other file is decoded whole with its first
// rows, within a memory limit checked when it is opened, and its rows are then handed out the
// same way.
#ifndef _IMAGE_ROWS_H
#define _IMAGE_ROWS_H

#include <ImageFile.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// The most pixels a file read as rows may declare by default, 2^33 (eight gigapixels); each
// side stays within 2^24 whatever the limit.
constexpr uint64_t kDefaultRowPixelLimit = uint64_t{1} << 33;

struct RowLimits {
	uint64_t maxPixels = kDefaultRowPixelLimit;
	// The most memory a file may hold for its whole image while its rows are read: the bitmap
	// of a file decoded whole (with its bytes and the decoder's buffers), a progressive JPEG's
	// coefficients.
	uint64_t maxHeldBytes = uint64_t{1} << 30;
};

class ImageRows {
  public:
	// Opens the file, reads its header and starts its decoder; null with the refusal in
	// `header` (ImageFile.h gives the reasons; "too large" also when what would be held whole
	// is over the limit).
	static std::unique_ptr<ImageRows> Open(
		const char* path, const RowLimits& limits, ImageHeader& header);
	// The same in two steps: the header alone, from the file's first bytes, so that a caller
	// can look at the declared size before anything more is read; then Start, which starts the
	// decoder (reading on to the first pixels, a PNG's chunks before them, say) and checks
	// what it holds whole against the limit. False with the reason in Header(). Read starts
	// the decoder itself when Start was not called.
	static std::unique_ptr<ImageRows> OpenHeader(
		const char* path, const RowLimits& limits, ImageHeader& header);
	// The same from a descriptor that the caller keeps open (standard input), read from where
	// it stands, as it comes: a pipe's rows are decoded as they arrive.
	static std::unique_ptr<ImageRows> OpenHeader(
		int descriptor, const RowLimits& limits, ImageHeader& header);
	bool Start();
	~ImageRows();
	ImageRows(const ImageRows&) = delete;
	ImageRows& operator=(const ImageRows&) = delete;

	// The status of the reading so far, with the format and the declared size.
	const ImageHeader& Header() const { return fHeader; }
	uint32_t Width() const { return fHeader.width; }
	uint32_t Height() const { return fHeader.height; }

	// True when rows are decoded as they are read; false when the file was decoded whole.
	bool Streamed() const;
	// Bytes held for the whole image while rows are read (0 for most streamed files).
	uint64_t HeldBytes() const;
	// Whether every pixel's alpha is 255, as far as the kind of file tells; a file decoded
	// whole is looked at once its first rows are read, and counts as not opaque before.
	bool Opaque() const;
	// What the file carries besides its pixels (for a file decoded as it is read, what comes
	// before its pixels until Finish has read what follows them), the orientation read from
	// the EXIF block.
	const ImageMetadata& Metadata() const;

	// The next `count` rows into `first`, `stride` bytes apart: four bytes a pixel, blue, green,
	// red, alpha (straight). False with the reason in Header() when the file fails (truncated,
	// corrupt, unreadable) or holds fewer rows; no rows are given after a failure.
	bool Read(unsigned char* first, size_t stride, uint32_t count);

	// Reads on to the end of the image data once every row has been read; false with the
	// reason when the file is cut or damaged there.
	bool Finish();

	// Every row at once in a new bitmap, with the metadata, as DecodeImageFile gives them (and
	// within the same limit of one bitmap), for a caller that needs the image whole: to turn it
	// upright, say, when the file cannot be read again. Starts the decoder if need be; call
	// before any row is read. The reader gives no rows afterwards.
	DecodedImage TakeWhole();

  private:
	struct Parts;
	explicit ImageRows(std::unique_ptr<Parts> parts);
	static std::unique_ptr<ImageRows> ReadHeader(
		std::unique_ptr<Parts> parts, const RowLimits& limits, ImageHeader& header);

	std::unique_ptr<Parts> fParts;
	ImageHeader fHeader;
	uint32_t fNextRow = 0;
};

#endif
