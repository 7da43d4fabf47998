// Which of an input's profile, EXIF and XMP go into its output, and what is changed on the way:
// an orientation that was applied to the pixels is reset, a profile that does not describe the
// written pixels is left out, a block too large for the output's format too, each with a reason.
#ifndef TOLVEX_CARRIED_METADATA_H
#define TOLVEX_CARRIED_METADATA_H

#include "image_encoder.h"

#include <ImageMetadata.h>

#include <string>
#include <vector>

struct CarryRules {
	bool strip = false;       // nothing at all is carried
	bool turned = false;      // the pixels were turned upright: orientation tags become 1
	bool greyOutput = false;  // the output is written grey, else in colour
};

// The metadata to write into a `format` file, with its grey flag set to rules.greyOutput. Every
// block left out for a reason other than `strip` adds a line to `warnings`, as "its CMYK
// colour profile is left out: it does not describe the RGB output".
ImageMetadata MetadataToWrite(const ImageMetadata& input, ImageFormat format,
	const CarryRules& rules, std::vector<std::string>& warnings);

// The colour space an ICC profile describes, from its header ("RGB ", "GRAY", "CMYK", ...), or
// an empty string when the profile is too short to have a header or shorter than it says.
std::string ProfileColourSpace(const std::vector<unsigned char>& profile);

// Sets every tiff:Orientation of an XMP packet (as an attribute or an element) to 1.
void ResetXmpOrientation(std::vector<unsigned char>& xmp);

#endif
