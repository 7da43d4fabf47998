// The reduction's single-precision filter: each channel's average in 32-bit floats, separable
// (a horizontal pass per source row, kept while destination rows need it, then a vertical pass
// per destination row), with a proven bound on how far the float value can lie from the exact
// one. A byte is taken from the float value only where that bound shows it must equal the
// reference's byte; every other pixel is recomputed by the exact sums (decrease_exact-inl.h).
// Included once per target from decrease_hwy.cpp (hence no ordinary include guard).
//
// Why the bound holds (u = 2^-24, ud = 2^-53; every quantity below is >= 0):
//
// Weights. At ratios of at least 1 a footprint ends past where it starts, each source index
// from first to last is taken once, and sample (c, r) enters the reference's sums with weight
// w(c) w(r) (TapWeight; left-out edges weigh 0). With n the count of full columns and e the
// float edge weight of an axis, D = n + e, the reference's area formula is exactly Dx Dy, and it
// computes A_ref from it with nx + ny + 1 float roundings and one double rounding:
// |A_ref - Dx Dy| <= ((nx + ny + 1) u + ud) Dx Dy (1 + 2^-12). The value to round is
// V = s / A_ref, s = sum w(c) w(r) p(c, r) exactly; since sum w <= D / (1 - u) on each axis,
// V < 255.2. The filter's weights are a = fl32(w / D) (a double division, then a float),
// relative error at most u (1 + 2^-27) each.
//
// The reference (Lemma R). Its whole-pixel sum is exact; it then adds at most 2 nx + 2 ny edge
// products (each exact) and 4 corner products (each rounded once), and divides: its double
// quotient q lies within E_r' = 256 ud (2 (nx + ny) + 8) of V. If V + 1/2 lies farther than
// E_r = E_r' + 2^-45 from every integer k, fl(q + 1/2) stays inside (k, k + 1) or at k (doubles
// below 512 are 2^-44 apart or closer), so the reference's byte is floor(V + 1/2).
//
// The float value. With rho roundings per multiply-add (1 where the target fuses them, 2 where
// it multiplies and adds), a chain of N multiply-adds over non-negative terms errs by at most
// gamma(rho N) = rho N u / (1 - rho N u) times its exact value, and zero-weight terms add
// exactly nothing. The horizontal chain H (Nx taps) therefore errs by gamma(rho Nx) h; the
// vertical chain r from 1/2 (Ny taps) by gamma(rho Ny) (1/2 + sum b H); the normalised weights
// move the exact double sum by 2u (1 + 2^-26) V; the area by |V - s / (Dx Dy)| <= V ((nx + ny + 1)
// u + ud) (1 + 2^-12). Taps and counts are at most kFilterTaps, so every gamma is within
// (1 + 2^-11) of rho N u, and
//   |r - (V + 1/2)| <= E_f = u (256 rho (Nx + Ny) + 256 (nx + ny + 3)) x 1.001 + 2^-40.
//
// The test (Theorem F). Let E_f + E_r <= tau < 1/4, so r > 1/2 - E_f > 0, and let d = r -
// trunc(r), exact (Sterbenz for r >= 1, r itself below 1). If tau < d and d < c, c the largest
// float not above 1 - tau, no integer lies within tau of r. Then V + 1/2 lies farther than E_r
// from every integer, so the reference's byte is floor(V + 1/2); no integer lies between r and
// V + 1/2, so trunc(r) = floor(r) = floor(V + 1/2): the filter's byte is the reference's. (Both
// comparisons are of exact values, so rounding cannot let a value within tau of an integer
// through, as trunc(fl(r - tau)) against trunc(fl(r + tau)) could when fl(r - tau) rounds up
// onto the integer.)
//
// Extended edges. When samples past the source read its last column or row, only those samples'
// bytes change, never a weight, a tap or a count: every bound above holds for any bytes in
// [0, 255], so it holds as it is.
#if defined(TOLVEX_DECREASE_FILTER_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef TOLVEX_DECREASE_FILTER_INL_H_
#undef TOLVEX_DECREASE_FILTER_INL_H_
#else
#define TOLVEX_DECREASE_FILTER_INL_H_
#endif

