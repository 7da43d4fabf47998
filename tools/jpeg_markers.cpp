// Metadata markers built byte by byte: a name that says what the marker holds, then the block.
#include "jpeg_markers.h"

#include <algorithm>
#include <cstring>

namespace {

// Each non-empty block that fits becomes a payload opening with its identifying name, and blocks
// that are empty or too large are passed over without a word. Only the profile may span several
// markers, whose numbering lets a reader join them again.
constexpr char kExifName[] = "Exif\0";  // and the string's terminator: six bytes
constexpr char kXmpName[] = "http://ns.adobe.com/xap/1.0/";
constexpr char kProfileName[] = "ICC_PROFILE";

// The name's length is passed in because the names hold zero bytes that belong in the payload,
// which a search for the terminator would cut short.
std::vector<unsigned char> Named(
	const char* name, size_t nameBytes, const unsigned char* data, size_t size)
{
	std::vector<unsigned char> payload(name, name + nameBytes);
	payload.insert(payload.end(), data, data + size);
	return payload;
}

}  // namespace

std::vector<JpegMarker> MetadataMarkers(const ImageMetadata& metadata)
{
	std::vector<JpegMarker> markers;
	if (!metadata.exif.empty() && metadata.exif.size() <= kLargestJpegExif)
		markers.push_back({0xE1, Named(kExifName, 6, metadata.exif.data(), metadata.exif.size())});
	if (!metadata.xmp.empty() && metadata.xmp.size() <= kLargestJpegXmp)
		markers.push_back(
			{0xE1, Named(kXmpName, sizeof kXmpName, metadata.xmp.data(), metadata.xmp.size())});
	const std::vector<unsigned char>& profile = metadata.iccProfile;
	if (!profile.empty() && profile.size() <= kLargestJpegProfile) {
		// Rounds up: a profile of 65,520 bytes takes two pieces, of 65,519 bytes and 1. The size
		// check above keeps the count within 255, so it fits its byte.
		const size_t count = (profile.size() + kJpegProfilePiece - 1) / kJpegProfilePiece;
		for (size_t piece = 0; piece < count; piece++) {
			const size_t from = piece * kJpegProfilePiece;
			const size_t length = std::min(kJpegProfilePiece, profile.size() - from);
			JpegMarker marker{
				0xE2, Named(kProfileName, sizeof kProfileName, profile.data() + from, length)};
			// Numbered from 1, then the count, before the piece.
			marker.payload.insert(marker.payload.begin() + sizeof kProfileName,
				{static_cast<unsigned char>(piece + 1), static_cast<unsigned char>(count)});
			markers.push_back(std::move(marker));
		}
	}
	return markers;
}
