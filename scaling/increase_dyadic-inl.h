// The enlargement's rows that need no test: fractions with few enough bits that every float
// step is exact, so trunc(r) is the reference's byte. Included once per target from
// increase_hwy.cpp (hence no ordinary include guard).
#if defined(TOLVEX_INCREASE_DYADIC_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef TOLVEX_INCREASE_DYADIC_INL_H_
#undef TOLVEX_INCREASE_DYADIC_INL_H_
#else
#define TOLVEX_INCREASE_DYADIC_INL_H_
#endif

#include <hwy/highway.h>

#include "increase_columns.h"
#include "increase_lanes-inl.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

HWY_BEFORE_NAMESPACE();
namespace tolvex::HWY_NAMESPACE {

using increase_filter::ColumnPlan;
using increase_filter::FractionBits;

// DyadicRow. If every tx of the columns is a multiple of 2^-p and the row's ty of 2^-q with
// p + q <= 16, then U = 1 - X and uy = 1 - ty exactly, each of the reference's products and
// partial sums is a multiple of 2^-(p+q) below 512 and so exact in double, and its byte is
// floor(V + 1/2), ties included. In floats, X d and A + X d are multiples of 2^-p of magnitude
// at most 255, ty H1, ty H1 + 1/2, uy H0 and r multiples of 2^-(p+q) below 256: all need at
// most 8 + 16 = 24 bits, so every product and sum is exact, fused or not, r = V + 1/2, and
// trunc(r) is the reference's byte with no test.
constexpr int kDyadicFractionBits = 16;

inline bool DyadicRow(const ColumnPlan& columns, float ty)
{
	return columns.fractionBits + FractionBits(ty) <= kDyadicFractionBits;
}

// The vertical blend of a row's channels from the blended rows h0 (upper) and h1 (lower), and
// its bytes; the next source row is prefetched on the way. stream: the blocks from the row's
// first 64-byte boundary on are streamed (h0 and h1 hold a vector of zeros past the row, read
// once the head is peeled).
inline void BlendDownDyadic(const float* h0, const float* h1, float ty, float uy, uint32_t channels,
	RowPrefetch& prefetch, bool stream, uint8_t* out)
{
	const RowTag df;
	const hn::Rebind<int32_t, RowTag> di;
	const hn::Rebind<uint8_t, RowTag> du8;
	const size_t lanes = hn::Lanes(df);
	const auto upperWeight = hn::Set(df, uy);
	const auto lowerWeight = hn::Set(df, ty);
	const auto half = hn::Set(df, 0.5f);
	const auto blend = [&](size_t at) {
		return hn::MulAdd(upperWeight, hn::LoadU(df, h0 + at),
			hn::MulAdd(lowerWeight, hn::LoadU(df, h1 + at), half));
	};
	// Channels [at, at + count) of one vector, count <= lanes; a part vector through a copy.
	const auto part = [&](size_t at, size_t count) {
		const auto bytes = hn::DemoteTo(du8, hn::ConvertTo(di, blend(at)));
		if (count == lanes) {
			hn::StoreU(bytes, du8, out + at);
			return;
		}
		uint8_t copy[kMostLanes];
		hn::StoreU(bytes, du8, copy);
		std::memcpy(out + at, copy, count);
	};
	size_t i = 0;
	if (stream) {
		const size_t head = ChannelsToBlock(out, channels);
		for (; i < head; i += lanes)
			part(i, std::min(lanes, head - i));
		i = head;  // the last part may have been short
	}
	for (; i + 4 * lanes <= channels; i += 4 * lanes) {
		StoreFour(blend(i), blend(i + lanes), blend(i + 2 * lanes), blend(i + 3 * lanes), out + i,
			stream);
		prefetch.Step();
	}
	for (; i < channels; i += lanes)
		part(i, std::min<size_t>(lanes, channels - i));
}

}  // namespace tolvex::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
