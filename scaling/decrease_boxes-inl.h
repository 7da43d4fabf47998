// The reduction at whole-number ratios: every footprint an N x M box of whole pixels, summed in
// integers and rounded in integers, with no test: the result is the reference's byte.
// Included once per target from decrease_hwy.cpp (hence no ordinary include guard).
//
// Why it is exact. Every column and row footprint is a WholeBox: first edge weight exactly 1,
// last edge left out, edge weight exactly 1. The reference then adds only bytes times 1 (and
// times 1 again at the corner), so its channel sum is the integer S exactly, and its weight
// total T = (N - 1)(M - 1) + (N - 1) + (M - 1), then T + 1 x 1 = A = N M, exact while A < 2^24
// (the pass is taken only for A < 2^22). If S / A + 1/2 is an integer k, S / A = k - 1/2 is a
// double, the division is exact, and the reference's byte is k. Otherwise S / A + 1/2 lies at
// least 1 / (2A) > 2^-23 from every integer, while the division and the + 1/2 each move it by
// at most 2^-45 (doubles below 512 are 2^-44 apart or closer): the byte is floor(S / A + 1/2)
// = floor((2S + A) / (2A)) in every case. Here that is (S + 2) >> 2 for 2 x 2 boxes, and
// otherwise the floor of the double quotient of the exact integers 2S + A and 2A, which is the
// integer quotient by the same spacing argument (an integer quotient is exact; any other lies
// at least 1 / (2A) below the next integer). Extended edges only put the last column's or row's
// bytes where blank samples were: S is still an integer sum of bytes, so all of this holds.
#if defined(TOLVEX_DECREASE_BOXES_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef TOLVEX_DECREASE_BOXES_INL_H_
#undef TOLVEX_DECREASE_BOXES_INL_H_
#else
#define TOLVEX_DECREASE_BOXES_INL_H_
#endif

#include <hwy/highway.h>

#include "decrease_exact-inl.h"
#include "footprint.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

HWY_BEFORE_NAMESPACE();
namespace tolvex::HWY_NAMESPACE {

// Boxes up to this area take the integer pass; its proof needs A < 2^24.
inline constexpr uint64_t kBoxAreaLimit = uint64_t{1} << 22;

// The width of every column footprint when each is a WholeBox of one width, side by side from
// column 0 (as at a whole-number horizontal ratio), and 0 otherwise.
inline uint32_t UniformBoxWidth(const std::vector<FootprintAxis>& columns)
{
	if (columns.empty() || !WholeBox(columns[0]) || columns[0].first != 0.0f)
		return 0;
	const float width = columns[0].last - columns[0].first;
	for (size_t x = 0; x < columns.size(); x++) {
		const FootprintAxis& a = columns[x];
		if (!WholeBox(a) || a.last - a.first != width
			|| static_cast<double>(a.first) != static_cast<double>(width) * static_cast<double>(x))
			return 0;
	}
	return static_cast<uint32_t>(width);
}

template <class Samples>
struct BoxRows {
	const ExactReducer<Samples>& exact;
	uint32_t width;  // N, from UniformBoxWidth
	uint32_t columns;

	// Whether destination row fy can take the integer pass.
	bool Takes(const FootprintAxis& fy) const
	{
		return width > 0 && WholeBox(fy)
			   && uint64_t{width} * static_cast<uint64_t>(fy.last - fy.first) < kBoxAreaLimit;
	}

