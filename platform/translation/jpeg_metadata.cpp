// JPEG metadata: libjpeg keeps the markers and joins the profile's pieces; the EXIF and XMP
// markers are known by the name they start with.
#include "jpeg_metadata.h"

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace translation {
namespace {

constexpr char kExifName[] = "Exif\0";  // with the string's own terminator: "Exif\0\0"
constexpr size_t kExifNameBytes = 6;
constexpr char kXmpName[] = "http://ns.adobe.com/xap/1.0/";  // and its terminator
constexpr size_t kXmpNameBytes = sizeof kXmpName;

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

}  // namespace

void KeepMetadataMarkers(j_decompress_ptr decompress)
{
	jpeg_save_markers(decompress, JPEG_APP0 + 1, 0xFFFF);
	jpeg_save_markers(decompress, JPEG_APP0 + 2, 0xFFFF);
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
