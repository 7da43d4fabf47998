// Writers of the formats whose libraries take a whole picture (WebP, AVIF) or a seekable file
// (TIFF): behind the row interface, WebP and AVIF hold the image until its last row; TIFF hands
// its strips on as they are made when the output can be written again where its header is,
// and holds its file in memory otherwise.
#ifndef TOLVEX_WHOLE_IMAGE_ENCODERS_H
#define TOLVEX_WHOLE_IMAGE_ENCODERS_H

#include "row_encoder.h"

// libaom's speed for AVIF, 0 (slowest, smallest) to 10: its fastest is nearly as small and as
// close at the same quality, in a sixth of the time of libavif's default, 6 (bench/RESULTS.md).
inline constexpr int kAvifSpeed = 10;

// An encoder for ImageFormat::Webp, ::Avif or ::Tiff (alpha kept when `alpha`), or null with
// the reason. The metadata's profile, EXIF and XMP go in as they are: WebP's ICCP, EXIF and
// XMP chunks, AVIF's colour property and Exif and XMP items, TIFF's ICC profile and XMP tags (a
// TIFF's EXIF would need a directory of its own: it is left out). `rewrite`, when set, lets a
// TIFF stream (the file's bytes are the same either way).
std::unique_ptr<RowEncoder> StartWholeImageEncoder(ImageFormat format, uint32_t width,
	uint32_t height, bool alpha, const EncodeOptions& options, const ImageMetadata& metadata,
	ByteSink sink, std::string& error, ByteRewriter rewrite = {});

#endif
