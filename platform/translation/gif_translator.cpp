// GIF on giflib: the first frame on its logical screen, with its transparent colour. A
// transparent pixel keeps its palette colour with alpha 0; pixels outside the frame and indices
// past the colour table are transparent black. A frame that is not interlaced is also decoded
// a line at a time, as the stream brings it.
#include "translator.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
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

// The same from a stream: as many bytes as it has up to `length`; giflib takes fewer for a
// file that ended.
int ReadStream(GifFileType* gif, GifByteType* out, int length)
{
	auto* bytes = static_cast<ByteStream*>(gif->UserData);
	int done = 0;
	while (done < length) {
		const unsigned char* data = nullptr;
		size_t size = 0;
		if (!bytes->Next(data, size))
			break;
		const size_t taken = std::min(size, static_cast<size_t>(length - done));
		std::memcpy(out + done, data, taken);
		bytes->Unread(size - taken);
		done += static_cast<int>(taken);
	}
	return done;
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
Verdict OpenFirstFrame(void* source, InputFunc read, Gif& gif, int& transparent)
{
	int error = 0;
	gif.reset(DGifOpen(source, read, &error));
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
	Verdict verdict = OpenFirstFrame(&reader, ReadInput, gif, transparent);
	if (verdict.Ok())
		size = CanvasOf(*gif);
	return verdict;
}

// The first frame's colours, checked against the canvas that the header declared.
Verdict CheckFrame(const GifFileType& gif, ImageSize size, const ColorMapObject*& colours)
{
	const ImageSize canvas = CanvasOf(gif);
	if (canvas.width != size.width || canvas.height != size.height)
		return Corrupt("the header changed");
	const GifImageDesc& frame = gif.Image;
	colours = frame.ColorMap != nullptr ? frame.ColorMap : gif.SColorMap;
	if (colours == nullptr || colours->Colors == nullptr)
		return Corrupt("no colour table");
	if (frame.Left < 0 || frame.Top < 0 || frame.Width < 0 || frame.Height < 0)
		return Corrupt("frame outside the image");
	return {};
}

// One line of the frame's indices into blue, green, red, alpha from `out` on; indices past the
// colour table leave their pixel as it is.
void PutLine(const GifPixelType* line, int width, const ColorMapObject& colours, int transparent,
	unsigned char* out)
{
	for (int x = 0; x < width; x++, out += 4) {
		const int index = line[static_cast<size_t>(x)];
		if (index >= colours.ColorCount)
			continue;
		const GifColorType& colour = colours.Colors[index];
		out[0] = colour.Blue;
		out[1] = colour.Green;
		out[2] = colour.Red;
		out[3] = index == transparent ? 0 : 255;
	}
}

Verdict Decode(
	Span bytes, ImageSize size, unsigned char* pixels, const ImageLimits&, ImageMetadata&)
{
	Reader reader{bytes};
	Gif gif;
	int transparent;
	if (Verdict verdict = OpenFirstFrame(&reader, ReadInput, gif, transparent); !verdict.Ok())
		return verdict;
	const ColorMapObject* colours = nullptr;
	if (Verdict verdict = CheckFrame(*gif, size, colours); !verdict.Ok())
		return verdict;
	const GifImageDesc& frame = gif->Image;

	// An interlaced frame sends rows 0, 8, 16, ..., then 4, 12, ..., then 2, 6, ..., then 1, 3, ...
	const int passStart[] = {0, 4, 2, 1}, passStep[] = {8, 8, 4, 2};
	std::vector<GifPixelType> row(static_cast<size_t>(frame.Width));
	for (int pass = 0; pass < (frame.Interlace ? 4 : 1); pass++) {
		const int start = frame.Interlace ? passStart[pass] : 0;
		const int step = frame.Interlace ? passStep[pass] : 1;
		for (int y = start; y < frame.Height; y += step) {
			if (frame.Width > 0 && DGifGetLine(gif.get(), row.data(), frame.Width) == GIF_ERROR)
				return FromError(gif->Error);
			PutLine(row.data(), frame.Width, *colours, transparent,
				pixels
					+ (size_t{size.width} * static_cast<size_t>(frame.Top + y)
						  + static_cast<size_t>(frame.Left))
						  * 4);
		}
	}
	// What follows the frame (more frames, the trailer) is not needed.
	return {};
}

// The canvas a row at a time: transparent black above and below the frame and beside it, the
// frame's lines as giflib decodes them in between.
class GifRows final : public RowDecoder {
  public:
	Verdict Open(ByteStream& bytes, ImageSize size, bool& interlaced)
	{
		fBytes = &bytes;
		if (Verdict verdict = OpenFirstFrame(&bytes, ReadStream, fGif, fTransparent); !verdict.Ok())
			return Checked(verdict);
		if (Verdict verdict = CheckFrame(*fGif, size, fColours); !verdict.Ok())
			return verdict;
		interlaced = fGif->Image.Interlace;
		fWidth = size.width;
		try {
			fLine.resize(static_cast<size_t>(fGif->Image.Width));
		} catch (const std::bad_alloc&) {
			return {ImageStatus::kNoMemory, "a line of " + std::to_string(fGif->Image.Width)};
		}
		return {};
	}

	Verdict ReadRows(unsigned char* first, size_t stride, uint32_t count) override
	{
		if (fFailed)
			return Corrupt("read after a failure");
		const GifImageDesc& frame = fGif->Image;
		for (uint32_t y = 0; y < count; y++, fNextRow++) {
			unsigned char* row = first + y * stride;
			std::memset(row, 0, size_t{fWidth} * 4);
			const int64_t line = int64_t{fNextRow} - frame.Top;
			if (line < 0 || line >= frame.Height || frame.Width == 0)
				continue;
			if (DGifGetLine(fGif.get(), fLine.data(), frame.Width) == GIF_ERROR) {
				fFailed = true;
				return Checked(FromError(fGif->Error));
			}
			PutLine(fLine.data(), frame.Width, *fColours, fTransparent,
				row + static_cast<size_t>(frame.Left) * 4);
		}
		return {};
	}

  private:
	// A file that could not be read is unreadable, not cut short.
	Verdict Checked(Verdict verdict) const
	{
		if (!fBytes->Error().empty())
			return {ImageStatus::kUnreadable, fBytes->Error()};
		return verdict;
	}

	ByteStream* fBytes = nullptr;
	Gif fGif;
	int fTransparent = NO_TRANSPARENT_COLOR;
	const ColorMapObject* fColours = nullptr;
	uint32_t fWidth = 0;
	std::vector<GifPixelType> fLine;
	uint32_t fNextRow = 0;
	bool fFailed = false;
};

// An interlaced frame's lines come pass by pass: such a file is decoded whole.
std::unique_ptr<RowDecoder> OpenRows(
	ByteStream& bytes, ImageSize size, const ImageLimits&, Verdict& verdict)
{
	auto rows = std::make_unique<GifRows>();
	bool interlaced = false;
	verdict = rows->Open(bytes, size, interlaced);
	if (!verdict.Ok())
		return nullptr;
	if (interlaced) {
		rows.reset();
		verdict = bytes.Rewind() ? Verdict{} : Corrupt("cannot read the file again");
		return nullptr;
	}
	return rows;
}

}  // namespace

const Translator kGifTranslator = {"GIF", Matches, ReadSize, Decode, 0, OpenRows};

}  // namespace translation
