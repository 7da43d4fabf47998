// The reference enlargement of 32-bit and palette sources: corner-aligned bilinear samples, each
// channel blended in plain doubles in the documented order.
#include "bilinear_sample.h"
#include "float_rules.h"
#include "scale_job.h"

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

}  // namespace

void IncreaseRows(const ScaleJob& job, uint32_t rowBegin, uint32_t rowEnd)
{
	const float sw = job.extents.sw, sh = job.extents.sh;
	const bool extend = ExtendsEdges(job);
	const float lastColumn = extend ? static_cast<float>(PixelsOf(sw) - 1) : 0.0f;
	const float lastRow = extend ? static_cast<float>(PixelsOf(sh) - 1) : 0.0f;
	if (job.palette != nullptr)
		Enlarger<PaletteSamples>{
			{job.palette, job.transparent}, job.source, sw, sh, extend, lastColumn, lastRow}
			.Rows(job, rowBegin, rowEnd);
	else
		Enlarger<Rgba32Samples>{{}, job.source, sw, sh, extend, lastColumn, lastRow}.Rows(
			job, rowBegin, rowEnd);
}

}  // namespace tolvex
