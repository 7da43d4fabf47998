// WebP (libwebp), AVIF (libavif) and TIFF (libtiff) writers. libwebp and libavif encode a whole
// picture at once, and libtiff ends its file by going back to the header, so these gather the
// rows (or the file) in memory and hand the bytes on when the image is complete.
#include "whole_image_encoders.h"

#include <avif/avif.h>
#include <tiffio.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <tiff_memory_words.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

// The bytes reach the sink in blocks of this size.
constexpr size_t kBlockBytes = 1u << 20;

bool Hand(const ByteSink& sink, const unsigned char* bytes, size_t length, std::string& error)
{
	for (size_t at = 0; at < length; at += kBlockBytes)
		if (!sink({bytes + at, std::min(kBlockBytes, length - at)}, error))
			return false;
	return true;
}

// Rows gathered into one packed blue-green-red-alpha block, encoded by Encode at the end.
class GatheringEncoder : public RowEncoder {
  public:
	GatheringEncoder(uint32_t width, uint32_t height, const ImageMetadata& metadata, ByteSink sink)
		: fWidth(width), fHeight(height), fMetadata(metadata), fSink(std::move(sink))
	{
	}

	bool Reserve(std::string& error)
	{
		try {
			fPixels.reserve(size_t{fWidth} * fHeight * 4);
		} catch (const std::bad_alloc&) {
			error = "out of memory";
			return false;
		}
		return true;
	}

	bool WriteRows(
		const unsigned char* first, size_t stride, uint32_t count, std::string& error) override
	{
		if (fRows + count > fHeight) {
			error = "more rows than the image has";
			return false;
		}
		for (uint32_t y = 0; y < count; y++)
			fPixels.insert(fPixels.end(), first + y * stride, first + y * stride + fWidth * 4);
		fRows += count;
		return true;
	}

	bool Finish(std::string& error) override
	{
		if (fRows != fHeight) {
			error = "the image has rows missing";
			return false;
		}
		return Encode(error);
	}

  protected:
	virtual bool Encode(std::string& error) = 0;

	uint32_t fWidth, fHeight;
	ImageMetadata fMetadata;
	ByteSink fSink;
	std::vector<unsigned char> fPixels;
	uint32_t fRows = 0;
};

// --- WebP: lossy at a quality, or lossless with every pixel's colour kept as it is (also where
// alpha is 0, as PNG keeps it).

class WebpEncoder final : public GatheringEncoder {
  public:
	WebpEncoder(uint32_t width, uint32_t height, const EncodeOptions& options,
		const ImageMetadata& metadata, ByteSink sink)
		: GatheringEncoder(width, height, metadata, std::move(sink)), fOptions(options)
	{
	}

  private:
	bool Encode(std::string& error) override
	{
		WebPConfig config;
		WebPPicture picture;
		if (!WebPConfigInit(&config) || !WebPPictureInit(&picture)) {
			error = "libwebp version mismatch";
			return false;
		}
		if (fOptions.webpLossless) {
			// Level 1 of libwebp's lossless effort: nearly the size of its default, in a
			// fraction of the time.
			WebPConfigLosslessPreset(&config, 1);
			config.exact = 1;
		} else {
			config.quality = static_cast<float>(fOptions.quality);
		}
		config.thread_level = 0;
		picture.use_argb = 1;
		picture.width = static_cast<int>(fWidth);
		picture.height = static_cast<int>(fHeight);
		WebPMemoryWriter writer;
		WebPMemoryWriterInit(&writer);
		picture.writer = WebPMemoryWrite;
		picture.custom_ptr = &writer;
		const bool encoded =
			WebPPictureImportBGRA(&picture, fPixels.data(), static_cast<int>(fWidth * 4))
			&& WebPEncode(&config, &picture);
		if (!encoded)
			error = picture.error_code == VP8_ENC_ERROR_OUT_OF_MEMORY
							|| picture.error_code == VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY
						? "out of memory"
						: "libwebp cannot encode the image (error "
							  + std::to_string(static_cast<int>(picture.error_code)) + ")";
		WebPPictureFree(&picture);
		fPixels = {};
		bool handed = false;
		if (encoded && !HasMetadata()) {
			handed = Hand(fSink, writer.mem, writer.size, error);
		} else if (encoded) {
			WebPData file{};
			handed = WithMetadata({writer.mem, writer.size}, file, error)
					 && Hand(fSink, file.bytes, file.size, error);
			WebPDataClear(&file);
		}
		WebPMemoryWriterClear(&writer);
		return handed;
	}

	bool HasMetadata() const
	{
		return !fMetadata.iccProfile.empty() || !fMetadata.exif.empty() || !fMetadata.xmp.empty();
	}

