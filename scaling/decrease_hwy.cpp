// Vector reduction: the reference's footprint sums with a pixel's channels in double lanes, the
// weighted terms added in the reference's order in every lane. Only sums of whole pixels, which
// are integers and exact in any order, are formed another way: in integer lanes.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "decrease_hwy.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#include "float_rules.h"
#include "footprint.h"
#include "pixel_vectors-inl.h"
#include "scale_job.h"

#include <algorithm>
#include <bit>

HWY_BEFORE_NAMESPACE();
namespace tolvex::HWY_NAMESPACE {

namespace {

// Columns whose footprints are worked out together, in a table on the stack.
constexpr uint32_t kColumnBlock = 256;
// Integer lanes hold at most this many byte samples before they are flushed: 255 x 2^23 < 2^31.
constexpr uint32_t kSamplesPerFlush = 1u << 23;

// The footprints of a block of columns, exactly as Footprint gives them.
struct ColumnFootprints {
	float first[kColumnBlock];
	float last[kColumnBlock];
	float firstWeight[kColumnBlock];
	float lastWeight[kColumnBlock];
	float firstFull[kColumnBlock];
	float edgeWeight[kColumnBlock];

	FootprintAxis At(uint32_t i) const
	{
		return {first[i], last[i], firstWeight[i], lastWeight[i], firstFull[i], edgeWeight[i]};
	}
};

// Footprint for columns [begin, begin + count), the same float operations in lanes.
void FillFootprints(float ratio, uint32_t begin, uint32_t count, ColumnFootprints& f)
{
	const hn::ScalableTag<float> df;
	const size_t lanes = hn::Lanes(df);
	const auto k = hn::Set(df, ratio);
	const auto one = hn::Set(df, 1.0f);
	const auto threshold = hn::Set(df, kWeightThreshold);
	uint32_t i = 0;
	for (; i + lanes <= count; i += static_cast<uint32_t>(lanes)) {
		const auto start = hn::Mul(k, hn::Iota(df, static_cast<float>(begin + i)));
		const auto first = hn::Floor(start);
		const auto end = hn::Add(k, start);
		const auto last = hn::Floor(end);
		const auto firstWeight = hn::Sub(hn::Add(first, one), start);
		const auto lastWeight = hn::Sub(end, last);
		hn::StoreU(first, df, f.first + i);
		hn::StoreU(last, df, f.last + i);
		hn::StoreU(firstWeight, df, f.firstWeight + i);
		hn::StoreU(lastWeight, df, f.lastWeight + i);
		hn::StoreU(hn::IfThenElse(hn::Gt(firstWeight, threshold), hn::Add(first, one), first), df,
			f.firstFull + i);
		hn::StoreU(hn::Add(firstWeight, lastWeight), df, f.edgeWeight + i);
	}
	for (; i < count; i++) {
		const FootprintAxis a = Footprint(ratio, static_cast<float>(begin + i));
		f.first[i] = a.first;
		f.last[i] = a.last;
		f.firstWeight[i] = a.firstWeight;
		f.lastWeight[i] = a.lastWeight;
		f.firstFull[i] = a.firstFull;
		f.edgeWeight[i] = a.edgeWeight;
	}
}

// One footprint along an axis in whole numbers, with the edge weights that take part in the
// sums: 0 where a weight is not above the threshold, which then adds exactly nothing.
struct FootprintSpan {
	uint32_t first, last;          // the edge rows or columns
	bool firstInside, lastInside;  // not past the source
	double firstWeight, lastWeight;
	bool hasFull;        // some rows or columns are covered whole:
	uint32_t fullBegin;  // [fullBegin, fullEnd), the end brought forward to where the
	uint32_t fullEnd;    // source ends (the rest is blank and adds nothing)
	bool whole;          // every weight is 0 or 1: the footprint is [first, wholeEnd)
	uint32_t wholeEnd;   // last, or the source's end if that comes first

