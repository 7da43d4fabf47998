// JPEG on libjpeg-turbo's libjpeg interface: the header, then rows as the decoder gives them,
// straight into the caller's rows. Any warning of the decoder (premature end of data, corrupt
// data) counts as a failure. CMYK and YCCK images are taken as Adobe writes them, with inverted
// samples, and turned into RGB. The APP1 and APP2 segments (EXIF, XMP, ICC) are kept.
#include "jpeg_header_stream.h"
#include "jpeg_metadata.h"
#include "translator.h"

#include <ExifOrientation.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <memory>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

namespace translation {
namespace {

// A progressive file may hold many scans; past 500 of them it is taken for hostile.
constexpr int kMostScans = 500;

bool Matches(Span bytes)
{
	return StartsWith(bytes, "\xff\xd8\xff", 3);
}

// When the data runs out libjpeg says "Premature end of JPEG file", or, when the end comes inside
// a scan, "Corrupt JPEG data: premature end of data segment".
Verdict FromMessage(const char* message)
{
	if (std::strstr(message, "Premature end") != nullptr
		|| std::strstr(message, "premature end") != nullptr)
		return Truncated();
	return Corrupt(message);
}

// Whether a marker segment before the first scan declares more bytes than the file has left:
// libjpeg skips what it cannot read and meets an end it makes up, so the file would look empty
// rather than short.
bool SegmentRunsPastTheEnd(Span bytes)
{
	size_t at = 2;
	for (;;) {
		if (at >= bytes.size || bytes.data[at] != 0xFF)
			return at >= bytes.size;  // the file ends, or what follows is no marker
		while (at < bytes.size && bytes.data[at] == 0xFF)  // fill bytes before a marker
			at++;
		if (at + 3 > bytes.size)
			return at >= bytes.size || bytes.data[at] != 0xD9;
		const unsigned marker = bytes.data[at];
		// The markers without a segment: TEM, the restarts, SOI and EOI.
		if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD9)) {
			if (marker == 0xD9)
				return false;
			at++;
			continue;
		}
		const size_t length = size_t{bytes.data[at + 1]} << 8 | bytes.data[at + 2];
		if (length > bytes.size - at - 1)
			return true;
		if (marker == 0xDA)  // the first scan: the header is whole
			return false;
		at += 1 + length;
	}
}

// Errors and warnings jump back to the call that met them, with libjpeg's message; nothing
// reaches stderr.
struct ErrorManager {
	jpeg_error_mgr base;
	std::jmp_buf jump;
	char message[JMSG_LENGTH_MAX];
	std::string readError;  // the system's reason when the file could not be read
};

[[noreturn]] void ErrorExit(j_common_ptr info)
{
	auto* manager = reinterpret_cast<ErrorManager*>(info->err);
	(*info->err->format_message)(info, manager->message);
	std::longjmp(manager->jump, 1);
}

// Level -1 is a warning, which fails the decode; higher levels are trace messages.
void EmitMessage(j_common_ptr info, int level)
{
	if (level < 0)
		ErrorExit(info);
}

void OutputMessage(j_common_ptr) {}

// The decoder's source: chunks of the stream as they come, and a fake end marker with a warning
// when the stream ends, as libjpeg's own sources do.
struct Source {
	jpeg_source_mgr base;
	ByteStream* bytes;
};

void InitSource(j_decompress_ptr) {}
void TermSource(j_decompress_ptr) {}

boolean FillInputBuffer(j_decompress_ptr info)
{
	static const JOCTET kEnd[] = {0xFF, JPEG_EOI};
	auto* source = reinterpret_cast<Source*>(info->src);
	const unsigned char* data = nullptr;
	size_t size = 0;
	if (source->bytes->Next(data, size)) {
		source->base.next_input_byte = data;
		source->base.bytes_in_buffer = size;
		return TRUE;
	}
	if (!source->bytes->Error().empty()) {
		reinterpret_cast<ErrorManager*>(info->err)->readError = source->bytes->Error();
		ERREXIT(info, JERR_FILE_READ);
	}
	WARNMS(info, JWRN_JPEG_EOF);
	source->base.next_input_byte = kEnd;
	source->base.bytes_in_buffer = sizeof kEnd;
	return TRUE;
}

