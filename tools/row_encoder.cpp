// PNG through libspng's progressive encoder, JPEG through libjpeg's scanline interface, each
// turning blue-green-red-alpha rows into the file's own order (or grey), with the metadata's
// chunks or markers before the pixels; the bytes reach the sink in blocks of a fixed size.
#include "row_encoder.h"

#include "jpeg_markers.h"
#include "output_limits.h"
#include "whole_image_encoders.h"

#include <spng.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

namespace {

// Bytes gathered before the sink sees them: few writes, little memory.
constexpr size_t kBlockBytes = 1u << 20;

// Blue, green, red, alpha into red, green, blue (or grey) and, when kept, alpha.
void ToPngOrder(const unsigned char* from, unsigned char* to, size_t width, bool grey, bool alpha)
{
	if (grey) {
		for (size_t x = 0; x < width; x++, from += 4) {
			*to++ = from[0];
			if (alpha)
				*to++ = from[3];
		}
	} else if (alpha) {
		for (size_t x = 0; x < width; x++, from += 4, to += 4) {
			to[0] = from[2];
			to[1] = from[1];
			to[2] = from[0];
			to[3] = from[3];
		}
	} else {
		for (size_t x = 0; x < width; x++, from += 4, to += 3) {
			to[0] = from[2];
			to[1] = from[1];
			to[2] = from[0];
		}
	}
}

// The metadata's chunks, given to libspng before the image: it writes the profile (deflated)
// and EXIF before the pixels, XMP as an uncompressed iTXt, as readers look for it. libspng
// keeps pointers to the blocks until the image is encoded; `xmp` is the packet as a terminated
// string, since libspng measures a text with strlen whatever its length says.
int SetPngMetadata(spng_ctx* context, const ImageMetadata& metadata, const std::string& xmp)
{
	int status = 0;
	if (!metadata.iccProfile.empty()) {
		spng_iccp profile{};
		std::strcpy(profile.profile_name, "ICC profile");
		profile.profile_len = metadata.iccProfile.size();
		profile.profile =
			reinterpret_cast<char*>(const_cast<unsigned char*>(metadata.iccProfile.data()));
		status = spng_set_iccp(context, &profile);
	}
	if (status == 0 && !metadata.exif.empty()) {
		spng_exif exif{};
		exif.length = metadata.exif.size();
		exif.data = reinterpret_cast<char*>(const_cast<unsigned char*>(metadata.exif.data()));
		status = spng_set_exif(context, &exif);
	}
	if (status == 0 && !xmp.empty()) {
		spng_text text{};
		std::strcpy(text.keyword, "XML:com.adobe.xmp");
		text.type = SPNG_ITXT;
		text.length = std::strlen(xmp.c_str());
		text.text = const_cast<char*>(xmp.c_str());
		text.language_tag = const_cast<char*>("");
		text.translated_keyword = const_cast<char*>("");
		status = spng_set_text(context, &text, 1);
	}
	return status;
}

struct SpngDeleter {
	void operator()(spng_ctx* context) const { spng_ctx_free(context); }
};

class PngEncoder final : public RowEncoder {
  public:
	PngEncoder(ByteSink sink, bool alpha, const ImageMetadata& metadata)
		: fSink(std::move(sink)), fAlpha(alpha), fMetadata(metadata),
		  // Cut at a zero byte inside the packet, if any: none belongs in XML.
		  fXmp(metadata.xmp.begin(), metadata.xmp.end())
	{
	}

