// Vector enlargement: each channel in 32-bit float lanes as a filter, byte for byte the
// reference's result.
//
// The pass is separable. Each source row that a destination row needs is first blended along x,
// once, into a row of floats H(x) = A + tx (B - A), kept while the following destination rows
// still sample it; each destination row is then r = uy H(upper) + (ty H(lower) + 1/2), and its
// byte trunc(r). Rows whose fractions have few bits give the reference's byte exactly (proof
// at ExactRow). On the other rows a float is only an estimate, so every channel is tested: when
// r lies farther than a proven bound (at FilterBound) from every integer, trunc(r) is the
// reference's byte; the few others are recomputed with the reference's own formula.
//
// The kernel handles its own edges: samples past the last column or row are blank, that is 0,
// and both proofs hold for any bytes, zeros included, so the last columns and rows go through the
// same lanes with zeros in place of samples. Handing them to the reference instead would cost
// more than it saves: at a fourfold enlargement a quarter of the last source row's destination
// rows and three destination columns of every row lie past the source, and every such pixel would
// take the double formula at a fraction of the vector speed, through a second path to keep exact.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "increase_hwy.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/aligned_allocator.h>
#include <hwy/highway.h>

#include "bilinear_sample.h"
#include "filter_stats.h"
#include "float_rules.h"
#include "pixel_sources.h"
#include "scale_job.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

// What every target shares: the per-column plan of a tile of destination columns.
#ifndef TOLVEX_INCREASE_HWY_SHARED
#define TOLVEX_INCREASE_HWY_SHARED
namespace tolvex::increase_filter {

// Destination columns handled together: two rows of floats for them stay in the L2 cache.
constexpr uint32_t kTileColumns = 8192;

// The number of bits after the binary point of a fraction in [0, 1): the least p such that
// fraction x 2^p is a whole number.
inline int FractionBits(float fraction)
{
	if (fraction == 0.0f)
		return 0;
	int exponent = 0;
	const float significand = std::frexp(fraction, &exponent);  // in [1/2, 1)
	const auto whole = static_cast<uint32_t>(std::ldexp(significand, 24));
	return 24 - exponent - std::countr_zero(whole);
}

// Columns [begin, begin + count) of a pass: the reference's sample positions, in order.
struct ColumnPlan {
	// The left sample's byte offset from source pixel firstSource of the row, 4 (fx - first).
	hwy::AlignedFreeUniquePtr<uint32_t[]> offset;
	hwy::AlignedFreeUniquePtr<float[]> fraction;  // tx, four times: one per channel lane
	uint32_t begin = 0, count = 0;
	uint32_t inner = 0;     // [0, inner): both samples inside the source
	uint32_t leftOnly = 0;  // [inner, leftOnly): the left one only; past it neither
	int fractionBits = 0;   // the most bits of any tx
	uint32_t firstSource = 0, lastSource = 0;  // source columns read, when any is
	bool readsSource = false;

	bool Plan(float kx, float sw, uint32_t first, uint32_t columns)
	{
		begin = first;
		count = columns;
		offset = hwy::AllocateAligned<uint32_t>(count);
		fraction = hwy::AllocateAligned<float>(size_t{count} * 4);
		if (!offset || !fraction)
			return false;
		inner = leftOnly = 0;
		fractionBits = 0;
		// fx never decreases along a row (kx >= 0), so the three kinds of columns follow in order.
		for (uint32_t i = 0; i < count; i++) {
			const SampleAxis x = SampleAt(kx, begin + i, sw);
			offset[i] = x.firstInside ? static_cast<uint32_t>(x.floor) : 0;
			std::fill_n(&fraction[size_t{i} * 4], 4, x.fraction);
			fractionBits = std::max(fractionBits, FractionBits(x.fraction));
			if (x.secondInside)
				inner = i + 1;
			if (x.firstInside)
				leftOnly = i + 1;
		}
		readsSource = leftOnly > 0;
		if (readsSource) {
			firstSource = offset[0];
			lastSource = offset[leftOnly - 1];
			if (inner > 0)
				lastSource = std::max(lastSource, offset[inner - 1] + 1);
		}
		for (uint32_t i = 0; i < leftOnly; i++)
			offset[i] = (offset[i] - firstSource) * 4;
		return true;
	}
};

}  // namespace tolvex::increase_filter
#endif

HWY_BEFORE_NAMESPACE();
namespace tolvex::HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

