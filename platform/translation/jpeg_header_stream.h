// A JPEG's header read from a stream in bounded memory, whatever precedes its frame header.
#ifndef TOLVEX_JPEG_HEADER_STREAM_H
#define TOLVEX_JPEG_HEADER_STREAM_H

#include "translator.h"

#include <vector>

namespace translation {

// Reads the stream from its first byte up to its first scan into `header`, leaving out what
// libjpeg would skip (APP markers other than the first EXIF and XMP blocks and a profile's
// pieces, the tails of JFIF and Adobe markers, comments), then the rest of the chunk it stands
// in: `header` followed by the rest of the stream decodes as the file does. Refuses, as too
// large, a header whose tables (what is not metadata) are over 1 MiB; a stream that ends first
// leaves the decoder to find it short.
Verdict ReadJpegHeaderPart(ByteStream& stream, std::vector<unsigned char>& header);

}  // namespace translation

#endif
