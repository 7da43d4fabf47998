// A JPEG's metadata through libjpeg: the ICC profile of its APP2 markers, the EXIF and XMP of its
// APP1 markers, and whether it is grey. A decoder on libjpeg keeps the markers before it reads
// the header and takes the metadata after; ReadJpegMetadata does both on its own.
#ifndef TOLVEX_JPEG_METADATA_H
#define TOLVEX_JPEG_METADATA_H

#include "translator.h"

#include <cstdio>

#include <jpeglib.h>

namespace translation {

// The metadata markers kept so far, and what kind a marker is kept as.
struct KeptMetadata {
	enum Kind { kNone, kExif, kXmp, kProfilePiece };
	bool exif = false;
	bool xmp = false;
	int profilePieces = 0;
};

// A profile's pieces are numbered 1 to 255.
inline constexpr int kMostProfilePieces = 255;
// The longest start of a marker's data looked at to choose it (the XMP name and its terminator).
inline constexpr size_t kLongestMetadataName = 29;

// Whether an APP marker of this code, whose data starts with `name` (`length` bytes of it, at
// most kLongestMetadataName), is one that the metadata is taken from and is not kept yet: the
// first EXIF and the first XMP block, and up to 255 pieces of a profile; kNone when it is not.
KeptMetadata::Kind WantedMetadataMarker(
	int code, const unsigned char* name, size_t length, const KeptMetadata& kept);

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
