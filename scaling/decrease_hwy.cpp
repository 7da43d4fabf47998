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

#ifndef TOLVEX_FOOTPRINT_SPAN_ONCE
#define TOLVEX_FOOTPRINT_SPAN_ONCE

namespace tolvex {

// One footprint along an axis in whole numbers, with the edge weights that take part in the
// sums (0 where a weight is not above the threshold, which adds exactly nothing).
struct FootprintSpan {
	FootprintAxis axis;
	uint32_t first, last;          // the edge rows or columns
	bool firstInside, lastInside;  // not past the source
	double firstWeight, lastWeight;
	bool hasFull;                   // [fullBegin, fullEnd) is not empty
	uint32_t fullBegin, fullEnd;    // the rows or columns covered whole
	uint32_t fullEndInside;         // fullEnd, or the source's end if that comes first
	bool whole;                     // every weight 0 or 1 and those of 1 form one range...
	uint32_t wholeBegin, wholeEnd;  // ...this one, ended at the source's end

	// limit: the source extent; end: the first whole row or column past the source.
	static FootprintSpan Of(const FootprintAxis& a, float limit, uint32_t end)
	{
		FootprintSpan s;
		s.axis = a;
		s.first = static_cast<uint32_t>(a.first);
		s.last = static_cast<uint32_t>(a.last);
		s.firstInside = !(a.first >= limit);
		s.lastInside = !(a.last >= limit);
		s.firstWeight = a.firstWeight > kWeightThreshold ? Wide(a.firstWeight) : 0.0;
		s.lastWeight = a.lastWeight > kWeightThreshold ? Wide(a.lastWeight) : 0.0;
		s.hasFull = a.last > a.firstFull;
		s.fullBegin = static_cast<uint32_t>(a.firstFull);
		s.fullEnd = s.hasFull ? s.last : s.fullBegin;
		s.fullEndInside = std::min(s.fullEnd, end);

		// With weights of 0 and 1 only, every term is a whole pixel: the footprint's sum is
		// then the plain sum over the range of rows or columns whose weight is 1.
		const auto zeroOrOne = [](double w) { return w == 0.0 || w == 1.0; };
		s.whole = zeroOrOne(s.firstWeight) && zeroOrOne(s.lastWeight);
		uint32_t begin = 0, stop = 0;
		bool started = false;
		const auto append = [&](uint32_t from, uint32_t to) {
			if (from == to)
				return;
			if (!started) {
				begin = from;
				stop = to;
				started = true;
			} else if (from == stop) {
				stop = to;
			} else {
				s.whole = false;
			}
		};
		if (s.firstWeight == 1.0)
			append(s.first, s.first + 1);
		if (s.hasFull)
			append(s.fullBegin, s.fullEnd);
		if (s.lastWeight == 1.0)
			append(s.last, s.last + 1);
		s.wholeBegin = begin;
		s.wholeEnd = std::max(begin, std::min(stop, end));
		return s;
	}
};

}  // namespace tolvex

#endif