	bool Begin(uint32_t width, uint32_t height, int level, std::string& error)
	{
		fContext.reset(spng_ctx_new(SPNG_CTX_ENCODER));
		fWidth = width;
		fRowLength = size_t{width} * ((fMetadata.grey ? 1 : 3) + (fAlpha ? 1 : 0));
		fRow.reset(new (std::nothrow) unsigned char[fRowLength]);
		if (!fContext || !fRow || !Reserve()) {
			error = "out of memory";
			return false;
		}
		spng_ihdr header{};
		header.width = width;
		header.height = height;
		header.bit_depth = 8;
		if (fMetadata.grey)
			header.color_type =
				fAlpha ? SPNG_COLOR_TYPE_GRAYSCALE_ALPHA : SPNG_COLOR_TYPE_GRAYSCALE;
		else
			header.color_type =
				fAlpha ? SPNG_COLOR_TYPE_TRUECOLOR_ALPHA : SPNG_COLOR_TYPE_TRUECOLOR;
		// One filter for every row: choosing per row tries all five and costs more time than
		// it saves bytes at the fast zlib levels (measured, bench/RESULTS.md).
		int status = spng_set_option(fContext.get(), SPNG_IMG_COMPRESSION_LEVEL, level);
		if (status == 0)
			status = spng_set_option(fContext.get(), SPNG_FILTER_CHOICE,
				level == 0 ? SPNG_DISABLE_FILTERING : SPNG_FILTER_CHOICE_UP);
		if (status == 0)
			status = spng_set_png_stream(fContext.get(), Collect, this);
		if (status == 0)
			status = spng_set_ihdr(fContext.get(), &header);
		if (status == 0)
			status = SetPngMetadata(fContext.get(), fMetadata, fXmp);
		// Not finalized here: chunks that go after the pixels may still come (Finish).
		if (status == 0)
			status = spng_encode_image(
				fContext.get(), nullptr, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE);
		return Check(status, error);
	}

	bool WriteRows(
		const unsigned char* first, size_t stride, uint32_t count, std::string& error) override
	{
		for (uint32_t y = 0; y < count; y++) {
			ToPngOrder(first + y * stride, fRow.get(), fWidth, fMetadata.grey, fAlpha);
			const int status = spng_encode_row(fContext.get(), fRow.get(), fRowLength);
			// The last row ends the image data, and libspng says so.
			if (status != 0 && status != SPNG_EOI)
				return Check(status, error);
		}
		return true;
	}

	// libspng writes the chunks it knows only before the pixels; after them it writes chunks
	// that it is handed whole, so these are made here as it makes them before.
	bool AddTrailingMetadata(const ImageMetadata& metadata) override
	{
		if (!metadata.exif.empty())
			fTrailing.push_back({"eXIf", metadata.exif});
		if (!metadata.xmp.empty()) {
			static constexpr char kKeyword[] = "XML:com.adobe.xmp";
			// Keyword, its terminator, no compression, method 0, no language or translation.
			std::vector<unsigned char> text(kKeyword, kKeyword + sizeof kKeyword);
			text.insert(text.end(), {0, 0, 0, 0});
			const auto end = std::find(metadata.xmp.begin(), metadata.xmp.end(), 0);
			text.insert(text.end(), metadata.xmp.begin(), end);
			fTrailing.push_back({"iTXt", std::move(text)});
		}
		return true;
	}

	// Writes the chunks after the pixels and IEND.
	bool Finish(std::string& error) override
	{
		std::vector<spng_unknown_chunk> chunks;
		for (TrailingChunk& trailing : fTrailing) {
			spng_unknown_chunk chunk{};
			std::memcpy(chunk.type, trailing.type, 4);
			chunk.length = trailing.data.size();
			chunk.data = trailing.data.data();
			chunk.location = SPNG_AFTER_IDAT;
			chunks.push_back(chunk);
		}
		int status = 0;
		if (!chunks.empty())
			status = spng_set_unknown_chunks(
				fContext.get(), chunks.data(), static_cast<uint32_t>(chunks.size()));
		if (status == 0)
			status = spng_encode_chunks(fContext.get());
		return Check(status, error) && Flush(error);
	}

  private:
	bool Reserve()
	{
		try {
			fBlock.reserve(kBlockBytes);
		} catch (const std::bad_alloc&) {
			return false;
		}
		return true;
	}

	bool Check(int status, std::string& error)
	{
		if (status == 0)
			return true;
		error = fSinkError.empty() ? spng_strerror(status) : fSinkError;
		return false;
	}

	bool Flush(std::string& error)
	{
		if (!fBlock.empty() && !fSink(fBlock, error))
			return false;
		fBlock.clear();
		return true;
	}

	static int Collect(spng_ctx*, void* user, void* data, size_t length)
	{
		auto& self = *static_cast<PngEncoder*>(user);
		const auto* from = static_cast<const unsigned char*>(data);
		while (length > 0) {
			const size_t taken = std::min(length, kBlockBytes - self.fBlock.size());
			self.fBlock.insert(self.fBlock.end(), from, from + taken);
			from += taken;
			length -= taken;
			if (self.fBlock.size() == kBlockBytes && !self.Flush(self.fSinkError))
				return SPNG_IO_ERROR;
		}
		return 0;
	}

