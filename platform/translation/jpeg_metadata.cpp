// JPEG metadata: libjpeg keeps the markers and joins the profile's pieces; the EXIF and XMP
// markers are known by the name they start with.
#include "jpeg_metadata.h"

#include <csetjmp>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <memory>

namespace translation {
namespace {

constexpr char kExifName[] = "Exif\0";  // with the string's own terminator: "Exif\0\0"
constexpr size_t kExifNameBytes = 6;
constexpr char kXmpName[] = "http://ns.adobe.com/xap/1.0/";  // and its terminator
constexpr size_t kXmpNameBytes = sizeof kXmpName;
static_assert(kLongestMetadataName == kXmpNameBytes);

bool Named(jpeg_saved_marker_ptr marker, const char* name, size_t length)
{
	return marker->data_length >= length && std::memcmp(marker->data, name, length) == 0;
}

// libjpeg's errors end the read through a jump; its warnings say nothing.
struct Failure {
	jpeg_error_mgr manager;
	std::jmp_buf jump;
};

[[noreturn]] void JumpOut(j_common_ptr common)
{
	std::longjmp(reinterpret_cast<Failure*>(common->err)->jump, 1);
}

void Silent(j_common_ptr, int) {}

constexpr char kProfileName[] = "ICC_PROFILE";  // and its terminator
constexpr size_t kProfileNameBytes = sizeof kProfileName;

// The next byte of the file; libjpeg's sources here never suspend (at the end they give a fake
// end marker, or jump out).
JOCTET NextByte(j_decompress_ptr decompress)
{
	jpeg_source_mgr& source = *decompress->src;
	if (source.bytes_in_buffer == 0)
		(*source.fill_input_buffer)(decompress);
	source.bytes_in_buffer--;
	return *source.next_input_byte++;
}

// Whether a marker of this code and name is one that the metadata is taken from and is not
// kept yet, by the markers kept so far.
bool Wanted(j_decompress_ptr decompress, int code, const JOCTET* name, size_t length)
{
	KeptMetadata kept;
	for (jpeg_saved_marker_ptr marker = decompress->marker_list; marker != nullptr;
		 marker = marker->next) {
		kept.exif = kept.exif || Named(marker, kExifName, kExifNameBytes);
		kept.xmp = kept.xmp || Named(marker, kXmpName, kXmpNameBytes);
		kept.profilePieces += marker->marker == JPEG_APP0 + 2 ? 1 : 0;
	}
	return WantedMetadataMarker(code, name, length, kept) != KeptMetadata::kNone;
}

// Keeps an APP1 or APP2 marker in the decompressor's list of saved markers, as
// jpeg_save_markers would, when the metadata is taken from it, and skips it otherwise: what is
// kept stays within one EXIF and one XMP block and a profile's largest size (about 16 MiB),
// however many markers the file holds.
boolean KeepMetadataMarker(j_decompress_ptr decompress)
{
	const int code = decompress->unread_marker;
	const JOCTET high = NextByte(decompress);
	const long declared = long{high} << 8 | NextByte(decompress);
	if (declared < 2)
		return TRUE;  // a bogus length: nothing to read, as libjpeg does
	const auto length = static_cast<size_t>(declared - 2);
	JOCTET name[kLongestMetadataName];
	const size_t named = std::min(length, kLongestMetadataName);
	for (size_t at = 0; at < named; at++)
		name[at] = NextByte(decompress);
	if (!Wanted(decompress, code, name, named)) {
		if (length > named)
			(*decompress->src->skip_input_data)(decompress, static_cast<long>(length - named));
		return TRUE;
	}
	auto* marker = static_cast<jpeg_saved_marker_ptr>(
		(*decompress->mem->alloc_large)(reinterpret_cast<j_common_ptr>(decompress), JPOOL_IMAGE,
			sizeof(jpeg_marker_struct) + length));
	marker->next = nullptr;
	marker->marker = static_cast<UINT8>(code);
	marker->original_length = static_cast<unsigned int>(length);
	marker->data_length = static_cast<unsigned int>(length);
	marker->data = reinterpret_cast<JOCTET*>(marker + 1);
	std::memcpy(marker->data, name, named);
	for (size_t at = named; at < length; at++)
		marker->data[at] = NextByte(decompress);
	jpeg_saved_marker_ptr* last = &decompress->marker_list;
	while (*last != nullptr)
		last = &(*last)->next;
	*last = marker;
	return TRUE;
}

}  // namespace

KeptMetadata::Kind WantedMetadataMarker(
	int code, const unsigned char* name, size_t length, const KeptMetadata& kept)
{
	const auto starts = [&](const char* with, size_t bytes) {
		return length >= bytes && std::memcmp(name, with, bytes) == 0;
	};
	if (code == JPEG_APP0 + 1 && starts(kExifName, kExifNameBytes))
		return kept.exif ? KeptMetadata::kNone : KeptMetadata::kExif;
	if (code == JPEG_APP0 + 1 && starts(kXmpName, kXmpNameBytes))
		return kept.xmp ? KeptMetadata::kNone : KeptMetadata::kXmp;
	if (code == JPEG_APP0 + 2 && starts(kProfileName, kProfileNameBytes))
		return kept.profilePieces < kMostProfilePieces ? KeptMetadata::kProfilePiece
													   : KeptMetadata::kNone;
	return KeptMetadata::kNone;
}

void KeepMetadataMarkers(j_decompress_ptr decompress)
{
	jpeg_set_marker_processor(decompress, JPEG_APP0 + 1, KeepMetadataMarker);
	jpeg_set_marker_processor(decompress, JPEG_APP0 + 2, KeepMetadataMarker);
}

void TakeMetadata(j_decompress_ptr decompress, ImageMetadata& metadata)
{
	metadata.grey = decompress->jpeg_color_space == JCS_GRAYSCALE;
	// libjpeg joins the pieces in their sequence order and refuses a set with one missing.
	// A damaged set is left out, not a failure of the file: libjpeg's warning about it is not
	// passed on to a decoder that fails on warnings.
	JOCTET* profile = nullptr;
	unsigned int profileLength = 0;
	const auto emit = decompress->err->emit_message;
	decompress->err->emit_message = Silent;
	const bool found = jpeg_read_icc_profile(decompress, &profile, &profileLength);
	decompress->err->emit_message = emit;
	if (found) {
		const std::unique_ptr<JOCTET, decltype(&std::free)> owned(profile, &std::free);
		metadata.iccProfile.assign(profile, profile + profileLength);
	}
	for (jpeg_saved_marker_ptr marker = decompress->marker_list; marker != nullptr;
		 marker = marker->next) {
		if (marker->marker != JPEG_APP0 + 1)
			continue;
		if (metadata.exif.empty() && Named(marker, kExifName, kExifNameBytes))
			metadata.exif.assign(marker->data + kExifNameBytes, marker->data + marker->data_length);
		else if (metadata.xmp.empty() && Named(marker, kXmpName, kXmpNameBytes))
			metadata.xmp.assign(marker->data + kXmpNameBytes, marker->data + marker->data_length);
	}
}

void ReadJpegMetadata(Span bytes, ImageMetadata& metadata)
{
	jpeg_decompress_struct decompress;
	Failure failure;
	decompress.err = jpeg_std_error(&failure.manager);
	failure.manager.error_exit = JumpOut;
	failure.manager.emit_message = Silent;
	// Everything from here to the end is plain C data: a jump out leaks nothing but what
	// jpeg_destroy_decompress frees.
	if (setjmp(failure.jump) != 0) {
		jpeg_destroy_decompress(&decompress);
		metadata = {};
		return;
	}
	jpeg_create_decompress(&decompress);
	jpeg_mem_src(&decompress, bytes.data, static_cast<unsigned long>(bytes.size));
	KeepMetadataMarkers(&decompress);
	if (jpeg_read_header(&decompress, TRUE) == JPEG_HEADER_OK)
		TakeMetadata(&decompress, metadata);
	jpeg_destroy_decompress(&decompress);
}

}  // namespace translation