	// stream: write the bytes past the caches (see HalveRow).
	void Row(const FootprintAxis& fy, uint8_t* out, bool stream) const
	{
		const ChannelTag d;
		const hn::Rebind<int32_t, ChannelTag> di;
		const hn::Rebind<uint8_t, ChannelTag> du8;
		const auto first = static_cast<uint32_t>(fy.first);
		const auto height = static_cast<uint32_t>(fy.last - fy.first);
		const uint32_t rowEnd = std::min(first + height, exact.rowLimit);
		uint32_t x = 0;
#if HWY_TARGET != HWY_SCALAR
		if constexpr (Samples::kPacked)
			if (width == 2 && height == 2 && first + 1 < exact.rowLimit)
				x = HalveRow(first, out, stream);
#endif
		if (x == columns)
			return;
		const ExactRow<Samples> row(exact, fy);
		const double area = static_cast<double>(width) * static_cast<double>(height);
		const Channels twiceArea = hn::Set(d, 2.0 * area);
		const Channels areaLanes = hn::Set(d, area);
		// Boxes inside the source are summed alike with either edges; only those reaching past
		// it read the last column or row when the edges extend.
		const bool rowsPast = exact.extend && first + height > exact.rowLimit;
		for (; x < columns; x++) {
			const uint32_t c0 = std::min(width * x, exact.columnLimit);
			const uint32_t c1 = std::min(c0 + width, exact.columnLimit);
			const bool past = rowsPast || (exact.extend && width * (x + 1) > exact.columnLimit);
			for (size_t h = 0; h < 4; h += hn::Lanes(d)) {
				const Channels s = past ? exact.ExtendedBoxSum(d, h, row.rows, width * x,
									   width * (x + 1), first, first + height)
										: exact.BoxSum(d, h, row.rows, c0, c1, first, rowEnd);
				const Channels q = hn::Floor(hn::Div(hn::Add(hn::Add(s, s), areaLanes), twiceArea));
				hn::StoreU(hn::DemoteTo(du8, hn::DemoteTo(di, q)), du8, out + size_t{x} * 4 + h);
			}
		}
	}

#if HWY_TARGET != HWY_SCALAR
	// 2 x 2 boxes of packed 32-bit rows first and first + 1, both inside the source: each vector
	// of source bytes from the two rows gives half as many destination bytes. Returns the first
	// destination column left to do. With stream, the stores go past the caches (from the first
	// aligned column on, where a target's vectors are wide enough): a destination too large to stay
	// in the caches then costs no reads of the lines it overwrites. The caller flushes them before
	// the pass ends.
	uint32_t HalveRow(uint32_t first, uint8_t* out, bool stream) const
	{
		const hn::ScalableTag<uint8_t> d8;
		const hn::Repartition<uint16_t, decltype(d8)> d16;
		const hn::Repartition<int16_t, decltype(d8)> di16;
		const hn::Rebind<uint8_t, decltype(d16)> dOut;
		const size_t bytes = hn::Lanes(d8);
		if (bytes < 16)
			return 0;
		// Within each 16-byte block, the same channel of two neighbouring pixels side by side.
		alignas(16) static constexpr uint8_t kPairs[16] = {
			0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15};
		const auto pairs = hn::LoadDup128(d8, kPairs);
		const auto low = hn::Set(d16, uint16_t{0xFF});
		const auto two = hn::Set(d16, uint16_t{2});
		const uint8_t* top = exact.samples.At(exact.source.Row(first), 0);
		const uint8_t* bottom = exact.samples.At(exact.source.Row(first + 1), 0);
		const auto pairSums = [&](const uint8_t* from) {
			const auto v = hn::BitCast(d16, hn::TableLookupBytes(hn::LoadU(d8, from), pairs));
			return hn::Add(hn::And(v, low), hn::ShiftRight<8>(v));
		};
		// The destination bytes of columns x to x + step - 1.
		const auto halved = [&](uint32_t x) {
			const size_t at = size_t{x} * 8;
			const auto sum = hn::Add(pairSums(top + at), pairSums(bottom + at));
			return hn::DemoteTo(dOut, hn::BitCast(di16, hn::ShiftRight<2>(hn::Add(sum, two))));
		};
		const auto halveOne = [&](uint32_t x) {
			for (size_t k = 0; k < 4; k++) {
				const size_t at = size_t{x} * 8 + k;
				const unsigned sum = unsigned{top[at]} + top[at + 4] + bottom[at] + bottom[at + 4];
				out[size_t{x} * 4 + k] = static_cast<uint8_t>((sum + 2) >> 2);
			}
		};
		// Destination pixels whose two source columns are both inside the source.
		const uint32_t inside = std::min(columns, exact.columnLimit / 2);
		const auto step = static_cast<uint32_t>(bytes / 8);
		uint32_t x = 0;
		// Streamed stores of vectors narrower than 16 bytes write 16 on some targets.
		const size_t alignment = hn::Lanes(dOut);
		if (stream && alignment >= 16) {
			for (; x < inside && reinterpret_cast<uintptr_t>(out + size_t{x} * 4) % alignment != 0;
				 x++)
				halveOne(x);
			for (; x + step <= inside; x += step)
				hn::Stream(halved(x), dOut, out + size_t{x} * 4);
		}
		for (; x + step <= inside; x += step)
			hn::StoreU(halved(x), dOut, out + size_t{x} * 4);
		for (; x < inside; x++)
			halveOne(x);
		return x;
	}
#endif
};

}  // namespace tolvex::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