	ByteSink fSink;
	bool fAlpha;
	const ImageMetadata fMetadata;  // a copy, alive until the chunks are written
	const std::string fXmp;
	std::unique_ptr<spng_ctx, SpngDeleter> fContext;
	size_t fWidth = 0;
	size_t fRowLength = 0;
	std::unique_ptr<unsigned char[]> fRow;
	std::vector<unsigned char> fBlock;
	std::string fSinkError;
	struct TrailingChunk {
		char type[5];
		std::vector<unsigned char> data;
	};
	std::vector<TrailingChunk> fTrailing;  // alive until libspng has written them
};

// libjpeg's errors jump back to the call that met them, with its message; nothing is printed.
struct JpegErrors {
	jpeg_error_mgr base;
	std::jmp_buf jump;
	char message[JMSG_LENGTH_MAX];
	std::string sinkError;
};

[[noreturn]] void JpegErrorExit(j_common_ptr info)
{
	auto* errors = reinterpret_cast<JpegErrors*>(info->err);
	(*info->err->format_message)(info, errors->message);
	std::longjmp(errors->jump, 1);
}

void JpegQuiet(j_common_ptr) {}

// Baseline or progressive at the given quality and subsampling, the integer transform below
// quality 96 and the exact one from there up, the libjpeg defaults otherwise. Huffman tables
// made for the image (4 to 10 % smaller for about twice the encoding time, which is small
// beside the decode and the scaling) need every coefficient held until the end, 3 bytes a pixel
// at 4:2:0: images up to kLargestOptimisedJpeg have them, larger ones keep the standard tables
// and stream (bench/RESULTS.md). A progressive file always has them, as libjpeg makes them.
constexpr uint64_t kLargestOptimisedJpeg = uint64_t{1} << 24;  // pixels: 48 MiB of coefficients

class JpegEncoder final : public RowEncoder {
  public:
	explicit JpegEncoder(ByteSink sink) : fSink(std::move(sink))
	{
		std::memset(&fInfo, 0, sizeof fInfo);
		fInfo.err = jpeg_std_error(&fErrors.base);
		fErrors.base.error_exit = JpegErrorExit;
		fErrors.base.output_message = JpegQuiet;
		fDestination.init_destination = InitDestination;
		fDestination.empty_output_buffer = EmptyOutputBuffer;
		fDestination.term_destination = TermDestination;
	}

	~JpegEncoder() override
	{
		if (fCreated)
			jpeg_destroy_compress(&fInfo);
	}

	JpegEncoder(const JpegEncoder&) = delete;
	JpegEncoder& operator=(const JpegEncoder&) = delete;

	bool Begin(uint32_t width, uint32_t height, const EncodeOptions& options,
		const ImageMetadata& metadata, std::string& error)
	{
		const int quality = options.quality;
		// Made before libjpeg may jump out of this call: nothing to unwind past.
		const std::vector<JpegMarker> markers = MetadataMarkers(metadata);
		fBlock.reset(new (std::nothrow) unsigned char[kBlockBytes]);
		if (!fBlock) {
			error = "out of memory";
			return false;
		}
		if (setjmp(fErrors.jump))
			return Failed(error);
		jpeg_create_compress(&fInfo);
		fCreated = true;
		fInfo.client_data = this;
		fInfo.dest = &fDestination;
		fInfo.image_width = width;
		fInfo.image_height = height;
		fInfo.in_color_space = JCS_EXT_BGRX;
		fInfo.input_components = 4;
		jpeg_set_defaults(&fInfo);
		jpeg_set_quality(&fInfo, quality, TRUE);
		fInfo.dct_method = quality >= 96 ? JDCT_ISLOW : JDCT_FASTEST;
		if (metadata.grey) {
			// Grey from equal blue, green and red is exact: libjpeg's luminance weights add
			// up to one in its fixed point.
			jpeg_set_colorspace(&fInfo, JCS_GRAYSCALE);
			fInfo.comp_info[0].h_samp_factor = fInfo.comp_info[0].v_samp_factor = 1;
		} else {
			jpeg_set_colorspace(&fInfo, JCS_YCbCr);
			// Luma's sampling factors against chroma's one: 4:2:0 halves chroma both ways.
			const ChromaSubsampling subsampling = options.jpegSubsampling;
			fInfo.comp_info[0].h_samp_factor = subsampling == ChromaSubsampling::k444 ? 1 : 2;
			fInfo.comp_info[0].v_samp_factor = subsampling == ChromaSubsampling::k420 ? 2 : 1;
			for (int c = 1; c < 3; c++)
				fInfo.comp_info[c].h_samp_factor = fInfo.comp_info[c].v_samp_factor = 1;
		}
		fInfo.optimize_coding = uint64_t{width} * height <= kLargestOptimisedJpeg ? TRUE : FALSE;
		if (options.jpegProgressive)
			jpeg_simple_progression(&fInfo);
		jpeg_start_compress(&fInfo, TRUE);
		for (const JpegMarker& marker : markers)
			jpeg_write_marker(&fInfo, marker.code, marker.payload.data(),
				static_cast<unsigned>(marker.payload.size()));
		return true;
	}