	// The image's bitstream in an extended file with the ICCP, EXIF and XMP chunks.
	bool WithMetadata(const WebPData& image, WebPData& file, std::string& error)
	{
		WebPMux* mux = WebPMuxCreate(&image, 1);
		bool made = mux != nullptr;
		const auto chunk = [&](const char* fourcc, const std::vector<unsigned char>& bytes) {
			const WebPData data{bytes.data(), bytes.size()};
			if (made && !bytes.empty())
				made = WebPMuxSetChunk(mux, fourcc, &data, 1) == WEBP_MUX_OK;
		};
		chunk("ICCP", fMetadata.iccProfile);
		chunk("EXIF", fMetadata.exif);
		chunk("XMP ", fMetadata.xmp);
		made = made && WebPMuxAssemble(mux, &file) == WEBP_MUX_OK;
		WebPMuxDelete(mux);
		if (!made)
			error = "libwebp cannot add the metadata";
		return made;
	}

	EncodeOptions fOptions;
};

// --- AVIF: 4:2:0 at a quality (libavif's quantizer, 0 best to 63), alpha at the same quality.

struct AvifImageDeleter {
	void operator()(avifImage* image) const { avifImageDestroy(image); }
};
struct AvifEncoderDeleter {
	void operator()(avifEncoder* encoder) const { avifEncoderDestroy(encoder); }
};

class AvifEncoder final : public GatheringEncoder {
  public:
	AvifEncoder(uint32_t width, uint32_t height, bool alpha, const EncodeOptions& options,
		const ImageMetadata& metadata, ByteSink sink)
		: GatheringEncoder(width, height, metadata, std::move(sink)), fAlpha(alpha),
		  fOptions(options)
	{
	}

  private:
	bool Failed(avifResult result, std::string& error)
	{
		error = result == AVIF_RESULT_OUT_OF_MEMORY ? "out of memory" : avifResultToString(result);
		return false;
	}

	bool Encode(std::string& error) override
	{
		const std::unique_ptr<avifImage, AvifImageDeleter> image(
			avifImageCreate(fWidth, fHeight, 8, AVIF_PIXEL_FORMAT_YUV420));
		const std::unique_ptr<avifEncoder, AvifEncoderDeleter> encoder(avifEncoderCreate());
		if (!image || !encoder) {
			error = "out of memory";
			return false;
		}
		avifRGBImage rgb;
		avifRGBImageSetDefaults(&rgb, image.get());
		rgb.format = AVIF_RGB_FORMAT_BGRA;
		rgb.depth = 8;
		rgb.ignoreAlpha = fAlpha ? AVIF_FALSE : AVIF_TRUE;
		rgb.pixels = fPixels.data();
		rgb.rowBytes = fWidth * 4;
		if (const avifResult result = avifImageRGBToYUV(image.get(), &rgb))
			return Failed(result, error);
		fPixels = {};
		if (!fMetadata.iccProfile.empty())
			avifImageSetProfileICC(
				image.get(), fMetadata.iccProfile.data(), fMetadata.iccProfile.size());
		if (!fMetadata.exif.empty())
			avifImageSetMetadataExif(image.get(), fMetadata.exif.data(), fMetadata.exif.size());
		if (!fMetadata.xmp.empty())
			avifImageSetMetadataXMP(image.get(), fMetadata.xmp.data(), fMetadata.xmp.size());
		// libavif takes the EXIF orientation for a rotation and mirror of its own: the pixels
		// are written as they are, so none is stored.
		image->transformFlags &= ~(AVIF_TRANSFORM_IROT | AVIF_TRANSFORM_IMIR);
		// Quality 100 is the best quantizer, 1 nearly the worst.
		const int quantizer = (100 - fOptions.quality) * AVIF_QUANTIZER_WORST_QUALITY / 100;
		encoder->minQuantizer = encoder->maxQuantizer = quantizer;
		encoder->minQuantizerAlpha = encoder->maxQuantizerAlpha = quantizer;
		encoder->speed = kAvifSpeed;
		encoder->maxThreads = 1;
		avifRWData out = AVIF_DATA_EMPTY;
		if (const avifResult result = avifEncoderWrite(encoder.get(), image.get(), &out))
			return Failed(result, error);
		const bool handed = Hand(fSink, out.data, out.size, error);
		avifRWDataFree(&out);
		return handed;
	}

	bool fAlpha;
	EncodeOptions fOptions;
};

// --- TIFF: deflate with the horizontal predictor, RGB or RGBA with unassociated alpha, strips
// of about 64 KiB. libtiff writes the header, then each strip as it fills, then the directory,
// and last goes back to the header to point it at the directory. With a rewriter the bytes at
// the file's end are handed to the sink a block at a time and that last write goes to the
// rewriter; without one the file is made in memory, where libtiff can go back to its header.