namespace {

using increase_filter::ColumnPlan;
using increase_filter::FractionBits;
using increase_filter::kTileColumns;

// Full vectors for the vertical pass, and up to one pixel (four channels) for the horizontal one.
using RowTag = hn::ScalableTag<float>;
using PixelTag = hn::CappedTag<float, 4>;
constexpr size_t kMostLanes = HWY_MAX_BYTES / sizeof(float);

// FilterBound. u = 2^-24 (float) and ud = 2^-53 (double) are the unit roundoffs. With the
// reference's own weights, tx = X exact, U = fl64(1 - X), ty and uy = fl32(1 - ty), and the
// samples A, B (upper left, right), C, D (lower left, right), blank ones 0, the exact value is
// V = uy (A U + B X) + ty (C U + D X) <= 255 (1 + u) (1 + ud).
//
// The reference: each of its four terms rounds twice and three sums follow, so its double S
// before + 1/2 has |S - V| <= 5.0001 ud V < 1.5e-13. If V + 1/2 lies farther than
// E_r = 1.5e-13 + 2^-45 from every integer k, fl(S + 1/2) stays in [k, k + 1) (doubles below 256
// are at most 2^-45 apart), so the reference's byte is floor(V + 1/2).
//
// The float value. d = B - A is a whole number, exact. Exactly, h0 = A + X d = A (1 - X) + B X
// lies in [0, 255]; the kernel has H0 = MulAdd(X, d, A), likewise H1 from C and D, then
// q = MulAdd(ty, H1, 1/2) and r = MulAdd(uy, H0, q). A multiply-add rounds once where the
// target fuses it and twice (product, then sum) where it does not:
// - fused: |H - h| <= 255u; |q - (ty H1 + 1/2)| <= u (255 ty + 1/2) + O(u^2); the last sum is
//   below 256, so |r - (uy H0 + q)| <= 256u;
// - unfused: the product errs by at most 255u and the sum by u (255 + 255u), so
//   |H - h| <= 510u + 255u^2; the vertical step rounds ty H1 (255u ty), + 1/2 (u (255 ty + 1/2)),
//   uy H0 (255u uy) and the last sum (256u).
// With V' = uy h0 + ty h1, |V' - V| = |(1 - X) - U| (A uy + C ty) <= 2^-54 x 255 (1 + u), and
// uy + ty <= 1 + u. Adding up, |r - (V + 1/2)| <= E_f with
//   fused:   E_f = 255u + (255u + 0.5u) + 256u + O(u^2) = 766.5u + O(u^2) <= 770u,
//   unfused: E_f = 510u + 255u (ty + uy) + 255u ty + 0.5u + 256u + O(u^2) <= 1280u.
// A subnormal or flushed result errs by at most 2^-126 absolutely, and at most nine operations
// touch a value: covered, with E_r, by the 2^-40 added below.
//
// The test. Let tau >= E_f + E_r and |r - round(r)| > tau. Then V + 1/2 is farther than E_r from
// every integer, so the reference's byte is floor(V + 1/2); no integer lies within E_f of r, so
// none lies between r and V + 1/2, and trunc(r) = floor(r) = floor(V + 1/2) (r > 0). The test
// itself is exact: r and round(r) lie within a factor 2 of each other or round(r) is 0, so their
// difference is a float (Sterbenz).
constexpr double kUnitRoundoff = 1.0 / 16777216.0;
constexpr double kFusedBound = 770.0 * kUnitRoundoff;
constexpr double kUnfusedBound = 1280.0 * kUnitRoundoff;
constexpr double kSlack = 1.0 / 1099511627776.0;  // 2^-40

float FilterBound()
{
	const double bound = (HWY_NATIVE_FMA ? kFusedBound : kUnfusedBound) + kSlack;
	// Rounded up to a float, then narrowed as a test may ask.
	return static_cast<float>(bound * (1.0 + 1.0 / 1048576.0)) * FilterMarginScale();
}

// ExactRow. If every tx of the columns is a multiple of 2^-p and the row's ty of 2^-q with
// p + q <= 16, then U = 1 - X and uy = 1 - ty exactly, each of the reference's products and
// partial sums is a multiple of 2^-(p+q) below 512 and so exact in double, and its byte is
// floor(V + 1/2), ties included. In floats, X d and A + X d are multiples of 2^-p of magnitude
// at most 255, ty H1, ty H1 + 1/2, uy H0 and r multiples of 2^-(p+q) below 256: all need at
// most 8 + 16 = 24 bits, so every product and sum is exact, fused or not, r = V + 1/2, and
// trunc(r) is the reference's byte with no test.
constexpr int kExactFractionBits = 16;

bool ExactRow(const ColumnPlan& columns, float ty)
{
	return columns.fractionBits + FractionBits(ty) <= kExactFractionBits;
}

// H(x) for one destination column's four channels from its two samples' bytes.
HWY_INLINE void BlendAlongRow(const uint8_t* a, const uint8_t* b, const float* fraction, float* h)
{
	const PixelTag dp;
	const hn::Rebind<int32_t, PixelTag> di;
	const hn::Rebind<uint8_t, PixelTag> du8;
	for (size_t k = 0; k < 4; k += hn::Lanes(dp)) {
		const auto va = hn::PromoteTo(di, hn::LoadU(du8, a + k));
		const auto vb = hn::PromoteTo(di, hn::LoadU(du8, b + k));
		const auto delta = hn::ConvertTo(dp, hn::Sub(vb, va));  // whole numbers, exact
		hn::StoreU(
			hn::MulAdd(hn::LoadU(dp, fraction + k), delta, hn::ConvertTo(dp, va)), dp, h + k);
	}
}

#if HWY_TARGET == HWY_AVX2
// 32 channel values in [0, 256) as 32 bytes, truncated: the packs work within each 128-bit half,
// and one permutation puts the four groups of four back in order. They never saturate.
HWY_INLINE void StoreFour(
	hn::Vec<RowTag> r0, hn::Vec<RowTag> r1, hn::Vec<RowTag> r2, hn::Vec<RowTag> r3, uint8_t* out)
{
	const __m256i ab = _mm256_packs_epi32(_mm256_cvttps_epi32(r0.raw), _mm256_cvttps_epi32(r1.raw));
	const __m256i cd = _mm256_packs_epi32(_mm256_cvttps_epi32(r2.raw), _mm256_cvttps_epi32(r3.raw));
	const __m256i bytes = _mm256_packus_epi16(ab, cd);
	const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
	_mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permutevar8x32_epi32(bytes, order));
}
#else
HWY_INLINE void StoreOne(hn::Vec<RowTag> r, uint8_t* out)
{
	const hn::Rebind<int32_t, RowTag> di;
	const hn::Rebind<uint8_t, RowTag> du8;
	hn::StoreU(hn::DemoteTo(du8, hn::ConvertTo(di, r)), du8, out);
}