#include <hwy/cache_control.h>
#include <hwy/highway.h>

#include "decrease_exact-inl.h"
#include "filter_stats.h"
#include "footprint.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

HWY_BEFORE_NAMESPACE();
namespace tolvex::HWY_NAMESPACE {

// Up to four pixels' four channels in one vector: four on 512-bit targets, two on 256-bit
// ones, one on 128-bit ones. Each lane runs the same chain of multiply-adds on the same operands
// whatever the width, so the bound below does not depend on it.
using FilterTag = hn::CappedTag<float, 16>;

#if HWY_NATIVE_FMA
inline constexpr int kRoundingsPerMulAdd = 1;
#else
inline constexpr int kRoundingsPerMulAdd = 2;
#endif

// Footprints with more taps than this, along either axis, go to the exact sums: it keeps every
// gamma in the bound within 2^-11 of its first-order term, and the cached rows small.
inline constexpr uint32_t kFilterTaps = 1024;

// Lanes known to lie in [0, 255] as bytes: one narrowing instruction on AVX-512, where
// DemoteTo's saturating packs take four and two constants (the reduction 2 to 3 % faster).
HWY_INLINE hn::Vec<hn::Rebind<uint8_t, FilterTag>> BytesInRange(
	hn::Vec<hn::RebindToSigned<FilterTag>> v)
{
#if HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
	return hn::Vec128<uint8_t>{_mm512_cvtepi32_epi8(v.raw)};
#else
	return hn::DemoteTo(hn::Rebind<uint8_t, FilterTag>(), v);
#endif
}

// trunc of lanes known to lie in [0, 2^31): the conversion alone, without the fix-up for
// out-of-range lanes that ConvertTo adds on x86.
HWY_INLINE hn::Vec<hn::RebindToSigned<FilterTag>> TruncateInRange(hn::Vec<FilterTag> v)
{
#if HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
	return hn::Vec512<int32_t>{_mm512_cvttps_epi32(v.raw)};
#elif HWY_TARGET == HWY_AVX2
	return hn::Vec256<int32_t>{_mm256_cvttps_epi32(v.raw)};
#elif HWY_TARGET == HWY_SSE4 || HWY_TARGET == HWY_SSSE3
	return hn::Vec128<int32_t>{_mm_cvttps_epi32(v.raw)};
#else
	return hn::ConvertTo(hn::RebindToSigned<FilterTag>(), v);
#endif
}

// tau for a pass whose column footprints have at most xTaps taps and xFull full columns and
// whose row footprint has yTaps taps and yFull full rows, as the proof above derives it,
// rounded up to a float and scaled by the test-only margin factor.
inline float FilterMargin(uint32_t xTaps, uint32_t xFull, uint32_t yTaps, uint32_t yFull)
{
	const double u = 0x1p-24, ud = 0x1p-53;
	const double taps = static_cast<double>(xTaps) + static_cast<double>(yTaps);
	const double full = static_cast<double>(xFull) + static_cast<double>(yFull);
	const double filter =
		u * (256.0 * kRoundingsPerMulAdd * taps + 256.0 * (full + 3.0)) * 1.001 + 0x1p-40;
	const double reference = 256.0 * ud * (2.0 * full + 8.0) + 0x1p-45;
	const double scaled = (filter + reference) * static_cast<double>(FilterMarginScale());
	const auto tau = static_cast<float>(scaled);
	return static_cast<double>(tau) >= scaled ? tau : std::nextafter(tau, 1.0f);
}

// The largest float not above 1 - tau.
inline float BelowOneMinus(float tau)
{
	const double exact = 1.0 - static_cast<double>(tau);
	const auto c = static_cast<float>(exact);
	return static_cast<double>(c) <= exact ? c : std::nextafter(c, 0.0f);
}

// Whether every column footprint of the pass suits the filter, and its largest counts.
struct ColumnTaps {
	bool suited = true;
	uint32_t taps = 0;  // most indices first..last of a footprint
	uint32_t full = 0;  // most full columns
};

inline ColumnTaps MeasureColumns(const std::vector<FootprintAxis>& columns)
{
	ColumnTaps t;
	for (const FootprintAxis& a : columns) {
		if (!(a.last > a.first) || a.last - a.first >= static_cast<float>(kFilterTaps)) {
			t.suited = false;
			return t;
		}
		t.taps = std::max(t.taps, static_cast<uint32_t>(a.last - a.first) + 1);
		t.full = std::max(t.full, static_cast<uint32_t>(FullCount(a)));
	}
	return t;
}

HWY_INLINE bool RowSuitsFilter(const FootprintAxis& fy)
{
	return fy.last > fy.first && fy.last - fy.first < static_cast<float>(kFilterTaps);
}

// w / (n + e) for tap i of the footprint, as a float.
HWY_INLINE float NormalisedWeight(const FootprintAxis& a, uint32_t i)
{
	const double total = static_cast<double>(FullCount(a)) + Wide(a.edgeWeight);
	return static_cast<float>(TapWeight(a, i) / total);
}

#if HWY_TARGET != HWY_SCALAR

template <class Samples>
class FilterRows {
  public:
	FilterRows(const ExactReducer<Samples>& exact, const std::vector<FootprintAxis>& columns,
		const ColumnTaps& taps)
		: exact_(exact), columns_(columns), xTaps_(taps.taps), xFull_(taps.full)
	{
		const FilterTag d;
		lanes_ = hn::Lanes(d);
		perVector_ = static_cast<uint32_t>(lanes_ / 4);
		const auto count = static_cast<uint32_t>(columns.size());
		groups_ = (count + perVector_ - 1) / perVector_;
		first_.resize(size_t{groups_} * perVector_);
		weights_.assign(size_t{groups_} * xTaps_ * lanes_, 0.0f);
		for (uint32_t x = 0; x < groups_ * perVector_; x++) {
			const FootprintAxis& a = columns[std::min(x, count - 1)];
			first_[x] = static_cast<uint32_t>(a.first);
			if (x >= count)
				continue;  // a padding column: weight 0 on a real pixel
			const uint32_t used = static_cast<uint32_t>(a.last - a.first) + 1;
			const size_t g = x / perVector_, lane = 4 * (x % perVector_);
			for (uint32_t i = 0; i < used; i++)
				std::fill_n(&weights_[(g * xTaps_ + i) * lanes_ + lane], 4, NormalisedWeight(a, i));
		}
	}

