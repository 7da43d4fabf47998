// GIF on giflib: the first frame on its logical screen, with its transparent colour. A
// transparent pixel keeps its palette colour with alpha 0; pixels outside the frame and indices
// past the colour table are transparent black.
#include "translator.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace translation {
namespace {

struct Reader {
	Span bytes;
	size_t at = 0;
};

int ReadInput(GifFileType* gif, GifByteType* out, int length)
{
	auto* reader = static_cast<Reader*>(gif->UserData);
	const size_t count =
		std::min(static_cast<size_t>(std::max(length, 0)), reader->bytes.size - reader->at);
	std::memcpy(out, reader->bytes.data + reader->at, count);
	reader->at += count;
	return static_cast<int>(count);
}

struct GifCloser {
	void operator()(GifFileType* gif) const
	{
		int ignored;
		DGifCloseFile(gif, &ignored);
	}
};
using Gif = std::unique_ptr<GifFileType, GifCloser>;

Verdict FromError(int error)
{
	if (error == D_GIF_ERR_READ_FAILED || error == D_GIF_ERR_EOF_TOO_SOON)
		return Truncated();
	const char* message = GifErrorString(error);
	return Corrupt(message != nullptr ? message : "undecodable data");
}

bool Matches(Span bytes)
{
	return StartsWith(bytes, "GIF87a", 6) || StartsWith(bytes, "GIF89a", 6);
}

// Opens the file and reads up to the first frame's descriptor, taking the transparent index
// from the graphic control block before it (-1 for none).
Verdict OpenFirstFrame(Reader& reader, Gif& gif, int& transparent)
{
	int error = 0;
	gif.reset(DGifOpen(&reader, ReadInput, &error));
	if (!gif)
		return FromError(error);
	transparent = NO_TRANSPARENT_COLOR;
	for (;;) {
		GifRecordType record;
		if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR)
			return FromError(gif->Error);
		if (record == IMAGE_DESC_RECORD_TYPE)
			return DGifGetImageDesc(gif.get()) == GIF_ERROR ? FromError(gif->Error) : Verdict{};
		if (record == TERMINATE_RECORD_TYPE)
			return Corrupt("no image");
		if (record != EXTENSION_RECORD_TYPE)
			return Corrupt("unexpected record");
		int code = 0;
		GifByteType* block = nullptr;
		if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR)
			return FromError(gif->Error);
		if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr) {
			GraphicsControlBlock control;
			if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK)
				transparent = control.TransparentColor;
		}
		while (block != nullptr)
			if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR)
				return FromError(gif->Error);
	}
}

// The logical screen, grown to hold the first frame if it reaches past it.
ImageSize CanvasOf(const GifFileType& gif)
{
	const GifImageDesc& frame = gif.Image;
	return {static_cast<uint32_t>(std::max<long>(gif.SWidth, long{frame.Left} + frame.Width)),
		static_cast<uint32_t>(std::max<long>(gif.SHeight, long{frame.Top} + frame.Height))};
}

Verdict ReadSize(Span bytes, ImageSize& size)
{
	Reader reader{bytes};
	Gif gif;
	int transparent;
	Verdict verdict = OpenFirstFrame(reader, gif, transparent);
	if (verdict.Ok())
		size = CanvasOf(*gif);
	return verdict;
}

Verdict Decode(
	Span bytes, ImageSize size, unsigned char* pixels, const ImageLimits&, ImageMetadata&)
{
	Reader reader{bytes};
	Gif gif;
	int transparent;
	if (Verdict verdict = OpenFirstFrame(reader, gif, transparent); !verdict.Ok())
		return verdict;
	const ImageSize canvas = CanvasOf(*gif);
	if (canvas.width != size.width || canvas.height != size.height)
		return Corrupt("the header changed");
	const GifImageDesc& frame = gif->Image;
	const ColorMapObject* colours = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
	if (colours == nullptr || colours->Colors == nullptr)
		return Corrupt("no colour table");
	if (frame.Left < 0 || frame.Top < 0 || frame.Width < 0 || frame.Height < 0)
		return Corrupt("frame outside the image");

	// An interlaced frame sends rows 0, 8, 16, ..., then 4, 12, ..., then 2, 6, ..., then 1, 3, ...
	const int passStart[] = {0, 4, 2, 1}, passStep[] = {8, 8, 4, 2};
	std::vector<GifPixelType> row(static_cast<size_t>(frame.Width));
	for (int pass = 0; pass < (frame.Interlace ? 4 : 1); pass++) {
		const int start = frame.Interlace ? passStart[pass] : 0;
		const int step = frame.Interlace ? passStep[pass] : 1;
		for (int y = start; y < frame.Height; y += step) {
			if (frame.Width > 0 && DGifGetLine(gif.get(), row.data(), frame.Width) == GIF_ERROR)
				return FromError(gif->Error);
			unsigned char* out = pixels
								 + (size_t{size.width} * static_cast<size_t>(frame.Top + y)
									   + static_cast<size_t>(frame.Left))
									   * 4;
			for (int x = 0; x < frame.Width; x++, out += 4) {
				const int index = row[static_cast<size_t>(x)];
				if (index >= colours->ColorCount)
					continue;
				const GifColorType& colour = colours->Colors[index];
				out[0] = colour.Blue;
				out[1] = colour.Green;
				out[2] = colour.Red;
				out[3] = index == transparent ? 0 : 255;
			}
		}
	}
	// What follows the frame (more frames, the trailer) is not needed.
	return {};
}

}  // namespace

const Translator kGifTranslator = {"GIF", Matches, ReadSize, Decode, 0};

}  // namespace translation