HWY_INLINE void StoreFour(
	hn::Vec<RowTag> r0, hn::Vec<RowTag> r1, hn::Vec<RowTag> r2, hn::Vec<RowTag> r3, uint8_t* out)
{
	const size_t lanes = hn::Lanes(RowTag());
	StoreOne(r0, out);
	StoreOne(r1, out + lanes);
	StoreOne(r2, out + 2 * lanes);
	StoreOne(r3, out + 3 * lanes);
}
#endif

// A source row of 32-bit pixels as it is in the block...
struct Rgba32Rows {
	const uint8_t* bits;
	const uint8_t* Pixels(
		size_t start, uint32_t first, uint32_t /*last*/, uint8_t* /*scratch*/) const
	{
		return bits + (start + first) * 4;
	}
};

// ...and a palette row turned into 32-bit pixels, only the columns the tile reads.
struct PaletteRows {
	const uint8_t* bits;
	const PixelTable* table;
	const uint8_t* Pixels(size_t start, uint32_t first, uint32_t last, uint8_t* scratch) const
	{
		for (uint32_t c = first; c <= last; c++)
			std::memcpy(scratch + size_t{c - first} * 4, table->pixels[bits[start + c]], 4);
		return scratch;
	}
};

// One source row blended along x for the tile's columns.
struct RowSlot {
	float row = -1.0f;                           // the source row held; -1 when none
	const uint8_t* pixels = nullptr;             // its pixel firstSource, or null for a blank row
	hwy::AlignedFreeUniquePtr<float[]> blended;  // 4 floats per column, padded with zeros
	hwy::AlignedFreeUniquePtr<uint8_t[]> expanded;  // palette rows: the pixels read
};

template <class Rows>
class FilteredEnlarger {
  public:
	FilteredEnlarger(const ScaleJob& job, const Rows& rows) : job_(job), rows_(rows) {}

	// False when memory ran out before anything was written.
	bool Run(uint32_t rowBegin, uint32_t rowEnd)
	{
		tau_ = FilterBound();
		for (uint32_t begin = 0; begin < job_.size.columns; begin += kTileColumns) {
			const uint32_t count = std::min(kTileColumns, job_.size.columns - begin);
			if (!Prepare(begin, count))
				return false;
			for (uint32_t row = rowBegin; row < rowEnd; row++)
				Row(row);
		}
		AddFilterCounts(channels_, recomputed_);
		return true;
	}