	// tau for destination row fy, from the pass's column counts and the row's own.
	float Margin(const FootprintAxis& fy) const
	{
		return FilterMargin(xTaps_, xFull_, static_cast<uint32_t>(fy.last - fy.first) + 1,
			static_cast<uint32_t>(FullCount(fy)));
	}

	// Whether destination row fy takes the filter: few enough taps, and a margin below 1/4,
	// which the test needs.
	bool Takes(const FootprintAxis& fy) const { return RowSuitsFilter(fy) && Margin(fy) < 0.25f; }

	// Writes destination rows [rowBegin, rowEnd), each of which Takes. Rows whose weights, cached
	// sums and source floats take more than kStripBytes are done in strips of columns of about
	// equal width, each of which stays in a second-level cache; narrower ones whole. Each strip
	// starts its cached sums afresh and reads the source in pieces, so fewer strips are faster
	// while they fit (measured on a 1 MB cache: the 24 Mpx zoom-out step 6 % faster on two
	// threads, the 10/9 reduction 15 % on one, than with strips of 96 KB).
	void Rows(float ky, uint32_t rowBegin, uint32_t rowEnd, const DestinationRows& destination)
	{
		uint32_t slots = 1;
		for (uint32_t y = rowBegin; y < rowEnd; y++) {
			const FootprintAxis fy = Footprint(ky, static_cast<float>(y));
			slots = std::max(slots, static_cast<uint32_t>(fy.last - fy.first) + 1);
		}
		// Bytes per group: the cached sums, the weights, and about as many source floats as
		// two groups' sums.
		const size_t perGroup = (size_t{slots} + 2 + xTaps_) * lanes_ * sizeof(float);
		const auto widest =
			static_cast<uint32_t>(std::clamp<size_t>(kStripBytes / perGroup, 16, size_t{groups_}));
		const uint32_t strips = (groups_ + widest - 1) / widest;
		const uint32_t strip = (groups_ + strips - 1) / strips;
		sums_.resize(size_t{slots} * strip * lanes_);
		sumRow_.resize(slots);
		for (uint32_t g0 = 0; g0 < groups_; g0 += strip) {
			const uint32_t g1 = std::min(groups_, g0 + strip);
			std::fill(sumRow_.begin(), sumRow_.end(), kNoRow);
			chunkFirst_ = first_[size_t{g0} * perVector_];
			chunkEnd_ = first_[size_t{g1} * perVector_ - 1] + xTaps_;
			row_.resize(size_t{chunkEnd_ - chunkFirst_} * 4);
			for (uint32_t y = rowBegin; y < rowEnd; y++)
				StripRow(Footprint(ky, static_cast<float>(y)), slots, g0, g1, destination.Row(y));
		}
		pixels_ += uint64_t{rowEnd - rowBegin} * columns_.size();
	}