	// limit: the source's extent; end: the first whole row or column past it.
	static FootprintSpan Of(const FootprintAxis& a, float limit, uint32_t end)
	{
		FootprintSpan s;
		s.first = static_cast<uint32_t>(a.first);
		s.last = static_cast<uint32_t>(a.last);
		s.firstInside = !(a.first >= limit);
		s.lastInside = !(a.last >= limit);
		const bool firstCounts = a.firstWeight > kWeightThreshold;
		const bool lastCounts = a.lastWeight > kWeightThreshold;
		s.firstWeight = firstCounts ? Wide(a.firstWeight) : 0.0;
		s.lastWeight = lastCounts ? Wide(a.lastWeight) : 0.0;
		s.hasFull = a.last > a.firstFull;
		s.fullBegin = static_cast<uint32_t>(a.firstFull);
		s.fullEnd = s.hasFull ? std::min(s.last, end) : s.fullBegin;
		// A first edge of weight 1 is the row just before the full ones; one that does not
		// count is itself the first full row. Either way, with a last edge that does not
		// count, every term is a whole pixel of [first, last) taken once.
		s.whole = s.hasFull && !lastCounts && (!firstCounts || a.firstWeight == 1.0f);
		s.wholeEnd = std::min(s.last, end);
		return s;
	}
};

// s / area, as a multiplication where area is a power of two and the two are the same.
HWY_INLINE Channels Quotient(ChannelTag d, Channels sum, double area)
{
	const uint64_t bits = std::bit_cast<uint64_t>(area);
	const bool powerOfTwo =
		(bits & ((uint64_t{1} << 52) - 1)) == 0 && area >= 0x1p-60 && area <= 0x1p60;
	return powerOfTwo ? hn::Mul(sum, hn::Set(d, 1.0 / area)) : hn::Div(sum, hn::Set(d, area));
}

// Where the rows of one destination row's footprints start in the source block, computed once
// per destination row for the first rows of the footprint (all of them, unless it is very tall).
struct FootprintRows {
	static constexpr uint32_t kTable = 64;
	uint32_t first;
	uint32_t count;
	float sw;
	size_t start[kTable];

	size_t Start(uint32_t row) const
	{
		const uint32_t i = row - first;
		return i < count ? start[i] : static_cast<size_t>(static_cast<double>(row) * Wide(sw));
	}
};

// What a block of columns turned out to be: its first footprint, and whether its footprints
// are whole columns of one width side by side (see VectorReducer::UniformBlock).
struct BlockVerdict {
	bool known = false;
	bool uniform = false;
	uint32_t width = 0;
	FootprintAxis first{};
};
constexpr uint32_t kRememberedBlocks = 64;

template <class Samples>
struct VectorReducer {
	Samples samples;
	float sw;
	uint32_t columnLimit, rowLimit;  // the first whole column and row past the source
	const uint8_t* blank;

	// Rows are packed at sw pixels each; row x sw is exact in double and truncated.
	size_t RowStart(uint32_t row) const
	{
		return static_cast<size_t>(static_cast<double>(row) * Wide(sw));
	}

