// Vector enlargement: the reference's bilinear blend with a pixel's channels in double lanes,
// the same products and sums in the same order in every lane.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "increase_hwy.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#include "float_rules.h"
#include "pixel_vectors-inl.h"
#include "scale_job.h"

HWY_BEFORE_NAMESPACE();
namespace tolvex::HWY_NAMESPACE {

namespace {

template <class Samples>
void EnlargeRows(const ScaleJob& job, const Samples& samples, uint32_t rowBegin, uint32_t rowEnd)
{
	const ChannelTag d;
	const size_t lanes = hn::Lanes(d);
	const PassExtents& e = job.extents;
	const float sw = e.sw, sh = e.sh;
	const uint8_t blank[4] = {0, 0, 0, 0};
	uint8_t* out = job.destination + size_t{rowBegin} * job.size.columns * 4;
	for (uint32_t row = rowBegin; row < rowEnd; row++) {
		const float y0 = e.ky * static_cast<float>(row);
		const float fy = Floor32(y0);
		const float ty = y0 - fy;
		const float uy = 1.0f - ty;
		const float fyBelow = fy + 1.0f;
		const bool upperInside = !(fy >= sh);
		const bool lowerInside = !(fyBelow >= sh);
		const size_t upperStart = upperInside ? static_cast<size_t>(Wide(fy) * Wide(sw)) : 0;
		const size_t lowerStart = lowerInside ? static_cast<size_t>(Wide(fyBelow) * Wide(sw)) : 0;
		const Channels upperWeight = hn::Set(d, Wide(uy));
		const Channels lowerWeight = hn::Set(d, Wide(ty));
		for (uint32_t column = 0; column < job.size.columns; column++, out += 4) {
			const float x0 = e.kx * static_cast<float>(column);
			const float fx = Floor32(x0);
			const double tx = Wide(x0) - Wide(fx);
			const double ux = 1.0 - tx;
			const float fxRight = fx + 1.0f;
			const bool leftInside = !(fx >= sw);
			const bool rightInside = !(fxRight >= sw);
			const size_t left = leftInside ? static_cast<size_t>(fx) : 0;
			const size_t right = rightInside ? static_cast<size_t>(fxRight) : 0;
			const uint8_t* upperLeft =
				upperInside && leftInside ? samples.At(left + upperStart) : blank;
			const uint8_t* upperRight =
				upperInside && rightInside ? samples.At(right + upperStart) : blank;
			const uint8_t* lowerLeft =
				lowerInside && leftInside ? samples.At(left + lowerStart) : blank;
			const uint8_t* lowerRight =
				lowerInside && rightInside ? samples.At(right + lowerStart) : blank;
			const Channels leftWeight = hn::Set(d, ux);
			const Channels rightWeight = hn::Set(d, tx);
			for (size_t h = 0; h < 4; h += lanes) {
				Channels v = Weighted(d, upperLeft + h, leftWeight, upperWeight);
				v = hn::Add(v, Weighted(d, lowerRight + h, rightWeight, lowerWeight));
				v = hn::Add(v, Weighted(d, upperRight + h, rightWeight, upperWeight));
				v = hn::Add(v, Weighted(d, lowerLeft + h, leftWeight, lowerWeight));
				StoreChannels(d, v, out + h);
			}
		}
	}
}

}  // namespace

void EnlargeRowsVector(const ScaleJob& job, uint32_t rowBegin, uint32_t rowEnd)
{
	if (job.palette != nullptr) {
		PixelTable table;
		table.Fill(job.palette, job.transparent);
		EnlargeRows(job, PaletteBytes{job.source, &table}, rowBegin, rowEnd);
	} else {
		EnlargeRows(job, Rgba32Bytes{job.source}, rowBegin, rowEnd);
	}
}

}  // namespace tolvex::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace tolvex {

HWY_EXPORT(EnlargeRowsVector);

void EnlargeRowsHwy(const ScaleJob& job, uint32_t rowBegin, uint32_t rowEnd)
{
	HWY_DYNAMIC_DISPATCH(EnlargeRowsVector)(job, rowBegin, rowEnd);
}

}  // namespace tolvex
#endif
