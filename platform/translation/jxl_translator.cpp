// JPEG XL on libjxl, the bare codestream or the container: the first frame as shown (an
// animation's first frame with its blending done), as 8-bit blue-green-red-alpha with straight
// alpha. The pixels are given as stored with the codestream's orientation, for the layer to
// apply like an EXIF one.
#include "translator.h"

#include <jxl/decode.h>
#include <jxl/decode_cxx.h>

#include <algorithm>
#include <cstring>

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
	return {};
}

}  // namespace

// libjxl works on 32-bit float planes, three colour channels and alpha, and keeps a few more
// for its filters and the previous frame of an animation.
const Translator kJxlTranslator = {"JPEG XL", Matches, ReadSize, Decode, 32};

}  // namespace translation