	// Sum of bytes [h, h + lanes) over the whole pixels of [c0, c1) x [r0, r1), all inside
	// the source: integers, so the order of additions cannot change the result.
	Channels BoxSum(ChannelTag d, size_t h, const FootprintRows& rows, uint32_t c0, uint32_t c1,
		uint32_t r0, uint32_t r1) const
	{
		const hn::Rebind<int32_t, ChannelTag> di;
		const hn::Rebind<uint8_t, ChannelTag> du8;
		Channels sum = hn::Zero(d);
		const uint64_t width = c1 > c0 ? c1 - c0 : 0;
		const uint64_t height = r1 > r0 ? r1 - r0 : 0;
		if (width * height <= kSamplesPerFlush) {
			auto counts = hn::Zero(di);
			for (uint32_t r = r0; r < r1; r++) {
				const size_t start = rows.Start(r);
				for (uint32_t c = c0; c < c1; c++)
					counts = hn::Add(
						counts, hn::PromoteTo(di, hn::LoadU(du8, samples.At(start + c) + h)));
			}
			return hn::PromoteTo(d, counts);
		}
		if (c1 - c0 <= kSamplesPerFlush) {
			auto counts = hn::Zero(di);
			uint32_t held = 0;
			for (uint32_t r = r0; r < r1; r++) {
				if (held + (c1 - c0) > kSamplesPerFlush) {
					sum = hn::Add(sum, hn::PromoteTo(d, counts));
					counts = hn::Zero(di);
					held = 0;
				}
				const size_t start = rows.Start(r);
				for (uint32_t c = c0; c < c1; c++)
					counts = hn::Add(
						counts, hn::PromoteTo(di, hn::LoadU(du8, samples.At(start + c) + h)));
				held += c1 - c0;
			}
			return hn::Add(sum, hn::PromoteTo(d, counts));
		}
		for (uint32_t r = r0; r < r1; r++) {
			const size_t start = rows.Start(r);
			for (uint32_t c = c0; c < c1;) {
				const uint32_t stop = c1 - c > kSamplesPerFlush ? c + kSamplesPerFlush : c1;
				auto counts = hn::Zero(di);
				for (; c < stop; c++)
					counts = hn::Add(
						counts, hn::PromoteTo(di, hn::LoadU(du8, samples.At(start + c) + h)));
				sum = hn::Add(sum, hn::PromoteTo(d, counts));
			}
		}
		return sum;
	}

	// The sums of [c0, c1) x [r0, r1), at most kSamplesPerFlush pixels, all inside the source.
	HWY_INLINE void WholeSum(ChannelTag d, const FootprintRows& rows, uint32_t c0, uint32_t c1,
		uint32_t r0, uint32_t r1, double* out) const
	{
		const hn::Rebind<int32_t, ChannelTag> di;
		const hn::Rebind<uint8_t, ChannelTag> du8;
		for (size_t h = 0; h < 4; h += hn::Lanes(d)) {
			auto counts = hn::Zero(di);
			for (uint32_t r = r0; r < r1; r++) {
				const size_t start = rows.Start(r);
				for (uint32_t c = c0; c < c1; c++)
					counts = hn::Add(
						counts, hn::PromoteTo(di, hn::LoadU(du8, samples.At(start + c) + h)));
			}
			hn::StoreU(hn::PromoteTo(d, counts), d, out + h);
		}
	}

	// The sums of the two side-by-side columns [c0, c0 + 2) over rows [r0, r1), both pixels of
	// each row read with one load: for packed 32-bit samples and one pixel per vector only.
	HWY_INLINE void PairSum(ChannelTag d, const FootprintRows& rows, uint32_t c0, uint32_t r0,
		uint32_t r1, double* out) const
	{
#if HWY_TARGET == HWY_SCALAR
		WholeSum(d, rows, c0, c0 + 2, r0, r1, out);
#else
		const hn::Rebind<int32_t, ChannelTag> di;
		const hn::Twice<decltype(di)> di2;
		const hn::Rebind<uint8_t, decltype(di2)> du8;
		auto counts = hn::Zero(di2);
		for (uint32_t r = r0; r < r1; r++)
			counts =
				hn::Add(counts, hn::PromoteTo(di2, hn::LoadU(du8, samples.At(rows.Start(r) + c0))));
		const auto pair = hn::Add(hn::LowerHalf(di, counts), hn::UpperHalf(di, counts));
		hn::StoreU(hn::PromoteTo(d, pair), d, out);
#endif
	}