void SkipInputData(j_decompress_ptr info, long count)
{
	jpeg_source_mgr& source = *info->src;
	if (count <= 0)
		return;
	auto left = static_cast<size_t>(count);
	while (left > source.bytes_in_buffer) {
		left -= source.bytes_in_buffer;
		source.bytes_in_buffer = 0;
		FillInputBuffer(info);
	}
	source.next_input_byte += left;
	source.bytes_in_buffer -= left;
}

// Inverted CMYK to RGB: each colour sample times the black sample, over 255, rounded.
void InvertedCmykToBgra(unsigned char* pixels, size_t count)
{
	for (size_t at = 0; at < count * 4; at += 4) {
		const unsigned cyan = pixels[at], magenta = pixels[at + 1], yellow = pixels[at + 2],
					   black = pixels[at + 3];
		pixels[at] = static_cast<unsigned char>((yellow * black + 127) / 255);
		pixels[at + 1] = static_cast<unsigned char>((magenta * black + 127) / 255);
		pixels[at + 2] = static_cast<unsigned char>((cyan * black + 127) / 255);
		pixels[at + 3] = 255;
	}
}

class JpegRows final : public RowDecoder {
  public:
	explicit JpegRows(ByteStream& bytes)
	{
		std::memset(&fInfo, 0, sizeof fInfo);
		fInfo.err = jpeg_std_error(&fError.base);
		fError.base.error_exit = ErrorExit;
		fError.base.emit_message = EmitMessage;
		fError.base.output_message = OutputMessage;
		fSource.bytes = &bytes;
		fSource.base.next_input_byte = nullptr;
		fSource.base.bytes_in_buffer = 0;
		fSource.base.init_source = InitSource;
		fSource.base.fill_input_buffer = FillInputBuffer;
		fSource.base.skip_input_data = SkipInputData;
		fSource.base.resync_to_restart = jpeg_resync_to_restart;
		fSource.base.term_source = TermSource;
		fProgress.progress_monitor = LimitScans;
	}

	~JpegRows() override
	{
		if (fCreated)
			jpeg_destroy_decompress(&fInfo);
	}

	JpegRows(const JpegRows&) = delete;
	JpegRows& operator=(const JpegRows&) = delete;

	// Reads up to the first scan; the size and kind of the image are then known.
	Verdict ReadHeader()
	{
		if (setjmp(fError.jump))
			return Failure();
		jpeg_create_decompress(&fInfo);
		fCreated = true;
		fInfo.client_data = this;
		fInfo.src = &fSource.base;
		fInfo.progress = &fProgress;
		KeepMetadataMarkers(&fInfo);
		jpeg_read_header(&fInfo, TRUE);
		if (fInfo.image_width == 0 || fInfo.image_height == 0)
			return Corrupt("no pixels");
		TakeMetadata(&fInfo, metadata);
		fCmyk = fInfo.jpeg_color_space == JCS_CMYK || fInfo.jpeg_color_space == JCS_YCCK;
		fInfo.out_color_space = fCmyk ? JCS_CMYK : JCS_EXT_BGRA;
		fHeldBytes = CoefficientBytes();
		return {};
	}

	ImageSize Size() const { return {fInfo.image_width, fInfo.image_height}; }

	Verdict ReadRows(unsigned char* first, size_t stride, uint32_t count) override
	{
		if (fFailed)
			return Corrupt("read after a failure");
		if (setjmp(fError.jump))
			return Failure();
		if (!fStarted) {
			jpeg_start_decompress(&fInfo);
			fStarted = true;
		}
		for (uint32_t row = 0; row < count;) {
			JSAMPROW rows[16];
			const uint32_t batch = std::min<uint32_t>(count - row, 16);
			for (uint32_t i = 0; i < batch; i++)
				rows[i] = first + (row + i) * stride;
			const JDIMENSION got = jpeg_read_scanlines(&fInfo, rows, batch);
			if (got == 0)
				return Corrupt("no more rows");
			if (fCmyk)
				for (uint32_t i = 0; i < got; i++)
					InvertedCmykToBgra(rows[i], fInfo.output_width);
			row += got;
		}
		return {};
	}

