// JPEG XL on libjxl, the bare codestream or the container: the first frame as shown (an
// animation's first frame with its blending done), as 8-bit blue-green-red-alpha with straight
// alpha. The pixels are given as stored with the codestream's orientation, for the layer to
// apply like an EXIF one; the container's EXIF and XMP boxes (plain or Brotli-compressed) are
// carried, the EXIF orientation made to agree with the codestream's, which takes precedence.
#include "translator.h"

#include <jxl/decode.h>
#include <jxl/decode_cxx.h>

#include <ExifOrientation.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace translation {
namespace {

bool Matches(Span bytes)
{
	const JxlSignature signature = JxlSignatureCheck(bytes.data, bytes.size);
	return signature == JXL_SIG_CODESTREAM || signature == JXL_SIG_CONTAINER;
}

// A decoder over the whole input that reports `events`. The input is left open: asked for more
// of it, libjxl says so (a short file) instead of failing with no reason.
JxlDecoderPtr Open(Span bytes, int events)
{
	JxlDecoderPtr decoder = JxlDecoderMake(nullptr);
	if (!decoder || JxlDecoderSubscribeEvents(decoder.get(), events) != JXL_DEC_SUCCESS
		|| JxlDecoderSetKeepOrientation(decoder.get(), JXL_TRUE) != JXL_DEC_SUCCESS
		|| JxlDecoderSetUnpremultiplyAlpha(decoder.get(), JXL_TRUE) != JXL_DEC_SUCCESS
		|| JxlDecoderSetInput(decoder.get(), bytes.data, bytes.size) != JXL_DEC_SUCCESS)
		return nullptr;
	return decoder;
}

// libjxl names no reason for an error; wanting more than the whole file is a short file.
Verdict Failure(JxlDecoderStatus status)
{
	return status == JXL_DEC_NEED_MORE_INPUT ? Truncated() : Corrupt("undecodable data");
}

Verdict ReadBasicInfo(JxlDecoder* decoder, JxlBasicInfo& info)
{
	const JxlDecoderStatus status = JxlDecoderProcessInput(decoder);
	if (status != JXL_DEC_BASIC_INFO)
		return Failure(status);
	if (JxlDecoderGetBasicInfo(decoder, &info) != JXL_DEC_SUCCESS)
		return Corrupt("unreadable header");
	if (info.xsize == 0 || info.ysize == 0)
		return Corrupt("no pixels");
	return {};
}

Verdict ReadSize(Span bytes, ImageSize& size)
{
	const JxlDecoderPtr decoder = Open(bytes, JXL_DEC_BASIC_INFO);
	if (!decoder)
		return Corrupt("out of memory");
	JxlBasicInfo info;
	if (Verdict verdict = ReadBasicInfo(decoder.get(), info); !verdict.Ok())
		return verdict;
	size = {info.xsize, info.ysize};
	return {};
}

// The orientation from the codestream's header, when the bytes reach it.
uint8_t ReadOrientation(Span bytes)
{
	const JxlDecoderPtr decoder = Open(bytes, JXL_DEC_BASIC_INFO);
	JxlBasicInfo info;
	if (!decoder || !ReadBasicInfo(decoder.get(), info).Ok())
		return 1;
	return static_cast<uint8_t>(std::clamp<int>(info.orientation, 1, 8));
}

// The first "Exif" and "xml " boxes of a container, decompressed where they are "brob" boxes,
// each of at most kLargestBlockOfUnknownInput bytes (a compressed box says nothing of its size
// before it is unpacked). A box that cannot be read whole is left out.
void ReadMetadataBoxes(Span bytes, ImageMetadata& metadata)
{
	const JxlDecoderPtr decoder = Open(bytes, JXL_DEC_BOX);
	if (!decoder || JxlDecoderSetDecompressBoxes(decoder.get(), JXL_TRUE) != JXL_DEC_SUCCESS)
		return;
	// The whole file is there: a box that ends it is then whole, not waiting for more input.
	JxlDecoderCloseInput(decoder.get());
	std::vector<unsigned char>* box = nullptr;  // the one being read
	size_t used = 0;
	const auto finish = [&] {
		if (box != nullptr)
			box->resize(box->size() - JxlDecoderReleaseBoxBuffer(decoder.get()));
		box = nullptr;
	};
	for (;;) {
		const JxlDecoderStatus status = JxlDecoderProcessInput(decoder.get());
		if (status == JXL_DEC_BOX) {
			finish();
			JxlBoxType type;
			if (JxlDecoderGetBoxType(decoder.get(), type, JXL_TRUE) != JXL_DEC_SUCCESS)
				return;
			if (std::memcmp(type, "Exif", 4) == 0 && metadata.exif.empty())
				box = &metadata.exif;
			else if (std::memcmp(type, "xml ", 4) == 0 && metadata.xmp.empty())
				box = &metadata.xmp;
			else
				continue;
			uint64_t raw = 0;
			JxlDecoderGetBoxSizeRaw(decoder.get(), &raw);
			box->resize(
				static_cast<size_t>(std::clamp<uint64_t>(raw, 4096, kLargestBlockOfUnknownInput)));
			used = 0;
			if (JxlDecoderSetBoxBuffer(decoder.get(), box->data(), box->size())
				!= JXL_DEC_SUCCESS) {
				box->clear();
				return;
			}
		} else if (status == JXL_DEC_BOX_NEED_MORE_OUTPUT && box != nullptr) {
			used = box->size() - JxlDecoderReleaseBoxBuffer(decoder.get());
			if (box->size() >= kLargestBlockOfUnknownInput) {
				box->clear();
				box = nullptr;
				return;
			}
			box->resize(static_cast<size_t>(
				std::min<uint64_t>(uint64_t{box->size()} * 2, kLargestBlockOfUnknownInput)));
			if (JxlDecoderSetBoxBuffer(decoder.get(), box->data() + used, box->size() - used)
				!= JXL_DEC_SUCCESS) {
				box->clear();
				return;
			}
		} else {
			// The end of the file, or a box cut short or damaged: that one is left out.
			if (status == JXL_DEC_SUCCESS)
				finish();
			else if (box != nullptr)
				box->clear();
			return;
		}
	}
}

// The profile that the file stores or that its colour encoding stands for, as libjxl gives it.
void ReadColourProfile(JxlDecoder* decoder, std::vector<unsigned char>& profile)
{
	size_t length = 0;
	if (JxlDecoderGetICCProfileSize(decoder, nullptr, JXL_COLOR_PROFILE_TARGET_ORIGINAL, &length)
			!= JXL_DEC_SUCCESS
		|| length == 0)
		return;
	profile.resize(length);
	if (JxlDecoderGetColorAsICCProfile(
			decoder, nullptr, JXL_COLOR_PROFILE_TARGET_ORIGINAL, profile.data(), profile.size())
		!= JXL_DEC_SUCCESS)
		profile.clear();
}

Verdict Decode(
	Span bytes, ImageSize size, unsigned char* pixels, const ImageLimits&, ImageMetadata& metadata)
{
	const JxlDecoderPtr decoder =
		Open(bytes, JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING | JXL_DEC_FULL_IMAGE);
	if (!decoder)
		return Corrupt("out of memory");
	JxlBasicInfo info;
	if (Verdict verdict = ReadBasicInfo(decoder.get(), info); !verdict.Ok())
		return verdict;
	if (info.xsize != size.width || info.ysize != size.height)
		return Corrupt("the header changed");
	const JxlPixelFormat format{4, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
	const size_t length = size_t{size.width} * size.height * 4;
	for (;;) {
		const JxlDecoderStatus status = JxlDecoderProcessInput(decoder.get());
		if (status == JXL_DEC_COLOR_ENCODING) {
			ReadColourProfile(decoder.get(), metadata.iccProfile);
		} else if (status == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
			size_t wanted = 0;
			if (JxlDecoderImageOutBufferSize(decoder.get(), &format, &wanted) != JXL_DEC_SUCCESS
				|| wanted != length
				|| JxlDecoderSetImageOutBuffer(decoder.get(), &format, pixels, length)
					   != JXL_DEC_SUCCESS)
				return Corrupt("unexpected decoded size");
		} else if (status == JXL_DEC_FULL_IMAGE) {
			break;  // the first frame; an animation's others are not needed
		} else {
			return Failure(status);
		}
	}
	for (size_t at = 0; at < length; at += 4)
		std::swap(pixels[at], pixels[at + 2]);
	metadata.grey = info.num_color_channels == 1;
	metadata.orientation = static_cast<uint8_t>(std::clamp<int>(info.orientation, 1, 8));
	if (JxlSignatureCheck(bytes.data, bytes.size) == JXL_SIG_CONTAINER) {
		ReadMetadataBoxes(bytes, metadata);
		KeepExifFromItsTiffHeader(metadata.exif);
		WriteExifOrientation(metadata.exif, metadata.orientation);
	}
	return {};
}

}  // namespace

// libjxl works on 32-bit float planes, three colour channels and alpha, and keeps a few more
// for its filters and the previous frame of an animation.
const Translator kJxlTranslator = {
	"JPEG XL", Matches, ReadSize, Decode, 32, nullptr, ReadOrientation};

}  // namespace translation
