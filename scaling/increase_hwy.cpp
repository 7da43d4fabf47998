// Vector enlargement: the reference's bilinear blend with a pixel's channels in double lanes,
// the same products and sums in the same order in every lane.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "increase_hwy.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#include "float_rules.h"
#include "pixel_vectors-inl.h"
#include "scale_job.h"

#include <algorithm>

HWY_BEFORE_NAMESPACE();
namespace tolvex::HWY_NAMESPACE {

namespace {

// Columns whose values are worked out together, in a table on the stack.
constexpr uint32_t kColumnBlock = 256;

// The per-column values of one block: they are the same for every row.
struct ColumnValues {
	uint32_t left[kColumnBlock];      // fx as a whole number
	double right[kColumnBlock];       // tx
	double leftWeight[kColumnBlock];  // ux = 1 - tx
};

// x0 = kx x and fx = floor(x0) as 32-bit floats, tx = x0 - fx and ux = 1 - tx as doubles, for
// columns [begin, begin + count): the same operations as one column at a time, in lanes.
void FillColumns(float kx, uint32_t begin, uint32_t count, ColumnValues& v)
{
	const ChannelTag d;
	const hn::Rebind<float, ChannelTag> df;
	const hn::Rebind<int32_t, ChannelTag> di;
	const size_t lanes = hn::Lanes(d);
	uint32_t i = 0;
	for (; i + lanes <= count; i += static_cast<uint32_t>(lanes)) {
		const auto x = hn::Iota(df, static_cast<float>(begin + i));
		const auto x0 = hn::Mul(hn::Set(df, kx), x);
		const auto fx = hn::Floor(x0);
		hn::StoreU(hn::ConvertTo(di, fx), di, reinterpret_cast<int32_t*>(v.left + i));
		const Channels tx = hn::Sub(hn::PromoteTo(d, x0), hn::PromoteTo(d, fx));
		hn::StoreU(tx, d, v.right + i);
		hn::StoreU(hn::Sub(hn::Set(d, 1.0), tx), d, v.leftWeight + i);
	}
	for (; i < count; i++) {
		const float x0 = kx * static_cast<float>(begin + i);
		const float fx = Floor32(x0);
		v.left[i] = static_cast<uint32_t>(fx);
		v.right[i] = Wide(x0) - Wide(fx);
		v.leftWeight[i] = 1.0 - v.right[i];
	}
}

// Source columns of one block's two rows as doubles, four channels each, when they are few.
constexpr uint32_t kConvertedColumns = kColumnBlock + 2;
struct ConvertedRows {
	double upper[kConvertedColumns * 4];
	double lower[kConvertedColumns * 4];
};

template <class Samples>
struct VectorEnlarger {
	const ScaleJob& job;
	Samples samples;
	uint32_t innerColumns;  // the leading columns whose right sample is inside the source

	// The four terms in the reference's order, each (sample x horizontal) x vertical.
	HWY_INLINE static void Blend(ChannelTag d, const uint8_t* upperLeft, const uint8_t* upperRight,
		const uint8_t* lowerLeft, const uint8_t* lowerRight, Channels leftWeight,
		Channels rightWeight, Channels upperWeight, Channels lowerWeight, uint8_t* out)
	{
		const size_t lanes = hn::Lanes(d);
		for (size_t h = 0; h < 4; h += lanes) {
			Channels v = Weighted(d, upperLeft + h, leftWeight, upperWeight);
			v = hn::Add(v, Weighted(d, lowerRight + h, rightWeight, lowerWeight));
			v = hn::Add(v, Weighted(d, upperRight + h, rightWeight, upperWeight));
			v = hn::Add(v, Weighted(d, lowerLeft + h, leftWeight, lowerWeight));
			StoreChannels(d, v, out + h);
		}
	}

	// Columns [begin, end) of a row, any sample of which may be blank.
	void EdgeColumns(uint32_t begin, uint32_t end, float fy, float ty, float uy, uint8_t* out) const
	{
		const ChannelTag d;
		const PassExtents& e = job.extents;
		const float sw = e.sw, sh = e.sh;
		const uint8_t blank[4] = {0, 0, 0, 0};
		const float fyBelow = fy + 1.0f;
		const bool upperInside = !(fy >= sh);
		const bool lowerInside = !(fyBelow >= sh);
		const size_t upperStart = upperInside ? static_cast<size_t>(Wide(fy) * Wide(sw)) : 0;
		const size_t lowerStart = lowerInside ? static_cast<size_t>(Wide(fyBelow) * Wide(sw)) : 0;
		const Channels upperWeight = hn::Set(d, Wide(uy));
		const Channels lowerWeight = hn::Set(d, Wide(ty));
		for (uint32_t column = begin; column < end; column++, out += 4) {
			const float x0 = e.kx * static_cast<float>(column);
			const float fx = Floor32(x0);
			const double tx = Wide(x0) - Wide(fx);
			const double ux = 1.0 - tx;
			const float fxRight = fx + 1.0f;
			const bool leftInside = !(fx >= sw);
			const bool rightInside = !(fxRight >= sw);
			const size_t left = leftInside ? static_cast<size_t>(fx) : 0;
			const size_t right = rightInside ? static_cast<size_t>(fxRight) : 0;
			Blend(d, upperInside && leftInside ? samples.At(left + upperStart) : blank,
				upperInside && rightInside ? samples.At(right + upperStart) : blank,
				lowerInside && leftInside ? samples.At(left + lowerStart) : blank,
				lowerInside && rightInside ? samples.At(right + lowerStart) : blank, hn::Set(d, ux),
				hn::Set(d, tx), upperWeight, lowerWeight, out);
		}
	}

