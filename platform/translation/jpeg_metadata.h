// A JPEG's metadata through libjpeg: the ICC profile of its APP2 markers, the EXIF and XMP of its
// APP1 markers, and whether it is grey. A decoder on libjpeg keeps the markers before it reads
// the header and takes the metadata after; ReadJpegMetadata does both on its own.
#ifndef TOLVEX_JPEG_METADATA_H
#define TOLVEX_JPEG_METADATA_H

#include "translator.h"

#include <cstdio>

#include <jpeglib.h>

namespace translation {

// Asks libjpeg to keep the APP1 and APP2 markers that the metadata comes from (the first EXIF
// and XMP blocks, a profile's pieces) whole, and to skip the others, so that what is kept is
// bounded whatever the file holds; call before jpeg_read_header.
void KeepMetadataMarkers(j_decompress_ptr decompress);

// Fills `metadata` from a decompressor whose header has been read with the markers kept.
void TakeMetadata(j_decompress_ptr decompress, ImageMetadata& metadata);

// Reads the file's markers up to its first scan, without decoding, into `metadata`; a file that
// libjpeg cannot read that far leaves it empty.
void ReadJpegMetadata(Span bytes, ImageMetadata& metadata);

}  // namespace translation

#endif