	// Whether every footprint of the block is whole pixels only, width columns wide, each
	// starting where the one before ends, inside the source, and with the same divisor.
	bool UniformBlock(const ColumnFootprints& b, uint32_t count, uint32_t& width) const
	{
		const float span = b.last[0] - b.first[0];
		const auto first = static_cast<uint32_t>(b.first[0]);
		width = static_cast<uint32_t>(span);
		const uint32_t edge = std::bit_cast<uint32_t>(b.edgeWeight[0]);
		const float fullColumns = b.last[0] - b.firstFull[0];
		for (uint32_t i = 0; i < count; i++) {
			const bool whole =
				b.last[i] > b.firstFull[i] && !(b.lastWeight[i] > kWeightThreshold)
				&& (!(b.firstWeight[i] > kWeightThreshold) || b.firstWeight[i] == 1.0f);
			if (!whole || static_cast<uint32_t>(b.first[i]) != first + width * i
				|| b.last[i] - b.first[i] != span || b.last[i] - b.firstFull[i] != fullColumns
				|| std::bit_cast<uint32_t>(b.edgeWeight[i]) != edge)
				return false;
		}
		return width > 0 && static_cast<uint32_t>(b.last[count - 1]) <= columnLimit;
	}

	// The channel sums of one destination pixel whose footprint is fx by y.
	void Sum(ChannelTag d, const FootprintAxis& fx, const FootprintSpan& y,
		const FootprintRows& rows, uint64_t wholeRows, size_t firstStart, size_t lastStart,
		double* pixelSums) const
	{
		// Whole pixels only, as at whole-number ratios: one plain integer sum.
		const bool columnsWhole =
			fx.last > fx.firstFull && !(fx.lastWeight > kWeightThreshold)
			&& (!(fx.firstWeight > kWeightThreshold) || fx.firstWeight == 1.0f);
		if (y.whole && columnsWhole) {
			const auto c0 = static_cast<uint32_t>(fx.first);
			const uint32_t c1 = std::max(c0, std::min(static_cast<uint32_t>(fx.last), columnLimit));
			if (uint64_t{c1 - c0} * wholeRows <= kSamplesPerFlush) {
				WholeSum(d, rows, c0, c1, y.first, y.wholeEnd, pixelSums);
				return;
			}
		}
		Pixel(d, FootprintSpan::Of(fx, sw, columnLimit), y, rows, firstStart, lastStart, pixelSums);
	}

	const uint8_t* Corner(const FootprintSpan& x, bool right, const FootprintSpan& y, bool bottom,
		size_t rowStart) const
	{
		const bool inside =
			(right ? x.lastInside : x.firstInside) && (bottom ? y.lastInside : y.firstInside);
		return inside ? samples.At(rowStart + (right ? x.last : x.first)) : blank;
	}

	// The four channel sums of one destination pixel, stored at sums.
	void Pixel(ChannelTag d, const FootprintSpan& x, const FootprintSpan& y,
		const FootprintRows& rows, size_t firstStart, size_t lastStart, double* sums) const
	{
		const size_t lanes = hn::Lanes(d);
		if (x.whole && y.whole) {
			for (size_t h = 0; h < 4; h += lanes) {
				hn::StoreU(
					BoxSum(d, h, rows, x.first, x.wholeEnd, y.first, y.wholeEnd), d, sums + h);
			}
			return;
		}

		const Channels top = hn::Set(d, y.firstWeight);
		const Channels bottom = hn::Set(d, y.lastWeight);
		const Channels left = hn::Set(d, x.firstWeight);
		const Channels right = hn::Set(d, x.lastWeight);
		// A term whose weight is 0 or whose sample is blank is +0, and s + 0 == s for the
		// non-negative sums here: such terms are left out.
		const bool topTerms = y.firstInside && y.firstWeight != 0.0;
		const bool bottomTerms = y.lastInside && y.lastWeight != 0.0;
		const bool leftTerms = x.firstInside && x.firstWeight != 0.0;
		const bool rightTerms = x.lastInside && x.lastWeight != 0.0;
		const uint8_t* topLeft = Corner(x, false, y, false, firstStart);
		const uint8_t* bottomLeft = Corner(x, false, y, true, lastStart);
		const uint8_t* topRight = Corner(x, true, y, false, firstStart);
		const uint8_t* bottomRight = Corner(x, true, y, true, lastStart);

		for (size_t h = 0; h < 4; h += lanes) {
			Channels s = hn::Zero(d);
			if (x.hasFull && y.hasFull)
				s = BoxSum(d, h, rows, x.fullBegin, x.fullEnd, y.fullBegin, y.fullEnd);
			if (x.hasFull && (topTerms || bottomTerms)) {
				for (uint32_t c = x.fullBegin; c < x.fullEnd; c++) {
					if (topTerms)
						s = hn::Add(
							s, hn::Mul(LoadChannels(d, samples.At(firstStart + c) + h), top));
					if (bottomTerms)
						s = hn::Add(
							s, hn::Mul(LoadChannels(d, samples.At(lastStart + c) + h), bottom));
				}
			}
			if (y.hasFull && (leftTerms || rightTerms)) {
				for (uint32_t r = y.fullBegin; r < y.fullEnd; r++) {
					const size_t start = rows.Start(r);
					if (leftTerms)
						s = hn::Add(
							s, hn::Mul(LoadChannels(d, samples.At(start + x.first) + h), left));
					if (rightTerms)
						s = hn::Add(
							s, hn::Mul(LoadChannels(d, samples.At(start + x.last) + h), right));
				}
			}
			s = hn::Add(s, Weighted(d, topLeft + h, left, top));
			s = hn::Add(s, Weighted(d, bottomLeft + h, left, bottom));
			s = hn::Add(s, Weighted(d, topRight + h, right, top));
			s = hn::Add(s, Weighted(d, bottomRight + h, right, bottom));
			hn::StoreU(s, d, sums + h);
		}
	}