	~FilterRows() { AddFilterCounts(4 * pixels_, 4 * recomputed_); }

	FilterRows(const FilterRows&) = delete;
	FilterRows& operator=(const FilterRows&) = delete;

  private:
	static constexpr uint32_t kNoRow = UINT32_MAX;
	static constexpr size_t kStripBytes = 1024 * 1024;

	// Groups [g0, g1) of destination row fy.
	void StripRow(const FootprintAxis& fy, uint32_t slots, uint32_t g0, uint32_t g1, uint8_t* out)
	{
		const auto taps = static_cast<uint32_t>(fy.last - fy.first) + 1;
		tapRows_.clear();
		tapWeights_.clear();
		for (uint32_t i = 0; i < taps; i++) {
			const uint32_t r = static_cast<uint32_t>(fy.first) + i;
			const float w = NormalisedWeight(fy, i);
			// A blank row or a zero weight adds exactly nothing; with extended edges a row past
			// the source is the last row, under its own weight. The rows one destination row
			// reads stay consecutive and within the slots, so the slots still serve.
			if (w == 0.0f || (r >= exact_.rowLimit && !exact_.extend))
				continue;
			tapRows_.push_back(Horizontal(std::min(r, exact_.rowLimit - 1), slots, g0, g1));
			tapWeights_.push_back(w);
		}
		const float tau = Margin(fy);
		// Ratios near 1 have two or three taps: those counts get loops of their own.
		switch (tapRows_.size()) {
			case 2:
				Vertical<2>(fy, tau, g0, g1, out);
				break;
			case 3:
				Vertical<3>(fy, tau, g0, g1, out);
				break;
			default:
				Vertical<0>(fy, tau, g0, g1, out);
				break;
		}
	}