struct TiffFile {
	// The file's bytes from `handed` on; those before went to the sink already.
	std::vector<unsigned char> bytes;
	uint64_t handed = 0;
	uint64_t at = 0;
	const ByteSink* sink = nullptr;         // set when streaming
	const ByteRewriter* rewrite = nullptr;  // set when streaming
	std::string error;                      // libtiff's first error message
	std::string outputError;                // the sink's or the rewriter's
	bool full = false;                      // the block could not grow

	uint64_t Size() const { return handed + bytes.size(); }

	// Hands the bytes held to the sink once they fill a block, or all of them at the end.
	bool Pass(bool all)
	{
		if (sink == nullptr || bytes.empty() || (!all && bytes.size() < kBlockBytes))
			return true;
		if (!Hand(*sink, bytes.data(), bytes.size(), outputError))
			return false;
		handed += bytes.size();
		bytes.clear();
		return true;
	}
};

tmsize_t TiffRead(thandle_t, void*, tmsize_t)
{
	return 0;
}

tmsize_t TiffWrite(thandle_t handle, void* data, tmsize_t length)
{
	auto* file = static_cast<TiffFile*>(handle);
	auto* from = static_cast<const unsigned char*>(data);
	auto count = static_cast<size_t>(length);
	// What falls before the bytes held is written again where the sink put it.
	if (file->at < file->handed) {
		const size_t before =
			static_cast<size_t>(std::min<uint64_t>(count, file->handed - file->at));
		if (file->rewrite == nullptr
			|| !(*file->rewrite)(file->at, {from, before}, file->outputError))
			return 0;
		from += before;
		count -= before;
		file->at += before;
		if (count == 0)
			return length;
	}
	const size_t offset = static_cast<size_t>(file->at - file->handed);
	try {
		if (offset + count > file->bytes.size())
			file->bytes.resize(offset + count);
	} catch (const std::bad_alloc&) {
		file->full = true;
		return 0;
	}
	std::memcpy(file->bytes.data() + offset, from, count);
	file->at += count;
	if (!file->Pass(false))
		return 0;
	return length;
}

toff_t TiffSeek(thandle_t handle, toff_t offset, int whence)
{
	auto* file = static_cast<TiffFile*>(handle);
	const uint64_t base = whence == SEEK_CUR ? file->at : whence == SEEK_END ? file->Size() : 0;
	file->at = base + offset;
	return file->at;
}

int TiffClose(thandle_t)
{
	return 0;
}

toff_t TiffSize(thandle_t handle)
{
	return static_cast<TiffFile*>(handle)->Size();
}

int TiffKeepError(TIFF*, void* user, const char*, const char* format, va_list arguments)
{
	auto* file = static_cast<TiffFile*>(user);
	if (file->error.empty()) {
		char message[256];
		std::vsnprintf(message, sizeof message, format, arguments);
		file->error = TiffOutOfMemory(message) ? "out of memory (" + std::string(message) + ")"
											   : std::string(message);
	}
	return 1;
}

int TiffDropWarning(TIFF*, void*, const char*, const char*, va_list)
{
	return 1;
}

struct TiffOptionsDeleter {
	void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

class TiffEncoder final : public RowEncoder {
  public:
	TiffEncoder(uint32_t width, bool alpha, const ImageMetadata& metadata, ByteSink sink,
		ByteRewriter rewrite)
		: fWidth(width), fChannels(alpha ? 4 : 3), fMetadata(metadata), fSink(std::move(sink)),
		  fRewrite(std::move(rewrite))
	{
		if (fRewrite) {
			fFile.sink = &fSink;
			fFile.rewrite = &fRewrite;
		}
	}

	~TiffEncoder() override
	{
		if (fTiff != nullptr)
			TIFFClose(fTiff);
	}

	TiffEncoder(const TiffEncoder&) = delete;
	TiffEncoder& operator=(const TiffEncoder&) = delete;