HWY_BEFORE_NAMESPACE();
namespace tolvex::HWY_NAMESPACE {

namespace {

// Integer lanes hold at most this many byte samples before they are flushed: 255 x 2^23 < 2^31.
constexpr uint32_t kSamplesPerFlush = 1u << 23;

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
	Channels BoxSum(
		ChannelTag d, size_t h, uint32_t c0, uint32_t c1, uint32_t r0, uint32_t r1) const
	{
		const hn::Rebind<int32_t, ChannelTag> di;
		const hn::Rebind<uint8_t, ChannelTag> du8;
		Channels sum = hn::Zero(d);
		for (uint32_t r = r0; r < r1; r++) {
			const size_t start = RowStart(r);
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

	const uint8_t* Corner(const FootprintSpan& x, bool right, const FootprintSpan& y, bool bottom,
		size_t rowStart) const
	{
		const bool inside =
			(right ? x.lastInside : x.firstInside) && (bottom ? y.lastInside : y.firstInside);
		return inside ? samples.At(rowStart + (right ? x.last : x.first)) : blank;
	}

	// One destination pixel; area is the reference's divisor W.
	void Pixel(ChannelTag d, const FootprintSpan& x, const FootprintSpan& y, size_t firstStart,
		size_t lastStart, double area, uint8_t* out) const
	{
		const size_t lanes = hn::Lanes(d);
		const Channels divisor = hn::Set(d, area);
		if (x.whole && y.whole) {
			for (size_t h = 0; h < 4; h += lanes) {
				const Channels s = BoxSum(d, h, x.wholeBegin, x.wholeEnd, y.wholeBegin, y.wholeEnd);
				StoreChannels(d, hn::Div(s, divisor), out + h);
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
				s = BoxSum(d, h, x.fullBegin, x.fullEndInside, y.fullBegin, y.fullEndInside);
			if (x.hasFull && (topTerms || bottomTerms)) {
				for (uint32_t c = x.fullBegin; c < x.fullEndInside; c++) {
					if (topTerms)
						s = hn::Add(
							s, hn::Mul(LoadChannels(d, samples.At(firstStart + c) + h), top));
					if (bottomTerms)
						s = hn::Add(
							s, hn::Mul(LoadChannels(d, samples.At(lastStart + c) + h), bottom));
				}
			}
			if (y.hasFull && (leftTerms || rightTerms)) {
				for (uint32_t r = y.fullBegin; r < y.fullEndInside; r++) {
					const size_t start = RowStart(r);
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
			StoreChannels(d, hn::Div(s, divisor), out + h);
		}
	}

	void Rows(const ScaleJob& job, uint32_t rowBegin, uint32_t rowEnd) const
	{
		const ChannelTag d;
		const PassExtents& e = job.extents;
		uint8_t* out = job.destination + size_t{rowBegin} * job.size.columns * 4;
		for (uint32_t row = rowBegin; row < rowEnd; row++) {
			const FootprintSpan y =
				FootprintSpan::Of(Footprint(e.ky, static_cast<float>(row)), e.sh, rowLimit);
			const FootprintAxis& fy = y.axis;
			const size_t firstStart = y.firstInside ? RowStart(y.first) : 0;
			const size_t lastStart = y.lastInside ? RowStart(y.last) : 0;
			const float fullRows = fy.last > fy.firstFull ? fy.last - fy.firstFull : 0.0f;
			const uint32_t fullRowCount = y.fullEnd - y.fullBegin;

			// The weight total depends on the column only through its count of full columns
			// and its edge weight, which neighbouring columns mostly share: keep the last one.
			bool remembered = false;
			float lastColumns = 0.0f;
			uint32_t lastEdge = 0;
			float total = 0.0f;
			for (uint32_t column = 0; column < job.size.columns; column++, out += 4) {
				const FootprintSpan x =
					FootprintSpan::Of(Footprint(e.kx, static_cast<float>(column)), sw, columnLimit);
				const FootprintAxis& fx = x.axis;
				const float fullColumns = fx.last - fx.firstFull;
				const uint32_t edge = std::bit_cast<uint32_t>(fx.edgeWeight);
				if (!remembered || fullColumns != lastColumns || edge != lastEdge) {
					total = 0.0f;
					if (x.hasFull) {
						total = fullColumns * fullRows;
						for (uint32_t c = x.fullBegin; c < x.fullEnd; c++)
							total = total + fy.edgeWeight;
					}
					if (y.hasFull)
						for (uint32_t r = 0; r < fullRowCount; r++)
							total = total + fx.edgeWeight;
					remembered = true;
					lastColumns = fullColumns;
					lastEdge = edge;
				}
				const double area = Wide(total) + Wide(fx.edgeWeight) * Wide(fy.edgeWeight);
				Pixel(d, x, y, firstStart, lastStart, area, out);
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

void ReduceRowsHwy(const ScaleJob& job, uint32_t rowBegin, uint32_t rowEnd)
{
	HWY_DYNAMIC_DISPATCH(ReduceRowsVector)(job, rowBegin, rowEnd);
}

}  // namespace tolvex
#endif
