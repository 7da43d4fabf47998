// The reduction's exact per-pixel sums in vector lanes: a pixel's four channels as doubles, the
// weighted terms added in the reference's order and rounded as it rounds them, so every byte is
// the reference's. Only sums of whole pixels, integers that are exact in any order, are formed
// another way: in integer lanes. The float filter hands the pixels it cannot settle to this
// code, and passes that the filter does not take run on it entirely.
// Included once per target from decrease_hwy.cpp (hence no ordinary include guard).
#if defined(TOLVEX_DECREASE_EXACT_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef TOLVEX_DECREASE_EXACT_INL_H_
#undef TOLVEX_DECREASE_EXACT_INL_H_
#else
#define TOLVEX_DECREASE_EXACT_INL_H_
#endif

#include <hwy/highway.h>

#include "float_rules.h"
#include "footprint.h"
#include "pixel_vectors-inl.h"
#include "scale_job.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>

HWY_BEFORE_NAMESPACE();
namespace tolvex::HWY_NAMESPACE {

// Integer lanes hold at most this many byte samples before they are flushed: 255 x 2^23 < 2^31.
inline constexpr uint32_t kSamplesPerFlush = 1u << 23;

// One footprint along an axis in whole numbers, with the edge weights that take part in the
// sums: 0 where a weight is not above the threshold, which then adds exactly nothing. Past the
// source a sample is blank, or, when the edges extend, the last row's or column's (end - 1):
// the span then reads that one in place of each index past the source, with the same weight.
struct FootprintSpan {
	uint32_t first, last;          // the edge rows or columns
	uint32_t firstRead, lastRead;  // the ones read for them
	bool firstInside, lastInside;  // read at all: not past the source, or the edges extend
	double firstWeight, lastWeight;
	bool hasFull;        // some rows or columns are covered whole:
	uint32_t fullBegin;  // [fullBegin, fullEnd), the end brought forward to where the
	uint32_t fullEnd;    // source ends; [fullEnd, fullStop) lies past it and is blank (empty)
	uint32_t fullStop;   // or reads end - 1
	bool whole;          // WholePixels: the sums take [first, wholeStop) with weight 1, those
	uint32_t wholeEnd;   // from wholeEnd on (last, or the source's end if that comes first)
	uint32_t wholeStop;  // past the source

	// limit: the source's extent; end: the first whole row or column past it (at least 1 when
	// extend is set).
	static FootprintSpan Of(const FootprintAxis& a, float limit, uint32_t end, bool extend)
	{
		FootprintSpan s;
		s.first = static_cast<uint32_t>(a.first);
		s.last = static_cast<uint32_t>(a.last);
		s.firstInside = extend || !(a.first >= limit);
		s.lastInside = extend || !(a.last >= limit);
		s.firstRead = extend ? std::min(s.first, end - 1) : s.first;
		s.lastRead = extend ? std::min(s.last, end - 1) : s.last;
		s.firstWeight = a.firstWeight > kWeightThreshold ? Wide(a.firstWeight) : 0.0;
		s.lastWeight = a.lastWeight > kWeightThreshold ? Wide(a.lastWeight) : 0.0;
		s.hasFull = a.last > a.firstFull;
		s.fullBegin = static_cast<uint32_t>(a.firstFull);
		s.fullEnd = s.hasFull ? std::min(s.last, end) : s.fullBegin;
		s.fullStop = s.hasFull && extend ? s.last : s.fullEnd;
		s.whole = WholePixels(a);
		s.wholeEnd = std::min(s.last, end);
		s.wholeStop = extend ? s.last : s.wholeEnd;
		return s;
	}
};

// Where the rows of one destination row's footprints start in the source block, worked out
// once per destination row for the first rows of the footprint (all of them, unless it is very
// tall).
struct FootprintRows {
	static constexpr uint32_t kTable = 64;
	const SourceRows* source = nullptr;
	uint32_t first = 0;
	uint32_t count = 0;
	const uint8_t* start[kTable];

	const uint8_t* Start(uint32_t row) const
	{
		const uint32_t i = row - first;
		return i < count ? start[i] : source->Row(row);
	}
};

template <class Samples>
struct ExactReducer {
	Samples samples;
	SourceRows source;
	float sw, sh;
	uint32_t columnLimit, rowLimit;  // the first whole column and row past the source
	const uint8_t* blank;
	bool extend;  // samples past the source read its last column or row, not blank

