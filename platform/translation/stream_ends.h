// Tells whether an image stream runs to its format's end marker, for the formats whose decoders
// accept a file cut short and fill in the pixels that are missing.
#ifndef TOLVEX_STREAM_ENDS_H
#define TOLVEX_STREAM_ENDS_H

#include <cstddef>

// False for a JPEG, PNG or GIF stream that stops before its end-of-image marker, IEND chunk or
// trailer, or whose segment lengths run past the data, and for a stream that `namedTga` (the
// file's name says TGA, a format with no signature) whose pixels stop short; true for every
// other stream, whose decoders refuse short files themselves.
bool StreamReachesItsEnd(const unsigned char* bytes, size_t size, bool namedTga);

#endif
