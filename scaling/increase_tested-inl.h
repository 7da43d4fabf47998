// The enlargement's tested rows: the vertical blend 2^16 times larger, rounded to whole numbers
// whose low halves say whether a channel lies far enough from every tie to be the reference's
// byte, with the proof of the bound; the channels that are not are recomputed the reference's
// way. Included once per target from increase_hwy.cpp (hence no ordinary include guard).
#if defined(TOLVEX_INCREASE_TESTED_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef TOLVEX_INCREASE_TESTED_INL_H_
#undef TOLVEX_INCREASE_TESTED_INL_H_
#else
#define TOLVEX_INCREASE_TESTED_INL_H_
#endif

#include <hwy/highway.h>

#include "filter_stats.h"
#include "increase_lanes-inl.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

HWY_BEFORE_NAMESPACE();
namespace tolvex::HWY_NAMESPACE {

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
inline constexpr double kUnitRoundoff = 1.0 / 16777216.0;
inline constexpr double kFusedBound = 770.0 * kUnitRoundoff;
inline constexpr double kUnfusedBound = 1280.0 * kUnitRoundoff;
inline constexpr double kSlack = 1.0 / 1099511627776.0;  // 2^-40
inline constexpr float kScale = 65536.0f;                // 2^16

// T: the least whole number above the bound 2^16 (E_f + E_r) + 1, rounded up, once narrowed as
// a test may ask (a tenth of it gives T = 1: every R off a multiple of 2^16 is kept).
inline uint32_t FilterWindow()
{
	const double bound = (HWY_NATIVE_FMA ? kFusedBound : kUnfusedBound) + kSlack;
	const double units = (bound * static_cast<double>(kScale) + 1.0) * (1.0 + 1.0 / 1048576.0);
	return static_cast<uint32_t>(units * static_cast<double>(FilterMarginScale())) + 1;
}

// Lanes [0, count) of r, channels i... of the row: the same test lane by lane, and
// recompute(channel), the reference's formula, for every channel it does not settle. Returns
// the count recomputed.
template <class Recompute>
uint64_t Recheck(
	RowInts r, size_t i, size_t count, uint32_t window, const Recompute& recompute, uint8_t* out)
{
	const hn::Rebind<int32_t, RowTag> di;
	HWY_ALIGN int32_t values[kMostLanes] = {};
	hn::Store(r, di, values);
	uint64_t recomputed = 0;
	const uint32_t keep = 65536 - 2 * window;
	for (size_t j = 0; j < count; j++)
		if ((static_cast<uint32_t>(values[j]) & 0xFFFFu) > keep) {
			out[i + j] = recompute(i + j);
			recomputed++;
		}
	return recomputed;
}

// The vertical blend of a row's channels from the blended rows h0 (upper) and h1 (lower), 2^16
// times larger, with 2^15 - T for 1/2 (T = window), and the test in whole numbers: every
// channel whose low 16 bits lie above 2^16 - 2T is recomputed; the next source row is
// prefetched on the way. stream: the blocks from the row's first 64-byte boundary on are
// streamed (h0 and h1 hold a vector of zeros past the row, read once the head is peeled).
// Returns the count recomputed.
template <class Recompute>
uint64_t BlendDownTested(const float* h0, const float* h1, float ty, float uy, uint32_t channels,
	uint32_t window, const Recompute& recompute, RowPrefetch& prefetch, bool stream, uint8_t* out)
{
	const RowTag df;
	const hn::Rebind<uint8_t, RowTag> du8;
	const size_t lanes = hn::Lanes(df);
	const auto upperWeight = hn::Set(df, uy * kScale);
	const auto lowerWeight = hn::Set(df, ty * kScale);
	const auto bias = hn::Set(df, static_cast<float>(32768 - window));
	const RowInts keep = Keep(65536 - 2 * window);
	const auto blend = [&](size_t at) {
		return Whole(hn::MulAdd(upperWeight, hn::LoadU(df, h0 + at),
			hn::MulAdd(lowerWeight, hn::LoadU(df, h1 + at), bias)));
	};
	// Nonzero in some lane when a channel's low half lies above 2^16 - 2T.
	const auto over = [&](RowInts r) { return Over(r, keep); };
	// Channels [at, at + count) of one vector, count <= lanes.
	const auto part = [&](size_t at, size_t count) -> uint64_t {
		const auto r = blend(at);
		if (count == lanes) {
			hn::StoreU(hn::DemoteTo(du8, hn::ShiftRight<16>(r)), du8, out + at);
		} else {
			uint8_t bytes[kMostLanes];
			hn::StoreU(hn::DemoteTo(du8, hn::ShiftRight<16>(r)), du8, bytes);
			std::memcpy(out + at, bytes, count);
		}
		return AnyNonzero(over(r)) ? Recheck(r, at, count, window, recompute, out) : 0;
	};
	uint64_t recomputed = 0;
	size_t i = 0;
	if (stream) {
		const size_t head = ChannelsToBlock(out, channels);
		for (; i < head; i += lanes)
			recomputed += part(i, std::min(lanes, head - i));
		i = head;  // the last part may have been short
	}
	for (; i + 4 * lanes <= channels; i += 4 * lanes) {
		const auto r0 = blend(i), r1 = blend(i + lanes);
		const auto r2 = blend(i + 2 * lanes), r3 = blend(i + 3 * lanes);
		StoreFourScaled(r0, r1, r2, r3, out + i, stream);
		prefetch.Step();
		if (AnyNonzero(hn::Or(hn::Or(over(r0), over(r1)), hn::Or(over(r2), over(r3))))) {
			recomputed += Recheck(r0, i, lanes, window, recompute, out);
			recomputed += Recheck(r1, i + lanes, lanes, window, recompute, out);
			recomputed += Recheck(r2, i + 2 * lanes, lanes, window, recompute, out);
			recomputed += Recheck(r3, i + 3 * lanes, lanes, window, recompute, out);
		}
	}
	for (; i < channels; i += lanes)
		recomputed += part(i, std::min<size_t>(lanes, channels - i));
	return recomputed;
}

}  // namespace tolvex::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
