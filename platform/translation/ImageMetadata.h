// What an image file carries besides its pixels, kept as the file stores it so that a writer can
// carry it on unchanged: the colour profile, the EXIF and XMP blocks, and what the pixels are.
#ifndef _IMAGE_METADATA_H
#define _IMAGE_METADATA_H

#include <cstdint>
#include <vector>

struct ImageMetadata {
	// The ICC profile, whole (a JPEG's APP2 pieces joined in their order); empty when none.
	std::vector<unsigned char> iccProfile;
	// The EXIF block from its TIFF header on ("II*\0" or "MM\0*"), without the "Exif\0\0" that
	// JPEG puts before it; empty when none.
	std::vector<unsigned char> exif;
	// The XMP packet, the XML text alone; empty when none.
	std::vector<unsigned char> xmp;
	// How the stored pixels are turned, as EXIF counts it: 1 upright, 2 mirrored, 3 half
	// turned, 4 flipped, 5 transposed, 6 to be turned clockwise, 7 transversed, 8 to be turned
	// counter-clockwise. 1 when the file says nothing or something unreadable.
	uint8_t orientation = 1;
	// The file's samples are grey (one a pixel, alpha aside): the bitmap's blue, green and red
	// are equal, and a writer may keep one.
	bool grey = false;
};

#endif