	bool Begin(uint32_t height, std::string& error)
	{
		const std::unique_ptr<TIFFOpenOptions, TiffOptionsDeleter> options(TIFFOpenOptionsAlloc());
		if (!options) {
			error = "out of memory";
			return false;
		}
		TIFFOpenOptionsSetErrorHandlerExtR(options.get(), TiffKeepError, &fFile);
		TIFFOpenOptionsSetWarningHandlerExtR(options.get(), TiffDropWarning, &fFile);
		// Past 4 GiB a classic TIFF's offsets end: BigTIFF then ("8").
		const bool big = uint64_t{fWidth} * height * fChannels > (uint64_t{1} << 31);
		fTiff = TIFFClientOpenExt("image", big ? "w8" : "w", &fFile, TiffRead, TiffWrite, TiffSeek,
			TiffClose, TiffSize, nullptr, nullptr, options.get());
		fRow.resize(size_t{fWidth} * fChannels);
		const uint32_t rowsPerStrip =
			std::max<uint32_t>(1, static_cast<uint32_t>((64u << 10) / fRow.size()));
		const bool set = fTiff != nullptr && TIFFSetField(fTiff, TIFFTAG_IMAGEWIDTH, fWidth)
						 && TIFFSetField(fTiff, TIFFTAG_IMAGELENGTH, height)
						 && TIFFSetField(fTiff, TIFFTAG_SAMPLESPERPIXEL, fChannels)
						 && TIFFSetField(fTiff, TIFFTAG_BITSPERSAMPLE, 8)
						 && TIFFSetField(fTiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB)
						 && TIFFSetField(fTiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG)
						 && TIFFSetField(fTiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE)
						 && TIFFSetField(fTiff, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL)
						 && TIFFSetField(fTiff, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
		if (set && !fMetadata.iccProfile.empty()
			&& !TIFFSetField(fTiff, TIFFTAG_ICCPROFILE,
				static_cast<uint32_t>(fMetadata.iccProfile.size()), fMetadata.iccProfile.data()))
			return Failed(error);
		if (set && !fMetadata.xmp.empty()
			&& !TIFFSetField(fTiff, TIFFTAG_XMLPACKET, static_cast<uint32_t>(fMetadata.xmp.size()),
				fMetadata.xmp.data()))
			return Failed(error);
		if (set && fChannels == 4) {
			const uint16_t kinds[] = {EXTRASAMPLE_UNASSALPHA};
			if (!TIFFSetField(fTiff, TIFFTAG_EXTRASAMPLES, 1, kinds))
				return Failed(error);
		}
		return set || Failed(error);
	}

	bool WriteRows(
		const unsigned char* first, size_t stride, uint32_t count, std::string& error) override
	{
		for (uint32_t y = 0; y < count; y++, fNextRow++) {
			const unsigned char* from = first + y * stride;
			unsigned char* to = fRow.data();
			for (uint32_t x = 0; x < fWidth; x++, from += 4, to += fChannels) {
				to[0] = from[2];
				to[1] = from[1];
				to[2] = from[0];
				if (fChannels == 4)
					to[3] = from[3];
			}
			if (TIFFWriteScanline(fTiff, fRow.data(), fNextRow, 0) != 1)
				return Failed(error);
		}
		return true;
	}

	bool Finish(std::string& error) override
	{
		const bool flushed = TIFFFlush(fTiff) == 1;
		TIFFClose(fTiff);
		fTiff = nullptr;
		if (!flushed || fFile.full || !fFile.error.empty() || !fFile.outputError.empty())
			return Failed(error);
		if (fRewrite)
			return fFile.Pass(true) || Failed(error);
		return Hand(fSink, fFile.bytes.data(), fFile.bytes.size(), error);
	}

  private:
	bool Failed(std::string& error)
	{
		error = !fFile.outputError.empty() ? fFile.outputError
				: fFile.full               ? "out of memory"
				: fFile.error.empty()      ? "libtiff cannot write the image"
										   : fFile.error;
		return false;
	}

	uint32_t fWidth;
	uint16_t fChannels;
	ImageMetadata fMetadata;
	ByteSink fSink;
	ByteRewriter fRewrite;
	TiffFile fFile;
	TIFF* fTiff = nullptr;
	std::vector<unsigned char> fRow;
	uint32_t fNextRow = 0;
};

}  // namespace

std::unique_ptr<RowEncoder> StartWholeImageEncoder(ImageFormat format, uint32_t width,
	uint32_t height, bool alpha, const EncodeOptions& options, const ImageMetadata& metadata,
	ByteSink sink, std::string& error, ByteRewriter rewrite)
{
	if (format == ImageFormat::Tiff) {
		auto encoder = std::make_unique<TiffEncoder>(
			width, alpha, metadata, std::move(sink), std::move(rewrite));
		if (!encoder->Begin(height, error))
			return nullptr;
		return encoder;
	}
	std::unique_ptr<GatheringEncoder> encoder;
	if (format == ImageFormat::Webp)
		encoder = std::make_unique<WebpEncoder>(width, height, options, metadata, std::move(sink));
	else
		encoder =
			std::make_unique<AvifEncoder>(width, height, alpha, options, metadata, std::move(sink));
	if (!encoder->Reserve(error))
		return nullptr;
	return encoder;
}