	// r = 1/2 + the weighted cached rows, then the test; kTaps is the count of rows, or 0 for
	// any count.
	template <size_t kTaps>
	void Vertical(const FootprintAxis& fy, float tauValue, uint32_t g0, uint32_t g1, uint8_t* out)
	{
		const FilterTag d;
		const hn::RebindToSigned<FilterTag> di;
		const hn::Rebind<uint8_t, FilterTag> du8;
		const size_t tapCount = kTaps != 0 ? kTaps : tapRows_.size();
		const float* const* rows = tapRows_.data();
		const float* weights = tapWeights_.data();
		const auto tau = hn::Set(d, tauValue);
		const auto below = hn::Set(d, BelowOneMinus(tauValue));
		const auto half = hn::Set(d, 0.5f);
		const auto count = static_cast<uint32_t>(columns_.size());
		const size_t lanes = lanes_;
		const uint32_t perVector = perVector_;
		const float* row[kTaps != 0 ? kTaps : 1];
		float weight[kTaps != 0 ? kTaps : 1];
		if constexpr (kTaps != 0)
			for (size_t j = 0; j < kTaps; j++) {
				row[j] = rows[j];
				weight[j] = weights[j];
			}
		std::optional<ExactRow<Samples>> exactRow;  // made for the first unsure pixel
		uint64_t recomputed = 0;
		for (uint32_t g = g0; g < g1; g++) {
			auto r = half;
			const size_t at = size_t{g - g0} * lanes;
			if constexpr (kTaps != 0) {
				for (size_t j = 0; j < kTaps; j++)
					r = hn::MulAdd(hn::Set(d, weight[j]), hn::LoadU(d, row[j] + at), r);
			} else {
				for (size_t j = 0; j < tapCount; j++)
					r = hn::MulAdd(hn::Set(d, weights[j]), hn::LoadU(d, rows[j] + at), r);
			}
			const auto low = TruncateInRange(r);  // r > 0
			const auto fraction = hn::Sub(r, hn::ConvertTo(d, low));
			const auto unsure =
				hn::RebindMask(di, hn::Or(hn::Le(fraction, tau), hn::Ge(fraction, below)));
			const uint32_t x0 = g * perVector;
			const uint32_t inside = std::min(perVector, count - x0);
			uint8_t* pixel = out + size_t{x0} * 4;
			// r < V + 1/2 + E_f < 256, so trunc(r) is a byte as it is.
			if (HWY_LIKELY(inside == perVector)) {
				hn::StoreU(BytesInRange(low), du8, pixel);
			} else {
				uint8_t bytes[16];
				hn::StoreU(BytesInRange(low), du8, bytes);
				std::memcpy(pixel, bytes, size_t{inside} * 4);
			}
			if (HWY_LIKELY(hn::AllFalse(di, unsure)))
				continue;
			uint8_t bits[8] = {};
			hn::StoreMaskBits(di, unsure, bits);
			const uint32_t lanesUnsure = bits[0] | uint32_t{bits[1]} << 8;
			for (uint32_t p = 0; p < inside; p++)
				if ((lanesUnsure >> (4 * p)) & 0xF) {
					if (!exactRow)
						exactRow.emplace(exact_, fy);
					exactRow->Write(columns_[x0 + p], pixel + size_t{p} * 4);
					recomputed++;
				}
		}
		recomputed_ += recomputed;
	}

	// The horizontal sums of source row r for groups [g0, g1), computed once while consecutive
	// destination rows need them: r's slot is r mod the slot count, and the rows that one
	// destination row needs are consecutive and no more than the slots.
	const float* Horizontal(uint32_t r, uint32_t slots, uint32_t g0, uint32_t g1)
	{
		const size_t slot = r % slots;
		float* sums = sums_.data() + slot * (sums_.size() / slots);
		if (sumRow_[slot] == r)
			return sums;
		sumRow_[slot] = r;
		LoadRow(r);
		switch (xTaps_) {
			case 2:
				HorizontalTaps<2>(g0, g1, sums);
				break;
			case 3:
				HorizontalTaps<3>(g0, g1, sums);
				break;
			default:
				HorizontalTaps<0>(g0, g1, sums);
				break;
		}
		return sums;
	}