	void Rows(const ScaleJob& job, uint32_t rowBegin, uint32_t rowEnd) const
	{
		const ChannelTag d;
		const PassExtents& e = job.extents;
		const uint32_t columns = job.size.columns;
		const size_t lanes = hn::Lanes(d);
		ColumnFootprints block;
		BlockVerdict verdicts[kRememberedBlocks];
		FootprintRows rows;
		// Sums and divisors of a block, divided in a loop of their own so that the long
		// divisions of neighbouring pixels overlap.
		double sums[kColumnBlock * 4];
		double areas[kColumnBlock];
		rows.sw = sw;
		uint8_t* out = job.destination + size_t{rowBegin} * columns * 4;
		for (uint32_t row = rowBegin; row < rowEnd; row++) {
			const FootprintAxis fy = Footprint(e.ky, static_cast<float>(row));
			const FootprintSpan y = FootprintSpan::Of(fy, e.sh, rowLimit);
			const size_t firstStart = y.firstInside ? RowStart(y.first) : 0;
			const size_t lastStart = y.lastInside ? RowStart(y.last) : 0;
			// Only rows inside the source are ever read.
			rows.first = y.first;
			rows.count = y.first < rowLimit ? std::min(
							 FootprintRows::kTable, std::min(y.last + 1, rowLimit) - y.first)
											: 0;
			for (uint32_t i = 0; i < rows.count; i++)
				rows.start[i] = RowStart(y.first + i);
			const float fullRows = fy.last > fy.firstFull ? fy.last - fy.firstFull : 0.0f;
			const uint32_t fullRowCount =
				y.hasFull ? static_cast<uint32_t>(fy.last - fy.firstFull) : 0;
			const uint64_t wholeRows = y.wholeEnd > y.first ? y.wholeEnd - y.first : 0;

			// The weight total depends on the column only through its count of full columns
			// and its edge weight, which neighbouring columns mostly share: keep the last one.
			bool remembered = false;
			float lastColumns = 0.0f;
			uint32_t lastEdge = 0;
			float total = 0.0f;
			const auto area = [&](const FootprintAxis& fx) {
				const float fullColumns = fx.last - fx.firstFull;
				const uint32_t edge = std::bit_cast<uint32_t>(fx.edgeWeight);
				if (!remembered || fullColumns != lastColumns || edge != lastEdge) {
					total = 0.0f;
					if (fx.last > fx.firstFull) {
						total = fullColumns * fullRows;
						const auto fullCount = static_cast<uint32_t>(fullColumns);
						for (uint32_t c = 0; c < fullCount; c++)
							total = total + fy.edgeWeight;
					}
					for (uint32_t r = 0; r < fullRowCount; r++)
						total = total + fx.edgeWeight;
					remembered = true;
					lastColumns = fullColumns;
					lastEdge = edge;
				}
				return Wide(total) + Wide(fx.edgeWeight) * Wide(fy.edgeWeight);
			};
			for (uint32_t begin = 0; begin < columns; begin += kColumnBlock) {
				const uint32_t count = std::min(kColumnBlock, columns - begin);
				// Column footprints do not depend on the row: what a block turned out to be
				// is kept for the next rows.
				const uint32_t index = begin / kColumnBlock;
				BlockVerdict verdict;
				bool filled = false;
				if (index < kRememberedBlocks && verdicts[index].known) {
					verdict = verdicts[index];
				} else {
					FillFootprints(e.kx, begin, count, block);
					filled = true;
					verdict.known = true;
					verdict.uniform = UniformBlock(block, count, verdict.width);
					verdict.first = block.At(0);
					if (index < kRememberedBlocks)
						verdicts[index] = verdict;
				}
				const uint32_t width = verdict.width;
				if (y.whole && verdict.uniform && uint64_t{width} * wholeRows <= kSamplesPerFlush) {
					const double shared = area(verdict.first);
					const auto c0 = static_cast<uint32_t>(verdict.first.first);
					if (width == 2 && hn::Lanes(d) == 4 && Samples::kPacked) {
						for (uint32_t i = 0; i < count; i++) {
							areas[i] = shared;
							PairSum(d, rows, c0 + 2 * i, y.first, y.wholeEnd, sums + size_t{i} * 4);
						}
					} else {
						for (uint32_t i = 0; i < count; i++) {
							areas[i] = shared;
							WholeSum(d, rows, c0 + width * i, c0 + width * (i + 1), y.first,
								y.wholeEnd, sums + size_t{i} * 4);
						}
					}
				} else {
					if (!filled)
						FillFootprints(e.kx, begin, count, block);
					for (uint32_t i = 0; i < count; i++) {
						const FootprintAxis fx = block.At(i);
						areas[i] = area(fx);
						Sum(d, fx, y, rows, wholeRows, firstStart, lastStart, sums + size_t{i} * 4);
					}
				}
				for (uint32_t i = 0; i < count; i++, out += 4)
					for (size_t h = 0; h < 4; h += lanes)
						StoreChannels(d,
							Quotient(d, hn::LoadU(d, sums + size_t{i} * 4 + h), areas[i]), out + h);
			}
		}
	}
};

}  // namespace

void ReduceRowsVector(const ScaleJob& job, uint32_t rowBegin, uint32_t rowEnd)
{
	const uint8_t blank[4] = {0, 0, 0, 0};
	const float sw = job.extents.sw, sh = job.extents.sh;
	const auto columnLimit = static_cast<uint32_t>(std::ceil(Wide(sw)));
	const auto rowLimit = static_cast<uint32_t>(std::ceil(Wide(sh)));
	if (job.palette != nullptr) {
		PixelTable table;
		table.Fill(job.palette, job.transparent);
		VectorReducer<PaletteBytes>{{job.source, &table}, sw, columnLimit, rowLimit, blank}.Rows(
			job, rowBegin, rowEnd);
	} else {
		VectorReducer<Rgba32Bytes>{{job.source}, sw, columnLimit, rowLimit, blank}.Rows(
			job, rowBegin, rowEnd);
	}
}

}  // namespace tolvex::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace tolvex {

HWY_EXPORT(ReduceRowsVector);

void DecreaseRowsHwy(const ScaleJob& job, uint32_t rowBegin, uint32_t rowEnd)
{
	HWY_DYNAMIC_DISPATCH(ReduceRowsVector)(job, rowBegin, rowEnd);
}

}  // namespace tolvex
#endif
