// The choice of what an output carries, made once per file from the input's metadata.
#include "carried_metadata.h"

#include "jpeg_markers.h"

#include <ExifOrientation.h>

#include <algorithm>
#include <cstring>

namespace {

// The colour space that ProfileColourSpace reads, at bytes 16 to 19, lies inside this header, so a
// shorter profile is refused unread.
constexpr size_t kProfileHeaderBytes = 128;

// ICC colour spaces are four characters padded with spaces: "RGB " must become "RGB" before
// MetadataToWrite compares it.
std::string Trimmed(std::string text)
{
	while (!text.empty() && text.back() == ' ')
		text.pop_back();
	return text;
}

// Eight bytes are the whole TIFF header: byte order, the number 42 in that order, and a four-byte
// offset. The literals hold a NUL, hence memcmp with an explicit length.
bool HasTiffHeader(const std::vector<unsigned char>& exif)
{
	return exif.size() >= 8
		   && (std::memcmp(exif.data(), "II*\0", 4) == 0
			   || std::memcmp(exif.data(), "MM\0*", 4) == 0);
}

std::string TooLarge(const char* what, size_t bytes, ImageFormat format)
{
	return std::string("its ") + what + " (" + std::to_string(bytes)
		   + " bytes) is left out: too large for " + FormatName(format);
}

}  // namespace

std::string ProfileColourSpace(const std::vector<unsigned char>& profile)
{
	if (profile.size() < kProfileHeaderBytes)
		return {};
	// The header's first field is the profile's length: one that claims more than there is
	// was cut short on the way.
	const uint64_t declared = uint64_t{profile[0]} << 24 | uint64_t{profile[1]} << 16
							  | uint64_t{profile[2]} << 8 | profile[3];
	// Bytes 0, 0, 2, 12 declare 524: a block of 500 is refused, one of 600 passes, as extra bytes
	// at the end do no harm to the header.
	if (declared < kProfileHeaderBytes || declared > profile.size())
		return {};
	return std::string(profile.begin() + 16, profile.begin() + 20);
}

void ResetXmpOrientation(std::vector<unsigned char>& xmp)
{
	static constexpr char kName[] = "tiff:Orientation";
	constexpr size_t kNameBytes = sizeof kName - 1;
	for (auto at = xmp.begin();
		 (at = std::search(at, xmp.end(), kName, kName + kNameBytes)) != xmp.end();) {
		// Moving past the name makes each search start further on, so the loop ends.
		at += kNameBytes;
		// tiff:Orientation="6" or tiff:Orientation='6', or <tiff:Orientation>6<...
		auto value = at;
		if (value != xmp.end() && *value == '=')
			++value;
		if (value != xmp.end() && (*value == '"' || *value == '\'' || *value == '>'))
			++value;
		// At least one delimiter must have been passed, so a digit right after the name is left
		// alone. One digit replaces another in place, which keeps the packet's length and the
		// iterators valid.
		if (value != at && value != xmp.end() && *value >= '1' && *value <= '8')
			*value = '1';
	}
}

// The three blocks are judged independently: one left out adds its warning and the others are
// still carried. The size limits apply to JPEG only.
ImageMetadata MetadataToWrite(const ImageMetadata& input, ImageFormat format,
	const CarryRules& rules, std::vector<std::string>& warnings)
{
	ImageMetadata output;
	output.grey = rules.greyOutput;
	if (rules.strip)
		return output;
	const bool jpeg = format == ImageFormat::Jpeg;

	if (!input.iccProfile.empty()) {
		const std::string space = Trimmed(ProfileColourSpace(input.iccProfile));
		const char* written = rules.greyOutput ? "GRAY" : "RGB";
		if (space.empty())
			warnings.push_back("its colour profile is left out: it is damaged ("
							   + std::to_string(input.iccProfile.size()) + " bytes)");
		else if (space != written)
			warnings.push_back("its " + space
							   + " colour profile is left out: it does not describe the "
							   + (rules.greyOutput ? "grey" : "RGB") + " output");
		else if (jpeg && input.iccProfile.size() > kLargestJpegProfile)
			warnings.push_back(TooLarge("colour profile", input.iccProfile.size(), format));
		else
			output.iccProfile = input.iccProfile;
	}

	if (!input.exif.empty()) {
		if (!HasTiffHeader(input.exif))
			warnings.push_back("its EXIF block is left out: it is damaged");
		else if (jpeg && input.exif.size() > kLargestJpegExif)
			warnings.push_back(TooLarge("EXIF block", input.exif.size(), format));
		else {
			output.exif = input.exif;
			// Pixels that were not turned still need their tag, so it is reset only for turned
			// ones, and in the output's copy.
			if (rules.turned)
				WriteExifOrientation(output.exif, 1);
		}
	}

	if (!input.xmp.empty()) {
		if (jpeg && input.xmp.size() > kLargestJpegXmp)
			warnings.push_back(TooLarge("XMP packet", input.xmp.size(), format));
		else {
			output.xmp = input.xmp;
			if (rules.turned)
				ResetXmpOrientation(output.xmp);
		}
	}
	return output;
}