	template <uint32_t kTaps>
	void HorizontalTaps(uint32_t g0, uint32_t g1, float* HWY_RESTRICT sums) const
	{
		const FilterTag d;
		const hn::Half<FilterTag> dh;
		const uint32_t taps = kTaps != 0 ? kTaps : xTaps_;
		// row_ holds the chunk's pixels from chunkFirst_ on.
		const float* HWY_RESTRICT row = row_.data() - size_t{chunkFirst_} * 4;
		const float* HWY_RESTRICT weight = weights_.data() + size_t{g0} * xTaps_ * lanes_;
		const uint32_t* HWY_RESTRICT first = first_.data() + size_t{g0} * perVector_;
		const size_t lanes = lanes_;
		if constexpr (hn::MaxLanes(FilterTag()) >= 16) {
			if (perVector_ == 4) {
				HorizontalFour<kTaps>(g0, g1, row, weight, first, sums);
				return;
			}
		}
		if (perVector_ == 2) {
			for (uint32_t g = g0; g < g1; g++, first += 2, sums += lanes) {
				const float* left = row + size_t{first[0]} * 4;
				const float* right = row + size_t{first[1]} * 4;
				auto h = hn::Zero(d);
				// Neighbouring footprints mostly start one column apart: then each tap's two
				// pixels lie side by side and one load takes both.
				if (right == left + 4) {
					for (uint32_t i = 0; i < taps; i++, weight += lanes)
						h = hn::MulAdd(hn::LoadU(d, left + 4 * i), hn::LoadU(d, weight), h);
				} else {
					for (uint32_t i = 0; i < taps; i++, weight += lanes)
						h = hn::MulAdd(hn::Combine(d, hn::LoadU(dh, right + 4 * i),
										   hn::LoadU(dh, left + 4 * i)),
							hn::LoadU(d, weight), h);
				}
				hn::StoreU(h, d, sums);
			}
		} else {
			for (uint32_t g = g0; g < g1; g++, first++, sums += lanes) {
				const float* left = row + size_t{first[0]} * 4;
				auto h = hn::Zero(d);
				for (uint32_t i = 0; i < taps; i++, weight += lanes)
					h = hn::MulAdd(hn::LoadU(d, left + 4 * i), hn::LoadU(d, weight), h);
				hn::StoreU(h, d, sums);
			}
		}
	}

	// HorizontalTaps for four pixels a vector: a tap's four pixels in one load where the
	// footprints start on consecutive columns, as they mostly do, else a quarter each.
	template <uint32_t kTaps>
	HWY_INLINE void HorizontalFour(uint32_t g0, uint32_t g1, const float* HWY_RESTRICT row,
		const float* HWY_RESTRICT weight, const uint32_t* HWY_RESTRICT first,
		float* HWY_RESTRICT sums) const
	{
		const FilterTag d;
		const hn::Half<FilterTag> dh;
		const hn::Half<decltype(dh)> dq;
		const uint32_t taps = kTaps != 0 ? kTaps : xTaps_;
		const size_t lanes = lanes_;
		for (uint32_t g = g0; g < g1; g++, first += 4, sums += lanes) {
			const float* p0 = row + size_t{first[0]} * 4;
			auto h = hn::Zero(d);
			// Each of the four: the padding columns repeat the last one's first tap.
			if (first[1] == first[0] + 1 && first[2] == first[0] + 2 && first[3] == first[0] + 3) {
				for (uint32_t i = 0; i < taps; i++, weight += lanes)
					h = hn::MulAdd(hn::LoadU(d, p0 + 4 * i), hn::LoadU(d, weight), h);
			} else {
				const float* p1 = row + size_t{first[1]} * 4;
				const float* p2 = row + size_t{first[2]} * 4;
				const float* p3 = row + size_t{first[3]} * 4;
				for (uint32_t i = 0; i < taps; i++, weight += lanes) {
					const auto lower =
						hn::Combine(dh, hn::LoadU(dq, p1 + 4 * i), hn::LoadU(dq, p0 + 4 * i));
					const auto upper =
						hn::Combine(dh, hn::LoadU(dq, p3 + 4 * i), hn::LoadU(dq, p2 + 4 * i));
					h = hn::MulAdd(hn::Combine(d, upper, lower), hn::LoadU(d, weight), h);
				}
			}
			hn::StoreU(h, d, sums);
		}
	}