  private:
	bool Prepare(uint32_t begin, uint32_t count)
	{
		if (!columns_.Plan(job_.extents.kx, job_.extents.sw, begin, count))
			return false;
		const size_t lanes = hn::Lanes(RowTag());
		padded_ = (size_t{count} * 4 + lanes - 1) / lanes * lanes;
		const size_t expanded =
			columns_.readsSource ? size_t{columns_.lastSource - columns_.firstSource + 1} * 4 : 4;
		for (RowSlot& slot : slots_) {
			slot.row = -1.0f;
			slot.blended = hwy::AllocateAligned<float>(padded_);
			slot.expanded = hwy::AllocateAligned<uint8_t>(expanded);
			if (!slot.blended || !slot.expanded)
				return false;
			std::fill_n(slot.blended.get(), padded_, 0.0f);
		}
		return true;
	}

	size_t Find(float row) const { return slots_[0].row == row ? 0 : slots_[1].row == row ? 1 : 2; }

	void Fill(RowSlot& slot, float row, bool inside)
	{
		slot.row = row;
		float* h = slot.blended.get();
		if (!inside || !columns_.readsSource) {
			slot.pixels = nullptr;
			std::fill_n(h, size_t{columns_.count} * 4, 0.0f);
			return;
		}
		const uint8_t* p = rows_.Pixels(RowStart(row, job_.extents.sw), columns_.firstSource,
			columns_.lastSource, slot.expanded.get());
		slot.pixels = p;
		const uint32_t* offset = columns_.offset.get();
		const float* fraction = columns_.fraction.get();
		const uint8_t blank[4] = {0, 0, 0, 0};
		const uint32_t inner = columns_.inner, leftOnly = columns_.leftOnly;
		uint32_t i = 0;
		for (; i < inner; i++) {
			const uint8_t* a = p + offset[i];
			BlendAlongRow(a, a + 4, fraction + size_t{i} * 4, h + size_t{i} * 4);
		}
		for (; i < leftOnly; i++)
			BlendAlongRow(p + offset[i], blank, fraction + size_t{i} * 4, h + size_t{i} * 4);
		std::fill(h + size_t{i} * 4, h + size_t{columns_.count} * 4, 0.0f);
	}

	void Row(uint32_t row)
	{
		const PassExtents& e = job_.extents;
		const SampleAxis y = SampleAt(e.ky, row, e.sh);
		const float ty = y.fraction;
		const float uy = 1.0f - ty;
		const float below = y.floor + 1.0f;
		// The upper and lower rows, each blended once while consecutive rows share it.
		size_t upper = Find(y.floor), lower = Find(below);
		if (upper == 2 && lower == 2) {
			upper = 0;
			lower = 1;
			Fill(slots_[upper], y.floor, y.firstInside);
			Fill(slots_[lower], below, y.secondInside);
		} else if (upper == 2) {
			upper = 1 - lower;
			Fill(slots_[upper], y.floor, y.firstInside);
		} else if (lower == 2) {
			lower = 1 - upper;
			Fill(slots_[lower], below, y.secondInside);
		}
		uint8_t* out = job_.destination + (size_t{row} * job_.size.columns + columns_.begin) * 4;
		const uint32_t channels = columns_.count * 4;
		channels_ += channels;
		if (ExactRow(columns_, ty))
			BlendDown<false>(slots_[upper], slots_[lower], ty, uy, channels, out);
		else
			BlendDown<true>(slots_[upper], slots_[lower], ty, uy, channels, out);
	}