	Verdict Finish() override
	{
		if (fFailed)
			return Corrupt("read after a failure");
		if (setjmp(fError.jump))
			return Failure();
		jpeg_finish_decompress(&fInfo);
		return {};
	}

	bool Opaque() const override { return true; }

	uint64_t HeldBytes() const override { return fHeldBytes; }
	const char* HeldWhat() const override { return "a file of several scans"; }

  private:
	// Files with more than one scan keep every coefficient of the image: 64 of two bytes in
	// each block of each component, the blocks rounded up to whole units of the sampling.
	uint64_t CoefficientBytes()
	{
		if (!jpeg_has_multiple_scans(&fInfo))
			return 0;
		uint64_t blocks = 0;
		for (int c = 0; c < fInfo.num_components; c++) {
			const jpeg_component_info& component = fInfo.comp_info[c];
			const auto across = static_cast<uint64_t>(component.h_samp_factor);
			const auto down = static_cast<uint64_t>(component.v_samp_factor);
			const uint64_t wide = (component.width_in_blocks + across - 1) / across * across;
			const uint64_t tall = (component.height_in_blocks + down - 1) / down * down;
			blocks += wide * tall;
		}
		return blocks * 64 * sizeof(JCOEF);
	}

	Verdict Failure()
	{
		fFailed = true;
		if (!fError.readError.empty())
			return {ImageStatus::kUnreadable, fError.readError};
		return FromMessage(fError.message);
	}

	static void LimitScans(j_common_ptr common)
	{
		auto* info = reinterpret_cast<j_decompress_ptr>(common);
		if (info->input_scan_number > kMostScans) {
			auto* manager = reinterpret_cast<ErrorManager*>(common->err);
			std::snprintf(manager->message, sizeof manager->message,
				"Progressive JPEG image has more than %d scans", kMostScans);
			std::longjmp(manager->jump, 1);
		}
	}

	jpeg_decompress_struct fInfo;
	ErrorManager fError;
	Source fSource;
	jpeg_progress_mgr fProgress{};
	uint64_t fHeldBytes = 0;
	bool fCreated = false;
	bool fStarted = false;
	bool fFailed = false;
	bool fCmyk = false;
};

std::unique_ptr<RowDecoder> OpenRows(
	ByteStream& bytes, ImageSize size, const ImageLimits&, Verdict& verdict)
{
	auto rows = std::make_unique<JpegRows>(bytes);
	verdict = rows->ReadHeader();
	if (!verdict.Ok())
		return nullptr;
	if (rows->Size().width != size.width || rows->Size().height != size.height) {
		verdict = Corrupt("the header changed");
		return nullptr;
	}
	return rows;
}

Verdict ReadSize(Span bytes, ImageSize& size)
{
	ByteStream stream(bytes.data, bytes.size);
	JpegRows rows(stream);
	const Verdict verdict = rows.ReadHeader();
	if (verdict.Ok())
		size = rows.Size();
	else if (verdict.status == ImageStatus::kCorrupt && SegmentRunsPastTheEnd(bytes))
		return Truncated();
	return verdict;
}

Verdict Decode(Span bytes, ImageSize size, unsigned char* pixels, const ImageLimits& limits,
	ImageMetadata& metadata)
{
	ByteStream stream(bytes.data, bytes.size);
	Verdict verdict;
	const std::unique_ptr<RowDecoder> rows = OpenRows(stream, size, limits, verdict);
	if (!rows)
		return verdict;
	verdict = rows->ReadRows(pixels, size_t{size.width} * 4, size.height);
	if (verdict.Ok())
		verdict = rows->Finish();
	if (verdict.Ok())
		metadata = std::move(rows->metadata);
	return verdict;
}

uint8_t ReadOrientation(Span bytes)
{
	ImageMetadata metadata;
	ReadJpegMetadata(bytes, metadata);
	return ReadExifOrientation(metadata.exif.data(), metadata.exif.size());
}

}  // namespace

// A progressive file keeps every coefficient of the image, up to four 16-bit ones a pixel.
const Translator kJpegTranslator = {
	"JPEG", Matches, ReadSize, Decode, 8, OpenRows, ReadOrientation, nullptr, ReadJpegHeaderPart};

}  // namespace translation