	bool WriteRows(
		const unsigned char* first, size_t stride, uint32_t count, std::string& error) override
	{
		if (setjmp(fErrors.jump))
			return Failed(error);
		for (uint32_t y = 0; y < count;) {
			JSAMPROW rows[16];
			const uint32_t batch = std::min<uint32_t>(count - y, 16);
			for (uint32_t i = 0; i < batch; i++)
				rows[i] = const_cast<JSAMPROW>(first + (y + i) * stride);
			y += jpeg_write_scanlines(&fInfo, rows, batch);
		}
		return true;
	}

	bool Finish(std::string& error) override
	{
		if (setjmp(fErrors.jump))
			return Failed(error);
		jpeg_finish_compress(&fInfo);
		return true;
	}

  private:
	bool Failed(std::string& error)
	{
		error = fErrors.sinkError.empty() ? std::string(fErrors.message) : fErrors.sinkError;
		return false;
	}

	static JpegEncoder& Of(j_compress_ptr info)
	{
		return *static_cast<JpegEncoder*>(info->client_data);
	}

	static void InitDestination(j_compress_ptr info)
	{
		JpegEncoder& self = Of(info);
		self.fDestination.next_output_byte = self.fBlock.get();
		self.fDestination.free_in_buffer = kBlockBytes;
	}

	static void Pass(j_compress_ptr info, size_t length)
	{
		JpegEncoder& self = Of(info);
		if (!self.fSink({self.fBlock.get(), length}, self.fErrors.sinkError)) {
			if (self.fErrors.sinkError.empty())
				self.fErrors.sinkError = "cannot write";
			ERREXIT(info, JERR_FILE_WRITE);
		}
	}

	static boolean EmptyOutputBuffer(j_compress_ptr info)
	{
		Pass(info, kBlockBytes);
		InitDestination(info);
		return TRUE;
	}

	static void TermDestination(j_compress_ptr info)
	{
		JpegEncoder& self = Of(info);
		const size_t length = kBlockBytes - self.fDestination.free_in_buffer;
		if (length > 0)
			Pass(info, length);
	}

	ByteSink fSink;
	jpeg_compress_struct fInfo;
	JpegErrors fErrors;
	jpeg_destination_mgr fDestination{};
	std::unique_ptr<unsigned char[]> fBlock;
	bool fCreated = false;
};

}  // namespace

std::unique_ptr<RowEncoder> RowEncoder::Start(ImageFormat format, uint32_t width, uint32_t height,
	bool alpha, const EncodeOptions& options, ByteSink sink, std::string& error,
	const ImageMetadata& metadata, ByteRewriter rewrite)
{
	const bool inRows = format == ImageFormat::Png || format == ImageFormat::Jpeg;
	error = WhyNotWritable({width, height}, format, inRows ? HeldAs::kRows : HeldAs::kBitmap);
	if (!error.empty())
		return nullptr;
	if (format == ImageFormat::Png) {
		auto encoder = std::make_unique<PngEncoder>(std::move(sink), alpha, metadata);
		if (!encoder->Begin(width, height, options.pngLevel, error))
			return nullptr;
		return encoder;
	}
	if (format != ImageFormat::Jpeg)
		return StartWholeImageEncoder(format, width, height, alpha, options, metadata,
			std::move(sink), error, std::move(rewrite));
	auto encoder = std::make_unique<JpegEncoder>(std::move(sink));
	if (!encoder->Begin(width, height, options, metadata, error))
		return nullptr;
	return encoder;
}