	// Sum of bytes [h, h + lanes) over the whole pixels of [c0, c1) x [r0, r1), all inside
	// the source: integers, so the order of additions cannot change the result. Integer lanes
	// are flushed into the double sum before they could overflow.
	Channels BoxSum(ChannelTag d, size_t h, const FootprintRows& rows, uint32_t c0, uint32_t c1,
		uint32_t r0, uint32_t r1) const
	{
		const hn::Rebind<int32_t, ChannelTag> di;
		const hn::Rebind<uint8_t, ChannelTag> du8;
		const uint64_t width = c1 > c0 ? c1 - c0 : 0;
		const uint64_t height = r1 > r0 ? r1 - r0 : 0;
		auto counts = hn::Zero(di);
		if (width * height <= kSamplesPerFlush) {
			for (uint32_t r = r0; r < r1; r++) {
				const uint8_t* start = rows.Start(r);
				for (uint32_t c = c0; c < c1; c++)
					counts = hn::Add(
						counts, hn::PromoteTo(di, hn::LoadU(du8, samples.At(start, c) + h)));
			}
			return hn::PromoteTo(d, counts);
		}
		Channels sum = hn::Zero(d);
		uint32_t held = 0;
		for (uint32_t r = r0; r < r1; r++) {
			const uint8_t* start = rows.Start(r);
			for (uint32_t c = c0; c < c1; c++) {
				if (held == kSamplesPerFlush) {
					sum = hn::Add(sum, hn::PromoteTo(d, counts));
					counts = hn::Zero(di);
					held = 0;
				}
				counts =
					hn::Add(counts, hn::PromoteTo(di, hn::LoadU(du8, samples.At(start, c) + h)));
				held++;
			}
		}
		return hn::Add(sum, hn::PromoteTo(d, counts));
	}

	// BoxSum over [c0, c1) x [r0, r1) where indices past the source read its last column or
	// row: the box inside, then the last column over the rows inside once for each column past
	// the source, then the last row (and its last pixel) once for each row past it. Every term
	// is an integer and so is every product here, so the sum is exact whatever its order.
	Channels ExtendedBoxSum(ChannelTag d, size_t h, const FootprintRows& rows, uint32_t c0,
		uint32_t c1, uint32_t r0, uint32_t r1) const
	{
		const uint32_t cInside = std::min(c1, columnLimit), rInside = std::min(r1, rowLimit);
		Channels s = BoxSum(d, h, rows, c0, cInside, r0, rInside);
		const uint32_t cFrom = std::max(c0, columnLimit), rFrom = std::max(r0, rowLimit);
		const uint32_t cPast = c1 > cFrom ? c1 - cFrom : 0;
		const uint32_t rPast = r1 > rFrom ? r1 - rFrom : 0;
		if (cPast == 0 && rPast == 0)
			return s;
		const uint32_t lastColumn = columnLimit - 1, lastRow = rowLimit - 1;
		if (cPast > 0) {
			const Channels column = BoxSum(d, h, rows, lastColumn, columnLimit, r0, rInside);
			s = hn::Add(s, hn::Mul(hn::Set(d, static_cast<double>(cPast)), column));
		}
		if (rPast > 0) {
			Channels row = BoxSum(d, h, rows, c0, cInside, lastRow, rowLimit);
			if (cPast > 0)
				row = hn::Add(
					row, hn::Mul(hn::Set(d, static_cast<double>(cPast)),
							 LoadChannels(d, samples.At(rows.Start(lastRow), lastColumn) + h)));
			s = hn::Add(s, hn::Mul(hn::Set(d, static_cast<double>(rPast)), row));
		}
		return s;
	}

	const uint8_t* Corner(const FootprintSpan& x, bool right, const FootprintSpan& y, bool bottom,
		const uint8_t* row) const
	{
		const bool inside =
			(right ? x.lastInside : x.firstInside) && (bottom ? y.lastInside : y.firstInside);
		return inside ? samples.At(row, right ? x.lastRead : x.firstRead) : blank;
	}

