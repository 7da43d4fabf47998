// Corner-aligned bilinear enlargement of 32-bit and palette sources, and the same-size copy.
#include "bilinear_sample.h"
#include "float_rules.h"
#include "resize_edges.h"
#include "scale_job.h"
#include "tolvex_resizer.h"

#include <Screen.h>

#include <algorithm>
#include <cstring>

namespace tolvex {

namespace {

template <class Samples>
struct Enlarger {
	Samples samples;
	SourceRows rows;
	float sw, sh;
	// Past the source's last column or row: the nearest pixel of that column or row instead of
	// the blank pixel, ceil(extent) - 1 being the last whole position below the extent.
	bool extend;
	float lastColumn, lastRow;

	Pixel Sample(const SampleAxis& column, bool second, float row, bool rowInside) const
	{
		float at = second ? column.floor + 1.0f : column.floor;
		if (!rowInside || !(second ? column.secondInside : column.firstInside)) {
			if (!extend)
				return kBlankPixel;
			at = std::min(at, lastColumn);
			row = std::min(row, lastRow);
		}
		return samples.At(rows.Row(static_cast<uint32_t>(row)), static_cast<size_t>(at));
	}

	void Rows(const ScaleJob& job, uint32_t rowBegin, uint32_t rowEnd) const
	{
		const PassExtents& e = job.extents;
		for (uint32_t row = rowBegin; row < rowEnd; row++) {
			uint8_t* out = job.destination.Row(row);
			const SampleAxis y = SampleAt(e.ky, row, sh);
			const float ty = y.fraction;
			const float uy = 1.0f - ty;
			const float fyBelow = y.floor + 1.0f;
			for (uint32_t column = 0; column < job.size.columns; column++, out += 4) {
				const SampleAxis x = SampleAt(e.kx, column, sw);
				const double tx = Wide(x.fraction);
				const double ux = 1.0 - tx;
				const Pixel upperLeft = Sample(x, false, y.floor, y.firstInside);
				const Pixel upperRight = Sample(x, true, y.floor, y.firstInside);
				const Pixel lowerLeft = Sample(x, false, fyBelow, y.secondInside);
				const Pixel lowerRight = Sample(x, true, fyBelow, y.secondInside);
				for (int k = 0; k < 4; k++)
					out[k] = BlendChannel(upperLeft.channel[k], upperRight.channel[k],
						lowerLeft.channel[k], lowerRight.channel[k], tx, ux, ty, uy);
			}
		}
	}
};

// The palette path measures both bitmaps from (0, 0): right + 1 and bottom + 1.
PassExtents PaletteExtents(const BRect& s, const BRect& d)
{
	PassExtents e;
	e.sw = s.right + 1.0f;
	e.sh = s.bottom + 1.0f;
	e.dw = d.right + 1.0f;
	e.dh = d.bottom + 1.0f;
	e.kx = e.sw / e.dw;
	e.ky = e.sh / e.dh;
	return e;
}

PassExtents Rgba32Extents(const BRect& s, const BRect& d)
{
	PassExtents e;
	e.sw = s.right - s.left + 1.0f;
	e.sh = s.bottom - s.top + 1.0f;
	e.dw = d.right - d.left + 1.0f;
	e.dh = d.bottom - d.top + 1.0f;
	// The numerators are right + 1 and bottom + 1, not the extents: they differ when the
	// source does not start at 0.
	e.kx = (s.right + 1.0f) / e.dw;
	e.ky = (s.bottom + 1.0f) / e.dh;
	return e;
}

void CopySameSize(const BBitmap* source, BBitmap* destination)
{
	const int32 length = source->BitsLength();
	if (source->Bits() == nullptr || destination->Bits() == nullptr
		|| destination->BitsLength() < length)
		return;
	// memmove: the caller may pass one bitmap as both arguments.
	std::memmove(destination->Bits(), source->Bits(), static_cast<size_t>(length));
}

}  // namespace

void IncreaseRows(const ScaleJob& job, uint32_t rowBegin, uint32_t rowEnd)
{
	const float sw = job.extents.sw, sh = job.extents.sh;
	const bool extend = ExtendsEdges(job);
	const float lastColumn = extend ? static_cast<float>(ReadableCount(sw) - 1) : 0.0f;
	const float lastRow = extend ? static_cast<float>(ReadableCount(sh) - 1) : 0.0f;
	if (job.palette != nullptr)
		Enlarger<PaletteSamples>{
			{job.palette, job.transparent}, job.source, sw, sh, extend, lastColumn, lastRow}
			.Rows(job, rowBegin, rowEnd);
	else
		Enlarger<Rgba32Samples>{{}, job.source, sw, sh, extend, lastColumn, lastRow}.Rows(
			job, rowBegin, rowEnd);
}

bool PlanIncrease(
	const BBitmap* source, const BBitmap* destination, const color_map* palette, ScaleJob& job)
{
	const BRect s = source->Bounds();
	const BRect d = destination->Bounds();
	job = ScaleJob{};
	if (palette != nullptr) {
		job.extents = PaletteExtents(s, d);
		if (!PlanPass(source, 1, destination, job.extents, job.size))
			return false;
		job.palette = palette->color_list;
		job.transparent = B_TRANSPARENT_8_BIT;
	} else {
		job.extents = Rgba32Extents(s, d);
		if (!PlanPass(source, 4, destination, job.extents, job.size))
			return false;
	}
	job.source = BitmapRows(source, job.extents.sw, palette != nullptr ? 1 : 4);
	job.destination = PackedRows(destination, job.size);
	return true;
}

void IncreaseBitmap(BBitmap* source, BBitmap* destination, Edges edges)
{
	// One bitmap as both is a copy onto itself. Bounds holding a NaN are not equal to themselves,
	// so without this the palette path would write over the indices it still has to read.
	if (source == nullptr || destination == nullptr || source == destination)
		return;
	const color_space space = source->ColorSpace();
	if (source->Bounds() == destination->Bounds() && space == destination->ColorSpace()) {
		CopySameSize(source, destination);
		return;
	}

	ScaleJob job;
	if (space == B_CMAP8) {
		const BScreen screen(B_MAIN_SCREEN_ID);
		const color_map* map = screen.ColorMap();
		if (map != nullptr && PlanIncrease(source, destination, map, job)) {
			job.edges = edges;
			RunIncrease(job);
		}
		return;
	}
	if (space != B_RGB32 && space != B_RGBA32)
		return;
	if (PlanIncrease(source, destination, nullptr, job)) {
		job.edges = edges;
		RunIncrease(job);
	}
}

}  // namespace tolvex

void IncreaseBitmap(BBitmap* source, BBitmap* destination)
{
	tolvex::IncreaseBitmap(source, destination, tolvex::Edges::kBlank);
}