	void Rows(uint32_t rowBegin, uint32_t rowEnd) const
	{
		const ChannelTag d;
		const PassExtents& e = job.extents;
		const uint32_t columns = job.size.columns;
		const size_t lanes = hn::Lanes(d);
		ColumnValues values;
		ConvertedRows converted;
		uint8_t* out = job.destination + size_t{rowBegin} * columns * 4;
		for (uint32_t row = rowBegin; row < rowEnd; row++, out += size_t{columns} * 4) {
			const float y0 = e.ky * static_cast<float>(row);
			const float fy = Floor32(y0);
			const float ty = y0 - fy;
			const float uy = 1.0f - ty;
			const float fyBelow = fy + 1.0f;
			if (fyBelow >= e.sh) {
				EdgeColumns(0, columns, fy, ty, uy, out);
				continue;
			}
			// Both rows inside: the inner columns read their four samples with no tests.
			const size_t upperStart = static_cast<size_t>(Wide(fy) * Wide(e.sw));
			const size_t lowerStart = static_cast<size_t>(Wide(fyBelow) * Wide(e.sw));
			const Channels upperWeight = hn::Set(d, Wide(uy));
			const Channels lowerWeight = hn::Set(d, Wide(ty));
			for (uint32_t begin = 0; begin < innerColumns; begin += kColumnBlock) {
				const uint32_t count = std::min(kColumnBlock, innerColumns - begin);
				FillColumns(e.kx, begin, count, values);
				uint8_t* pixel = out + size_t{begin} * 4;
				const uint32_t first = values.left[0];
				const uint32_t span = values.left[count - 1] + 2 - first;
				if (span > kConvertedColumns) {
					for (uint32_t i = 0; i < count; i++, pixel += 4) {
						const size_t left = values.left[i];
						Blend(d, samples.At(upperStart + left), samples.At(upperStart + left + 1),
							samples.At(lowerStart + left), samples.At(lowerStart + left + 1),
							hn::Set(d, values.leftWeight[i]), hn::Set(d, values.right[i]),
							upperWeight, lowerWeight, pixel);
					}
					continue;
				}
				// Neighbouring columns share samples: each becomes doubles once per block.
				for (uint32_t j = 0; j < span; j++)
					for (size_t h = 0; h < 4; h += lanes) {
						hn::StoreU(LoadChannels(d, samples.At(upperStart + first + j) + h), d,
							converted.upper + j * 4 + h);
						hn::StoreU(LoadChannels(d, samples.At(lowerStart + first + j) + h), d,
							converted.lower + j * 4 + h);
					}
				for (uint32_t i = 0; i < count; i++, pixel += 4) {
					const size_t at = (values.left[i] - first) * 4;
					const Channels leftWeight = hn::Set(d, values.leftWeight[i]);
					const Channels rightWeight = hn::Set(d, values.right[i]);
					for (size_t h = 0; h < 4; h += lanes) {
						const double* upper = converted.upper + at + h;
						const double* lower = converted.lower + at + h;
						Channels v = hn::Mul(hn::Mul(hn::LoadU(d, upper), leftWeight), upperWeight);
						v = hn::Add(
							v, hn::Mul(hn::Mul(hn::LoadU(d, lower + 4), rightWeight), lowerWeight));
						v = hn::Add(
							v, hn::Mul(hn::Mul(hn::LoadU(d, upper + 4), rightWeight), upperWeight));
						v = hn::Add(
							v, hn::Mul(hn::Mul(hn::LoadU(d, lower), leftWeight), lowerWeight));
						StoreChannels(d, v, pixel + h);
					}
				}
			}
			EdgeColumns(innerColumns, columns, fy, ty, uy, out + size_t{innerColumns} * 4);
		}
	}
};

// Columns are inner while fx + 1 < sw; fx never decreases along a row, so they lead.
uint32_t InnerColumns(const ScaleJob& job)
{
	uint32_t inner = job.size.columns;
	while (inner > 0
		   && Floor32(job.extents.kx * static_cast<float>(inner - 1)) + 1.0f >= job.extents.sw)
		inner--;
	return inner;
}

template <class Samples>
void EnlargeRows(const ScaleJob& job, const Samples& samples, uint32_t rowBegin, uint32_t rowEnd)
{
	VectorEnlarger<Samples>{job, samples, InnerColumns(job)}.Rows(rowBegin, rowEnd);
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

void IncreaseRowsHwy(const ScaleJob& job, uint32_t rowBegin, uint32_t rowEnd)
{
	HWY_DYNAMIC_DISPATCH(EnlargeRowsVector)(job, rowBegin, rowEnd);
}

}  // namespace tolvex
#endif
