// Vector enlargement: each channel in 32-bit float lanes as a filter, byte for byte the
// reference's result.
//
// The pass is separable. Each source row that a destination row needs is first blended along x,
// once, into a row of floats H(x) = A + tx (B - A), kept while the following destination rows
// still sample it; each destination row is then
// r = uy H(upper) + (ty H(lower) + 1/2). Rows whose fractions have few bits give the reference's
// byte trunc(r) exactly (proof at ExactRow). On the other rows a float is only an estimate, so
// every channel is tested: the row is computed 2^16 times larger and rounded to a whole number,
// whose upper half is the byte and whose lower half tells whether r lies farther than a proven
// bound (at FilterBound and FilterWindow) from every integer; the few channels that do not are
// recomputed with the reference's own formula.
//
// The kernel handles its own edges: samples past the last column or row are blank, that is 0,
// or, when the edges are extended, the last column's or row's own pixel; both proofs hold for
// any bytes, so the last columns and rows go through the same lanes with zeros, or with the
// nearest edge pixel, in place of samples. Handing them to the reference instead would cost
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
#include <vector>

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
	// Past the source the samples read the last column: from inner on, both samples are that
	// column's pixel (a column whose right sample is past the source has fx = ceil(sw) - 1), and
	// leftOnly is count.
	bool extend = false;
	int fractionBits = 0;                      // the most bits of any tx
	uint32_t firstSource = 0, lastSource = 0;  // source columns read, when any is
	bool readsSource = false;

	bool Plan(float kx, float sw, uint32_t first, uint32_t columns, bool extendEdges)
	{
		begin = first;
		count = columns;
		extend = extendEdges;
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
		if (extend) {
			// The last column, ceil(sw) - 1: sw > 0 whenever the edges extend.
			const auto lastColumn = static_cast<uint32_t>(std::ceil(static_cast<double>(sw))) - 1;
			for (uint32_t i = leftOnly; i < count; i++)
				offset[i] = lastColumn;
			leftOnly = count;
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
// The test, in whole numbers. The vertical step of a tested row runs on the weights scaled by
// 2^16 (exact: a power of two) with the constant 2^15 - T in place of 1/2, T a whole number.
// Rounding commutes with a power-of-two scale (subnormals aside, covered by the slack), so
// r = 2^16 r_T, r_T the value above with c = 1/2 - T 2^-16 in place of 1/2; c <= 1/2, so E_f
// holds for r_T, and |r - 2^16 (V + c)| <= 2^16 E_f. r_T lies in (0, 255.6), so
// R = NearestInt(r) is in [0, 2^24 - 2^15), within 1 of r whatever the rounding mode, and
//   |R + T - 2^16 (V + 1/2)| <= 2^16 E_f + 1.
// R is kept when its low 16 bits are at most 2^16 - 2T. With k = R >> 16, then
// k 2^16 <= R <= (k + 1) 2^16 - 2T, so 2^16 (V + 1/2) lies in
// [k 2^16 + T - 2^16 E_f - 1, (k + 1) 2^16 - T + 2^16 E_f + 1]. For T > 2^16 (E_f + E_r) + 1,
// V + 1/2 is farther than E_r from every integer, so the reference's byte is floor(V + 1/2),
// and that is k = R >> 16. With the bounds below, T is 5 fused (2^16 x 770u = 3.008) and 7
// unfused (2^16 x 1280u = 5). The test needs no float step: the low 16 bits exceed 2^16 - 2T
// exactly when an unsigned saturating subtraction of 2^16 - 2T in 16-bit lanes leaves them
// nonzero, and it leaves the upper halves 0, since they hold k <= 255 < 2^16 - 2T.
constexpr double kUnitRoundoff = 1.0 / 16777216.0;
constexpr double kFusedBound = 770.0 * kUnitRoundoff;
constexpr double kUnfusedBound = 1280.0 * kUnitRoundoff;
constexpr double kSlack = 1.0 / 1099511627776.0;  // 2^-40
constexpr float kScale = 65536.0f;                // 2^16

// T: the least whole number above the bound 2^16 (E_f + E_r) + 1, rounded up, once narrowed as
// a test may ask (a tenth of it gives T = 1: every R off a multiple of 2^16 is kept).
uint32_t FilterWindow()
{
	const double bound = (HWY_NATIVE_FMA ? kFusedBound : kUnfusedBound) + kSlack;
	const double units = (bound * static_cast<double>(kScale) + 1.0) * (1.0 + 1.0 / 1048576.0);
	return static_cast<uint32_t>(units * static_cast<double>(FilterMarginScale())) + 1;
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
using RowInts = hn::Vec<hn::Rebind<int32_t, RowTag>>;

#if HWY_TARGET == HWY_AVX2
// The bytes of 32 channels: the packs work within each 128-bit half, and one permutation puts
// the four groups of four back in order. They never saturate (values below 256).
HWY_INLINE void StorePacked(__m256i a, __m256i b, __m256i c, __m256i d, uint8_t* out)
{
	const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(a, b), _mm256_packs_epi32(c, d));
	const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
	_mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permutevar8x32_epi32(bytes, order));
}

// 32 channel values in [0, 256), truncated.
HWY_INLINE void StoreFour(
	hn::Vec<RowTag> r0, hn::Vec<RowTag> r1, hn::Vec<RowTag> r2, hn::Vec<RowTag> r3, uint8_t* out)
{
	StorePacked(_mm256_cvttps_epi32(r0.raw), _mm256_cvttps_epi32(r1.raw),
		_mm256_cvttps_epi32(r2.raw), _mm256_cvttps_epi32(r3.raw), out);
}

// 32 scaled channels: the upper halves.
HWY_INLINE void StoreFourScaled(RowInts r0, RowInts r1, RowInts r2, RowInts r3, uint8_t* out)
{
	StorePacked(_mm256_srli_epi32(r0.raw, 16), _mm256_srli_epi32(r1.raw, 16),
		_mm256_srli_epi32(r2.raw, 16), _mm256_srli_epi32(r3.raw, 16), out);
}

// Nonzero in some lane when a scaled channel's low 16 bits lie above keep = 2^16 - 2T: a
// saturating subtraction in 16-bit lanes, which leaves the upper halves (bytes) 0.
HWY_INLINE RowInts Keep(uint32_t keep)
{
	return hn::Set(hn::Rebind<int32_t, RowTag>(), static_cast<int32_t>(keep * 0x10001u));
}

HWY_INLINE RowInts Over(RowInts r, RowInts keep)
{
	return RowInts{_mm256_subs_epu16(r.raw, keep.raw)};
}

HWY_INLINE bool AnyNonzero(RowInts v)
{
	return !_mm256_testz_si256(v.raw, v.raw);
}

// The scaled value's nearest whole number: one conversion, which never overflows here (values
// below 2^24), so Highway's fix-up for values past the int range is not needed.
HWY_INLINE RowInts Whole(hn::Vec<RowTag> r)
{
	return RowInts{_mm256_cvtps_epi32(r.raw)};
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

HWY_INLINE void StoreFourScaled(RowInts r0, RowInts r1, RowInts r2, RowInts r3, uint8_t* out)
{
	const hn::Rebind<uint8_t, RowTag> du8;
	const size_t lanes = hn::Lanes(RowTag());
	hn::StoreU(hn::DemoteTo(du8, hn::ShiftRight<16>(r0)), du8, out);
	hn::StoreU(hn::DemoteTo(du8, hn::ShiftRight<16>(r1)), du8, out + lanes);
	hn::StoreU(hn::DemoteTo(du8, hn::ShiftRight<16>(r2)), du8, out + 2 * lanes);
	hn::StoreU(hn::DemoteTo(du8, hn::ShiftRight<16>(r3)), du8, out + 3 * lanes);
}

HWY_INLINE RowInts Whole(hn::Vec<RowTag> r)
{
	return hn::NearestInt(r);
}

HWY_INLINE RowInts Keep(uint32_t keep)
{
	return hn::Set(hn::Rebind<int32_t, RowTag>(), static_cast<int32_t>(keep));
}

HWY_INLINE RowInts Over(RowInts r, RowInts keep)
{
	const hn::Rebind<int32_t, RowTag> di;
	return hn::VecFromMask(di, hn::Gt(hn::And(r, hn::Set(di, 0xFFFF)), keep));
}

HWY_INLINE bool AnyNonzero(RowInts v)
{
	const hn::Rebind<int32_t, RowTag> di;
	return !hn::AllFalse(di, hn::Ne(v, hn::Zero(di)));
}
#endif

// A source row of 32-bit pixels as it is in the block...
struct Rgba32Rows {
	const uint8_t* Pixels(
		const uint8_t* row, uint32_t first, uint32_t /*last*/, uint8_t* /*scratch*/) const
	{
		return row + size_t{first} * 4;
	}
};

// ...and a palette row turned into 32-bit pixels, only the columns the tile reads.
struct PaletteRows {
	const PixelTable* table;
	const uint8_t* Pixels(const uint8_t* row, uint32_t first, uint32_t last, uint8_t* scratch) const
	{
		// Through locals: the stores into scratch could otherwise alias the pointers, which the
		// loop would then load again for every pixel.
		const uint8_t* indices = row;
		const uint8_t(*colors)[4] = table->pixels;
		uint8_t* out = scratch;
		for (uint32_t c = first; c <= last; c++, out += 4)
			std::memcpy(out, colors[indices[c]], 4);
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
	FilteredEnlarger(const ScaleJob& job, const Rows& rows)
		: job_(job), rows_(rows), extend_(ExtendsEdges(job))
	{
		if (extend_)
			lastRow_ = static_cast<float>(PixelsOf(job.extents.sh) - 1);
	}

	// Plans every tile of columns and the two rows' memory; false when memory ran out.
	bool Prepare()
	{
		window_ = FilterWindow();
		const size_t lanes = hn::Lanes(RowTag());
		size_t padded = 0, expanded = 4;
		for (uint32_t begin = 0; begin < job_.size.columns; begin += kTileColumns) {
			const uint32_t count = std::min(kTileColumns, job_.size.columns - begin);
			ColumnPlan& plan = tiles_.emplace_back();
			if (!plan.Plan(job_.extents.kx, job_.extents.sw, begin, count, extend_))
				return false;
			padded = std::max(padded, (size_t{count} * 4 + lanes - 1) / lanes * lanes);
			if (plan.readsSource)
				expanded = std::max(expanded, size_t{plan.lastSource - plan.firstSource + 1} * 4);
		}
		for (RowSlot& slot : slots_) {
			slot.blended = hwy::AllocateAligned<float>(padded);
			slot.expanded = hwy::AllocateAligned<uint8_t>(expanded);
			if (!slot.blended || !slot.expanded)
				return false;
			std::fill_n(slot.blended.get(), padded, 0.0f);
		}
		return true;
	}

	// Destination rows [rowBegin, rowEnd), a tile of columns at a time.
	void Band(uint32_t rowBegin, uint32_t rowEnd)
	{
		for (const ColumnPlan& tile : tiles_) {
			UseTile(tile);
			for (uint32_t row = rowBegin; row < rowEnd; row++)
				Row(row);
		}
	}

	~FilteredEnlarger() { AddFilterCounts(channels_, recomputed_); }

	FilteredEnlarger(const FilteredEnlarger&) = delete;
	FilteredEnlarger& operator=(const FilteredEnlarger&) = delete;

  private:
	// The rows held belong to the tile they were blended for; the lanes past a tile's last
	// column are zeros.
	void UseTile(const ColumnPlan& tile)
	{
		if (columns_ == &tile)
			return;
		columns_ = &tile;
		const size_t lanes = hn::Lanes(RowTag());
		const size_t padded = (size_t{tile.count} * 4 + lanes - 1) / lanes * lanes;
		for (RowSlot& slot : slots_) {
			slot.row = -1.0f;
			std::fill(
				slot.blended.get() + size_t{tile.count} * 4, slot.blended.get() + padded, 0.0f);
		}
	}

	size_t Find(float row) const { return slots_[0].row == row ? 0 : slots_[1].row == row ? 1 : 2; }

	void Fill(RowSlot& slot, float row, bool inside)
	{
		slot.row = row;
		float* h = slot.blended.get();
		if (!inside || !columns_->readsSource) {
			slot.pixels = nullptr;
			std::fill_n(h, size_t{columns_->count} * 4, 0.0f);
			return;
		}
		const uint8_t* p = rows_.Pixels(job_.source.Row(static_cast<uint32_t>(row)),
			columns_->firstSource, columns_->lastSource, slot.expanded.get());
		slot.pixels = p;
		const uint32_t* offset = columns_->offset.get();
		const float* fraction = columns_->fraction.get();
		const uint8_t blank[4] = {0, 0, 0, 0};
		const uint32_t inner = columns_->inner, leftOnly = columns_->leftOnly;
		uint32_t i = 0;
		for (; i < inner; i++) {
			const uint8_t* a = p + offset[i];
			BlendAlongRow(a, a + 4, fraction + size_t{i} * 4, h + size_t{i} * 4);
		}
		// Past the source: the blank pixel, or the left sample again, so that H = A exactly.
		for (; i < leftOnly; i++) {
			const uint8_t* a = p + offset[i];
			BlendAlongRow(
				a, columns_->extend ? a : blank, fraction + size_t{i} * 4, h + size_t{i} * 4);
		}
		std::fill(h + size_t{i} * 4, h + size_t{columns_->count} * 4, 0.0f);
	}

	void Row(uint32_t row)
	{
		const PassExtents& e = job_.extents;
		const SampleAxis y = SampleAt(e.ky, row, e.sh);
		const float ty = y.fraction;
		const float uy = 1.0f - ty;
		// The source rows sampled: past the source, blank, or the last row when the edges
		// extend (both rows may then be the same one).
		float upperRow = y.floor, lowerRow = y.floor + 1.0f;
		bool upperInside = y.firstInside, lowerInside = y.secondInside;
		if (extend_) {
			upperRow = upperInside ? upperRow : lastRow_;
			lowerRow = lowerInside ? lowerRow : lastRow_;
			upperInside = lowerInside = true;
		}
		// The upper and lower rows, each blended once while consecutive rows share it.
		size_t upper = Find(upperRow), lower = Find(lowerRow);
		if (upper == 2 && lower == 2) {
			upper = 0;
			lower = upperRow == lowerRow ? 0 : 1;
			Fill(slots_[upper], upperRow, upperInside);
			if (lower != upper)
				Fill(slots_[lower], lowerRow, lowerInside);
		} else if (upper == 2) {
			upper = 1 - lower;
			Fill(slots_[upper], upperRow, upperInside);
		} else if (lower == 2) {
			lower = 1 - upper;
			Fill(slots_[lower], lowerRow, lowerInside);
		}
		uint8_t* out = job_.destination.Row(row) + size_t{columns_->begin} * 4;
		const uint32_t channels = columns_->count * 4;
		channels_ += channels;
		if (ExactRow(*columns_, ty))
			BlendDown(slots_[upper], slots_[lower], ty, uy, channels, out);
		else
			BlendDownTested(slots_[upper], slots_[lower], ty, uy, channels, out);
	}

	// The vertical blend of a row's channels, and its bytes.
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
		const float* h0 = upper.blended.get();
		const float* h1 = lower.blended.get();
		const auto blend = [&](size_t at) {
			return hn::MulAdd(upperWeight, hn::Load(df, h0 + at),
				hn::MulAdd(lowerWeight, hn::Load(df, h1 + at), half));
		};
		size_t i = 0;
		for (; i + 4 * lanes <= channels; i += 4 * lanes)
			StoreFour(
				blend(i), blend(i + lanes), blend(i + 2 * lanes), blend(i + 3 * lanes), out + i);
		for (; i + lanes <= channels; i += lanes)
			hn::StoreU(hn::DemoteTo(du8, hn::ConvertTo(di, blend(i))), du8, out + i);
		if (i == channels)
			return;
		// The last part vector: the rows are padded with zeros, the bytes go through a copy.
		uint8_t bytes[kMostLanes];
		hn::StoreU(hn::DemoteTo(du8, hn::ConvertTo(di, blend(i))), du8, bytes);
		std::memcpy(out + i, bytes, channels - i);
	}

	// The same 2^16 times larger, with 2^15 - T for 1/2, and the test in whole numbers: every
	// channel whose low 16 bits lie above 2^16 - 2T is recomputed the reference's way.
	void BlendDownTested(const RowSlot& upper, const RowSlot& lower, float ty, float uy,
		uint32_t channels, uint8_t* out)
	{
		const RowTag df;
		const hn::Rebind<uint8_t, RowTag> du8;
		const size_t lanes = hn::Lanes(df);
		const auto upperWeight = hn::Set(df, uy * kScale);
		const auto lowerWeight = hn::Set(df, ty * kScale);
		const auto bias = hn::Set(df, static_cast<float>(32768 - window_));
		const RowInts keep = Keep(65536 - 2 * window_);
		const float* h0 = upper.blended.get();
		const float* h1 = lower.blended.get();
		const auto blend = [&](size_t at) {
			return Whole(hn::MulAdd(upperWeight, hn::Load(df, h0 + at),
				hn::MulAdd(lowerWeight, hn::Load(df, h1 + at), bias)));
		};
		// Nonzero in some lane when a channel's low half lies above 2^16 - 2T.
		const auto over = [&](RowInts r) { return Over(r, keep); };
		size_t i = 0;
		for (; i + 4 * lanes <= channels; i += 4 * lanes) {
			const auto r0 = blend(i), r1 = blend(i + lanes);
			const auto r2 = blend(i + 2 * lanes), r3 = blend(i + 3 * lanes);
			StoreFourScaled(r0, r1, r2, r3, out + i);
			if (AnyNonzero(hn::Or(hn::Or(over(r0), over(r1)), hn::Or(over(r2), over(r3))))) {
				Recheck(r0, i, lanes, upper, lower, ty, uy, out);
				Recheck(r1, i + lanes, lanes, upper, lower, ty, uy, out);
				Recheck(r2, i + 2 * lanes, lanes, upper, lower, ty, uy, out);
				Recheck(r3, i + 3 * lanes, lanes, upper, lower, ty, uy, out);
			}
		}
		for (; i + lanes <= channels; i += lanes) {
			const auto r = blend(i);
			hn::StoreU(hn::DemoteTo(du8, hn::ShiftRight<16>(r)), du8, out + i);
			if (AnyNonzero(over(r)))
				Recheck(r, i, lanes, upper, lower, ty, uy, out);
		}
		if (i == channels)
			return;
		const auto r = blend(i);
		uint8_t bytes[kMostLanes];
		hn::StoreU(hn::DemoteTo(du8, hn::ShiftRight<16>(r)), du8, bytes);
		std::memcpy(out + i, bytes, channels - i);
		Recheck(r, i, channels - i, upper, lower, ty, uy, out);
	}

	// Lanes [0, count) of r, channels i... of the row: the same test lane by lane, and the
	// reference's formula for every channel it does not settle.
	void Recheck(RowInts r, size_t i, size_t count, const RowSlot& upper, const RowSlot& lower,
		float ty, float uy, uint8_t* out)
	{
		const hn::Rebind<int32_t, RowTag> di;
		HWY_ALIGN int32_t values[kMostLanes] = {};
		hn::Store(r, di, values);
		const uint32_t keep = 65536 - 2 * window_;
		for (size_t j = 0; j < count; j++)
			if ((static_cast<uint32_t>(values[j]) & 0xFFFFu) > keep) {
				out[i + j] = Reference(i + j, upper, lower, ty, uy);
				recomputed_++;
			}
	}

	uint8_t Reference(
		size_t channel, const RowSlot& upper, const RowSlot& lower, float ty, float uy) const
	{
		const size_t column = channel / 4, k = channel % 4;
		const size_t at = columns_->offset[column] + k;
		const bool left = column < columns_->leftOnly, right = column < columns_->inner;
		const auto sample = [&](const RowSlot& slot, bool inside, size_t offset) -> uint8_t {
			return slot.pixels != nullptr && inside ? slot.pixels[at + offset] : 0;
		};
		// A right sample past the source is blank, or the left one when the edges extend.
		const bool rightRead = right || columns_->extend;
		const size_t rightOffset = right ? 4 : 0;
		const double tx = Wide(columns_->fraction[column * 4]);
		return BlendChannel(sample(upper, left, 0), sample(upper, rightRead, rightOffset),
			sample(lower, left, 0), sample(lower, rightRead, rightOffset), tx, 1.0 - tx, ty, uy);
	}

	const ScaleJob& job_;
	Rows rows_;
	bool extend_;           // samples past the source read its last column or row
	float lastRow_ = 0.0f;  // ceil(sh) - 1, when they do
	std::vector<ColumnPlan> tiles_;
	const ColumnPlan* columns_ = nullptr;  // the tile in use
	RowSlot slots_[2];
	uint32_t window_ = 0;  // T
	uint64_t channels_ = 0, recomputed_ = 0;
};

template <class Rows>
void Enlarge(const ScaleJob& job, const Rows& rows, RowBands& bands)
{
	FilteredEnlarger<Rows> enlarger(job, rows);
	const bool prepared = enlarger.Prepare();
	for (uint32_t begin = 0, end = 0; bands.Next(begin, end);) {
		if (prepared)
			enlarger.Band(begin, end);
		else
			IncreaseRows(job, begin, end);  // out of memory: the plain pass needs none
	}
}

}  // namespace

void IncreaseBandsHwy(const ScaleJob& job, RowBands& bands)
{
	if (job.palette != nullptr) {
		PixelTable table;
		table.Fill(job.palette, job.transparent);
		Enlarge(job, PaletteRows{&table}, bands);
	} else {
		Enlarge(job, Rgba32Rows{}, bands);
	}
}

}  // namespace tolvex::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace tolvex {

HWY_EXPORT(IncreaseBandsHwy);

void IncreaseBandsHwy(const ScaleJob& job, RowBands& bands)
{
	HWY_DYNAMIC_DISPATCH(IncreaseBandsHwy)(job, bands);
}

}  // namespace tolvex
#endif
