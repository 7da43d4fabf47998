// The reference reduction: each destination pixel is the weighted mean of its source footprint,
// summed one channel at a time in plain doubles, in the documented order.
#include "float_rules.h"
#include "footprint.h"
#include "scale_job.h"

#include <algorithm>

namespace tolvex {

namespace {

template <class Samples>
struct Reducer {
	Samples samples;
	SourceRows rows;
	float sw, sh;
	// Past the source's last column or row: the nearest pixel of that column or row instead of
	// the blank pixel. Positions are whole numbers, and one not less than the extent is at least
	// ceil(extent), so the nearest readable one is ceil(extent) - 1.
	bool extend;
	float lastColumn, lastRow;

	// Blank (or the nearest edge pixel) past the source's last column or row.
	Pixel Sample(float column, float row) const
	{
		if (column >= sw || row >= sh) {
			if (!extend)
				return kBlankPixel;
			column = std::min(column, lastColumn);
			row = std::min(row, lastRow);
		}
		return samples.At(rows.Row(static_cast<uint32_t>(row)), static_cast<size_t>(column));
	}

	static void AddWeighted(double sums[4], const Pixel& p, float weight)
	{
		if (!(weight > kWeightThreshold))
			return;
		for (int k = 0; k < 4; k++)
			sums[k] += Wide(p.channel[k]) * Wide(weight);
	}

	// (byte x horizontal weight) x vertical weight, or 0 unless both weights count.
	static double CornerTerm(uint8_t byte, float wx, float wy)
	{
		if (!(wx > kWeightThreshold) || !(wy > kWeightThreshold))
			return 0.0;
		return (Wide(byte) * Wide(wx)) * Wide(wy);
	}

	void Pixel32(const FootprintAxis& fx, const FootprintAxis& fy, uint8_t* out) const
	{
		double sums[4] = {0.0, 0.0, 0.0, 0.0};

		if (fx.last > fx.firstFull) {
			// Whole pixels: integers, so their double sum is exact in any order. Blank ones
			// past the source's last column or row add nothing, so the loops then stop there;
			// the weight total still takes them all.
			for (float c = fx.firstFull; c < fx.last && (extend || c < sw); c = c + 1.0f)
				for (float r = fy.firstFull; r < fy.last && (extend || r < sh); r = r + 1.0f) {
					const Pixel p = Sample(c, r);
					for (int k = 0; k < 4; k++)
						sums[k] += Wide(p.channel[k]);
				}
			for (float c = fx.firstFull; c < fx.last; c = c + 1.0f) {
				AddWeighted(sums, Sample(c, fy.first), fy.firstWeight);
				AddWeighted(sums, Sample(c, fy.last), fy.lastWeight);
			}
		}
		if (fy.last > fy.firstFull) {
			for (float r = fy.firstFull; r < fy.last; r = r + 1.0f) {
				AddWeighted(sums, Sample(fx.first, r), fx.firstWeight);
				AddWeighted(sums, Sample(fx.last, r), fx.lastWeight);
			}
		}

		const Pixel topLeft = Sample(fx.first, fy.first);
		const Pixel bottomLeft = Sample(fx.first, fy.last);
		const Pixel topRight = Sample(fx.last, fy.first);
		const Pixel bottomRight = Sample(fx.last, fy.last);
		// The weight total: the whole pixels' count, then WY per full column and WX per full
		// row, rounded to a float after each addition, then WX x WY in double.
		const double area = ReferenceArea(fx, fy);
		for (int k = 0; k < 4; k++) {
			double s = sums[k];
			s += CornerTerm(topLeft.channel[k], fx.firstWeight, fy.firstWeight);
			s += CornerTerm(bottomLeft.channel[k], fx.firstWeight, fy.lastWeight);
			s += CornerTerm(topRight.channel[k], fx.lastWeight, fy.firstWeight);
			s += CornerTerm(bottomRight.channel[k], fx.lastWeight, fy.lastWeight);
			out[k] = ToByte(s / area);
		}
	}

	void Rows(const ScaleJob& job, uint32_t rowBegin, uint32_t rowEnd) const
	{
		const PassExtents& e = job.extents;
		for (uint32_t row = rowBegin; row < rowEnd; row++) {
			const FootprintAxis fy = Footprint(e.ky, static_cast<float>(row));
			uint8_t* out = job.destination.Row(row);
			for (uint32_t column = 0; column < job.size.columns; column++, out += 4)
				Pixel32(Footprint(e.kx, static_cast<float>(column)), fy, out);
		}
	}
};

}  // namespace

void DecreaseRows(const ScaleJob& job, uint32_t rowBegin, uint32_t rowEnd)
{
	const float sw = job.extents.sw, sh = job.extents.sh;
	const bool extend = ExtendsEdges(job);
	const float lastColumn = extend ? static_cast<float>(PixelsOf(sw) - 1) : 0.0f;
	const float lastRow = extend ? static_cast<float>(PixelsOf(sh) - 1) : 0.0f;
	if (job.palette != nullptr)
		Reducer<PaletteSamples>{
			{job.palette, job.transparent}, job.source, sw, sh, extend, lastColumn, lastRow}
			.Rows(job, rowBegin, rowEnd);
	else
		Reducer<Rgba32Samples>{{}, job.source, sw, sh, extend, lastColumn, lastRow}.Rows(
			job, rowBegin, rowEnd);
}

}  // namespace tolvex