	// The chunk's pixels of source row r as floats, exact (bytes are small integers); blank
	// past the source, or the row's last pixel again when the edges extend.
	void LoadRow(uint32_t r)
	{
		const uint8_t* start = exact_.source.Row(r);
		float* to = row_.data();
		const uint32_t inside = chunkFirst_ < exact_.columnLimit
									? std::min(chunkEnd_, exact_.columnLimit) - chunkFirst_
									: 0;
		if constexpr (Samples::kPacked) {
			const FilterTag d;
			const hn::RebindToSigned<FilterTag> di;
			const hn::Rebind<uint8_t, FilterTag> du8;
			const uint8_t* from = exact_.samples.At(start, chunkFirst_);
			const size_t bytes = size_t{inside} * 4;
			// The next row is loaded soon after this one: its bytes are asked for now, to arrive
			// while this row's sums are formed (measured 7 % faster on the zoom-out step).
			if (r + 1 < exact_.rowLimit) {
				const uintptr_t next = NextChunkAddress(r);
				for (size_t b = 0; b < bytes; b += 64)
					hwy::Prefetch(reinterpret_cast<const uint8_t*>(next + b));
			}
			size_t i = 0;
			for (; i + lanes_ <= bytes; i += lanes_)
				hn::StoreU(
					hn::ConvertTo(d, hn::PromoteTo(di, hn::LoadU(du8, from + i))), d, to + i);
			for (; i < bytes; i++)
				to[i] = static_cast<float>(from[i]);
		} else {
			for (uint32_t c = 0; c < inside; c++) {
				const uint8_t* p = exact_.samples.At(start, chunkFirst_ + c);
				for (size_t k = 0; k < 4; k++)
					to[size_t{c} * 4 + k] = static_cast<float>(p[k]);
			}
		}
		if (!exact_.extend) {
			std::fill(to + size_t{inside} * 4, to + row_.size(), 0.0f);
			return;
		}
		const uint8_t* last = exact_.samples.At(start, exact_.columnLimit - 1);
		for (size_t i = size_t{inside} * 4; i < row_.size(); i++)
			to[i] = static_cast<float>(last[i % 4]);
	}

	// Where the chunk of packed source row r + 1 starts, for a prefetch only. It is formed as an
	// integer: rows held in a band's window end where the band's last row does, and a pointer
	// past them would be undefined.
	uintptr_t NextChunkAddress(uint32_t r) const
	{
		const SourceRows& rows = exact_.source;
		const size_t skip = size_t{chunkFirst_} * 4;
		if (rows.rule == RowRule::kStride)
			return reinterpret_cast<uintptr_t>(rows.first)
				   + size_t{r + 1 - rows.firstRow} * rows.stride + skip;
		// A whole bitmap, which holds row r + 1.
		return reinterpret_cast<uintptr_t>(rows.Row(r + 1)) + skip;
	}

	const ExactReducer<Samples>& exact_;
	const std::vector<FootprintAxis>& columns_;
	uint32_t xTaps_, xFull_;
	size_t lanes_ = 0;
	uint32_t perVector_ = 1, groups_ = 0;
	std::vector<uint32_t> first_;             // each column's first tap, padded to whole groups
	std::vector<float> weights_;              // [group][tap][lane]
	uint32_t chunkFirst_ = 0, chunkEnd_ = 0;  // the source columns that a strip reads
	std::vector<float> row_;                  // those of one source row, as floats
	std::vector<float> sums_;                 // [slot][group of the strip][lane]
	std::vector<uint32_t> sumRow_;
	std::vector<const float*> tapRows_;
	std::vector<float> tapWeights_;
	uint64_t pixels_ = 0, recomputed_ = 0;
};

#endif  // HWY_TARGET != HWY_SCALAR

}  // namespace tolvex::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
