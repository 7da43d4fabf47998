// The bitmap functions: the choice between enlargement and reduction, the same-size copy, and
// each bitmap pair turned into planes and a plan for ScaleImage.
#include "bitmap_planes.h"
#include "resize_edges.h"
#include "scale_image.h"
#include "tolvex_resizer.h"

#include <Screen.h>

#include <cstring>

namespace tolvex {

namespace {

uint64_t BlockLength(const BBitmap* bitmap)
{
	return bitmap->BitsLength() > 0 ? static_cast<uint64_t>(bitmap->BitsLength()) : 0;
}

// The planes for extents e, when both blocks exist and hold what the pass reads and writes.
bool PlanBitmaps(const BBitmap* source, const BBitmap* destination, const color_map* palette,
	Pass pass, const PassExtents& e, BitmapScale& scale)
{
	scale = BitmapScale{};
	if (source->Bits() == nullptr || destination->Bits() == nullptr)
		return false;
	PassSize size;
	if (!PlanSize(e, size))
		return false;
	const uint32_t perPixel = palette != nullptr ? 1 : 4;
	// Both counts are at most 2^24, so these products cannot overflow 64 bits.
	if (uint64_t{size.columns} * size.rows * 4 > BlockLength(destination)
		|| uint64_t{PixelsOf(e.sw)} * PixelsOf(e.sh) * perPixel > BlockLength(source))
		return false;

	SourcePlane& s = scale.source;
	s.first = static_cast<const uint8_t*>(source->Bits());
	s.columns = PixelsOf(e.sw);
	s.rows = PixelsOf(e.sh);
	s.rowRule = RowRule::kBitmapBlock;
	if (palette != nullptr) {
		s.layout = SourceLayout::kPalette8;
		s.palette = palette->color_list;
		s.transparent = B_TRANSPARENT_8_BIT;
	}
	scale.destination = {static_cast<uint8_t*>(destination->Bits()), size.columns, size.rows,
		size_t{size.columns} * 4};
	scale.plan = {pass, e, size};
	return true;
}

bool TakenSpace(color_space space)
{
	return space == B_RGB32 || space == B_RGBA32 || space == B_CMAP8;
}

ScaleResult Decrease(BBitmap* source, BBitmap* destination, const ScaleControl& control)
{
	// One bitmap as both: at a whole width the reduction would copy it onto itself, and at a
	// fractional one it would overwrite pixels still to be read, by other threads too. Leaving
	// it as it is gives the copy's bytes and avoids the rest.
	if (source == nullptr || destination == nullptr || source == destination)
		return ScaleResult::kRefused;
	const color_space space = source->ColorSpace();
	if (!TakenSpace(space))
		return ScaleResult::kRefused;
	// A palette source is reduced through the main screen's palette.
	const BScreen screen(B_MAIN_SCREEN_ID);
	const color_map* map = space == B_CMAP8 ? screen.ColorMap() : nullptr;
	if (space == B_CMAP8 && map == nullptr)
		return ScaleResult::kRefused;
	BitmapScale scale;
	if (!PlanBitmapDecrease(source, destination, map, scale))
		return ScaleResult::kRefused;
	return ScaleImage(scale.source, scale.destination, scale.plan, control);
}

void CopySameSize(const BBitmap* source, BBitmap* destination)
{
	const int32 length = source->BitsLength();
	if (source->Bits() == nullptr || destination->Bits() == nullptr
		|| destination->BitsLength() < length)
		return;
	std::memcpy(destination->Bits(), source->Bits(), static_cast<size_t>(length));
}

ScaleResult Increase(BBitmap* source, BBitmap* destination, const ScaleControl& control)
{
	// One bitmap as both is a copy onto itself. Bounds holding a NaN are not equal to themselves,
	// so without this the palette path would write over the indices it still has to read.
	if (source == nullptr || destination == nullptr || source == destination)
		return ScaleResult::kRefused;
	const color_space space = source->ColorSpace();
	if (source->Bounds() == destination->Bounds() && space == destination->ColorSpace()) {
		CopySameSize(source, destination);
		return ScaleResult::kDone;
	}
	if (!TakenSpace(space))
		return ScaleResult::kRefused;
	BitmapScale scale;
	if (space == B_CMAP8) {
		const BScreen screen(B_MAIN_SCREEN_ID);
		const color_map* map = screen.ColorMap();
		if (map == nullptr || !PlanBitmapIncrease(source, destination, map, scale))
			return ScaleResult::kRefused;
		return ScaleImage(scale.source, scale.destination, scale.plan, control);
	}
	if (!PlanBitmapIncrease(source, destination, nullptr, scale))
		return ScaleResult::kRefused;
	return ScaleImage(scale.source, scale.destination, scale.plan, control);
}

}  // namespace

bool PlanBitmapDecrease(
	const BBitmap* source, const BBitmap* destination, const color_map* palette, BitmapScale& scale)
{
	return PlanBitmaps(source, destination, palette, Pass::kDecrease,
		DecreaseExtents(source->Bounds(), destination->Bounds()), scale);
}

bool PlanBitmapIncrease(
	const BBitmap* source, const BBitmap* destination, const color_map* palette, BitmapScale& scale)
{
	const BRect s = source->Bounds(), d = destination->Bounds();
	return PlanBitmaps(source, destination, palette, Pass::kIncrease,
		palette != nullptr ? PaletteIncreaseExtents(s, d) : IncreaseExtents(s, d), scale);
}

ScaleResult ResizeBitmap(BBitmap* source, BBitmap* destination, const ScaleControl& control)
{
	if (source == nullptr || destination == nullptr)
		return ScaleResult::kRefused;
	// The bounds are read afresh for each axis's test.
	if (SpanExceeds(source->Bounds(), destination->Bounds(), &BRect::left, &BRect::right)
		|| SpanExceeds(source->Bounds(), destination->Bounds(), &BRect::top, &BRect::bottom))
		return Increase(source, destination, control);
	return Decrease(source, destination, control);
}

void DecreaseBitmap(BBitmap* source, BBitmap* destination, Edges edges)
{
	Decrease(source, destination, {edges});
}

void IncreaseBitmap(BBitmap* source, BBitmap* destination, Edges edges)
{
	Increase(source, destination, {edges});
}

}  // namespace tolvex

void ResizeBitmap(BBitmap* source, BBitmap* destination)
{
	tolvex::ResizeBitmap(source, destination, {});
}

void DecreaseBitmap(BBitmap* source, BBitmap* destination)
{
	tolvex::Decrease(source, destination, {});
}

void IncreaseBitmap(BBitmap* source, BBitmap* destination)
{
	tolvex::Increase(source, destination, {});
}