	// The four channel sums of one destination pixel, stored at sums; firstStart and lastStart
	// are where the footprint's edge rows start (null when they are past the source).
	void Sums(ChannelTag d, const FootprintSpan& x, const FootprintSpan& y,
		const FootprintRows& rows, const uint8_t* firstStart, const uint8_t* lastStart,
		double* sums) const
	{
		const size_t lanes = hn::Lanes(d);
		if (x.whole && y.whole) {
			for (size_t h = 0; h < 4; h += lanes)
				hn::StoreU(
					extend ? ExtendedBoxSum(d, h, rows, x.first, x.wholeStop, y.first, y.wholeStop)
						   : BoxSum(d, h, rows, x.first, x.wholeEnd, y.first, y.wholeEnd),
					d, sums + h);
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
				s = extend ? ExtendedBoxSum(
						d, h, rows, x.fullBegin, x.fullStop, y.fullBegin, y.fullStop)
						   : BoxSum(d, h, rows, x.fullBegin, x.fullEnd, y.fullBegin, y.fullEnd);
			// The edge terms in the reference's order: the full columns (those past the source
			// last, reading the last column), then the full rows likewise.
			if (x.hasFull && (topTerms || bottomTerms)) {
				const auto columnTerms = [&](uint32_t c) {
					if (topTerms)
						s = hn::Add(
							s, hn::Mul(LoadChannels(d, samples.At(firstStart, c) + h), top));
					if (bottomTerms)
						s = hn::Add(
							s, hn::Mul(LoadChannels(d, samples.At(lastStart, c) + h), bottom));
				};
				for (uint32_t c = x.fullBegin; c < x.fullEnd; c++)
					columnTerms(c);
				for (uint32_t c = std::max(x.fullBegin, x.fullEnd); c < x.fullStop; c++)
					columnTerms(columnLimit - 1);
			}
			if (y.hasFull && (leftTerms || rightTerms)) {
				const auto rowTerms = [&](const uint8_t* start) {
					if (leftTerms)
						s = hn::Add(
							s, hn::Mul(LoadChannels(d, samples.At(start, x.firstRead) + h), left));
					if (rightTerms)
						s = hn::Add(
							s, hn::Mul(LoadChannels(d, samples.At(start, x.lastRead) + h), right));
				};
				for (uint32_t r = y.fullBegin; r < y.fullEnd; r++)
					rowTerms(rows.Start(r));
				for (uint32_t r = std::max(y.fullBegin, y.fullEnd); r < y.fullStop; r++)
					rowTerms(rows.Start(rowLimit - 1));
			}
			s = hn::Add(s, Weighted(d, topLeft + h, left, top));
			s = hn::Add(s, Weighted(d, bottomLeft + h, left, bottom));
			s = hn::Add(s, Weighted(d, topRight + h, right, top));
			s = hn::Add(s, Weighted(d, bottomRight + h, right, bottom));
			hn::StoreU(s, d, sums + h);
		}
	}
};

// One destination row's share of the exact sums: its vertical footprint, where its rows start,
// and the last weight total, which neighbouring columns mostly share (it depends on the column
// only through its count of full columns and its edge weight).
template <class Samples>
struct ExactRow {
	const ExactReducer<Samples>& reducer;
	FootprintAxis fy;
	FootprintSpan y;
	FootprintRows rows;
	const uint8_t* firstStart = nullptr;
	const uint8_t* lastStart = nullptr;
	bool remembered = false;
	float lastColumns = 0.0f;
	uint32_t lastEdge = 0;
	double area = 0.0;

	ExactRow(const ExactReducer<Samples>& r, const FootprintAxis& footprint)
		: reducer(r), fy(footprint)
	{
		y = FootprintSpan::Of(fy, r.sh, r.rowLimit, r.extend);
		firstStart = y.firstInside ? r.source.Row(y.firstRead) : nullptr;
		lastStart = y.lastInside ? r.source.Row(y.lastRead) : nullptr;
		// Only rows inside the source are ever read.
		rows.source = &r.source;
		rows.first = y.first;
		rows.count = y.first < r.rowLimit ? std::min(
						 FootprintRows::kTable, std::min(y.last + 1, r.rowLimit) - y.first)
										  : 0;
		for (uint32_t i = 0; i < rows.count; i++)
			rows.start[i] = r.source.Row(y.first + i);
	}

	double Area(const FootprintAxis& fx)
	{
		const float fullColumns = fx.last - fx.firstFull;
		const uint32_t edge = std::bit_cast<uint32_t>(fx.edgeWeight);
		if (!remembered || fullColumns != lastColumns || edge != lastEdge) {
			area = ReferenceArea(fx, fy);
			remembered = true;
			lastColumns = fullColumns;
			lastEdge = edge;
		}
		return area;
	}

	// The pixel whose horizontal footprint is fx, written to out exactly as the reference does.
	void Write(const FootprintAxis& fx, uint8_t* out)
	{
		const ChannelTag d;
		HWY_ALIGN double sums[4];
		reducer.Sums(d, FootprintSpan::Of(fx, reducer.sw, reducer.columnLimit, reducer.extend), y,
			rows, firstStart, lastStart, sums);
		const Channels divisor = hn::Set(d, Area(fx));
		for (size_t h = 0; h < 4; h += hn::Lanes(d))
			StoreChannels(d, hn::Div(hn::LoadU(d, sums + h), divisor), out + h);
	}
};

}  // namespace tolvex::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