	// The vertical blend of a row's channels, and its bytes; with kTest, every channel whose
	// value lies within tau of an integer is recomputed the reference's way.
	template <bool kTest>
	void BlendDown(const RowSlot& upper, const RowSlot& lower, float ty, float uy,
		uint32_t channels, uint8_t* out)
	{
		const RowTag df;
		const hn::Rebind<int32_t, RowTag> di;
		const hn::Rebind<uint8_t, RowTag> du8;
		const size_t lanes = hn::Lanes(df);
		const auto upperWeight = hn::Set(df, uy);
		const auto lowerWeight = hn::Set(df, ty);
		const auto half = hn::Set(df, 0.5f);
		const auto tau = hn::Set(df, tau_);
		const float* h0 = upper.blended.get();
		const float* h1 = lower.blended.get();
		const auto blend = [&](size_t at) {
			return hn::MulAdd(upperWeight, hn::Load(df, h0 + at),
				hn::MulAdd(lowerWeight, hn::Load(df, h1 + at), half));
		};
		const auto distance = [](hn::Vec<RowTag> r) { return hn::Abs(hn::Sub(r, hn::Round(r))); };
		size_t i = 0;
		for (; i + 4 * lanes <= channels; i += 4 * lanes) {
			const auto r0 = blend(i), r1 = blend(i + lanes);
			const auto r2 = blend(i + 2 * lanes), r3 = blend(i + 3 * lanes);
			StoreFour(r0, r1, r2, r3, out + i);
			if (!kTest)
				continue;
			const auto nearest =
				hn::Min(hn::Min(distance(r0), distance(r1)), hn::Min(distance(r2), distance(r3)));
			if (!hn::AllFalse(df, hn::Le(nearest, tau))) {
				Recheck(df, r0, i, lanes, upper, lower, ty, uy, out);
				Recheck(df, r1, i + lanes, lanes, upper, lower, ty, uy, out);
				Recheck(df, r2, i + 2 * lanes, lanes, upper, lower, ty, uy, out);
				Recheck(df, r3, i + 3 * lanes, lanes, upper, lower, ty, uy, out);
			}
		}
		for (; i + lanes <= channels; i += lanes) {
			const auto r = blend(i);
			hn::StoreU(hn::DemoteTo(du8, hn::ConvertTo(di, r)), du8, out + i);
			if (kTest && !hn::AllFalse(df, hn::Le(distance(r), tau)))
				Recheck(df, r, i, lanes, upper, lower, ty, uy, out);
		}
		if (i == channels)
			return;
		// The last part vector: the rows are padded with zeros, the bytes go through a copy.
		const auto r = blend(i);
		uint8_t bytes[kMostLanes];
		hn::StoreU(hn::DemoteTo(du8, hn::ConvertTo(di, r)), du8, bytes);
		std::memcpy(out + i, bytes, channels - i);
		if (kTest)
			Recheck(df, r, i, channels - i, upper, lower, ty, uy, out);
	}

	// Lanes [0, count) of r, channels i... of the row: the same test lane by lane (exact, as
	// proven), and the reference's formula for every channel it does not settle.
	void Recheck(RowTag df, hn::Vec<RowTag> r, size_t i, size_t count, const RowSlot& upper,
		const RowSlot& lower, float ty, float uy, uint8_t* out)
	{
		HWY_ALIGN float values[kMostLanes] = {};
		hn::Store(r, df, values);
		for (size_t j = 0; j < count; j++)
			if (std::fabs(values[j] - std::nearbyint(values[j])) <= tau_) {
				out[i + j] = Reference(i + j, upper, lower, ty, uy);
				recomputed_++;
			}
	}

	uint8_t Reference(
		size_t channel, const RowSlot& upper, const RowSlot& lower, float ty, float uy) const
	{
		const size_t column = channel / 4, k = channel % 4;
		const size_t at = columns_.offset[column] + k;
		const bool left = column < columns_.leftOnly, right = column < columns_.inner;
		const auto sample = [&](const RowSlot& slot, bool inside, size_t offset) -> uint8_t {
			return slot.pixels != nullptr && inside ? slot.pixels[at + offset] : 0;
		};
		const double tx = Wide(columns_.fraction[column * 4]);
		return BlendChannel(sample(upper, left, 0), sample(upper, right, 4), sample(lower, left, 0),
			sample(lower, right, 4), tx, 1.0 - tx, ty, uy);
	}

	const ScaleJob& job_;
	Rows rows_;
	ColumnPlan columns_;
	RowSlot slots_[2];
	size_t padded_ = 0;
	float tau_ = 0.0f;
	uint64_t channels_ = 0, recomputed_ = 0;
};

template <class Rows>
void Enlarge(const ScaleJob& job, const Rows& rows, uint32_t rowBegin, uint32_t rowEnd)
{
	if (!FilteredEnlarger<Rows>(job, rows).Run(rowBegin, rowEnd))
		IncreaseRows(job, rowBegin, rowEnd);  // out of memory: the plain pass needs none
}

}  // namespace

void IncreaseRowsHwy(const ScaleJob& job, uint32_t rowBegin, uint32_t rowEnd)
{
	if (job.palette != nullptr) {
		PixelTable table;
		table.Fill(job.palette, job.transparent);
		Enlarge(job, PaletteRows{job.source, &table}, rowBegin, rowEnd);
	} else {
		Enlarge(job, Rgba32Rows{job.source}, rowBegin, rowEnd);
	}
}

}  // namespace tolvex::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace tolvex {

HWY_EXPORT(IncreaseRowsHwy);

void IncreaseRowsHwy(const ScaleJob& job, uint32_t rowBegin, uint32_t rowEnd)
{
	HWY_DYNAMIC_DISPATCH(IncreaseRowsHwy)(job, rowBegin, rowEnd);
}

}  // namespace tolvex
#endif
