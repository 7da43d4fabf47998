// Vector enlargement: each channel in 32-bit float lanes as a filter, byte for byte the
// reference's result.
//
// The pass is separable. Each source row that a destination row needs is first blended along x,
// once, into a row of floats H(x) = A + tx (B - A), kept while the following destination rows
// still sample it; each destination row is then
// r = uy H(upper) + (ty H(lower) + 1/2). Rows whose fractions have few bits give the reference's
// byte trunc(r) exactly (proof at DyadicRow, increase_dyadic-inl.h). On the other rows a float is
// only an estimate, so every channel is tested: the row is computed 2^16 times larger and rounded
// to a whole number, whose upper half is the byte and whose lower half tells whether r lies farther
// than a proven bound (at FilterBound and FilterWindow, increase_tested-inl.h) from every integer;
// the few channels that do not are recomputed with the reference's own formula.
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
#include "column_cache.h"
#include "filter_stats.h"
#include "float_rules.h"
#include "increase_columns.h"
#include "increase_dyadic-inl.h"
#include "increase_lanes-inl.h"
#include "increase_tested-inl.h"
#include "pixel_sources.h"
#include "scale_job.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

HWY_BEFORE_NAMESPACE();
namespace tolvex::HWY_NAMESPACE {

namespace {

using increase_filter::ColumnPlan;
using increase_filter::FractionBits;
using increase_filter::kTileColumns;

// Columns of a row blended along x and then down at a time: their rows of floats stay in the
// L1 cache in between.
constexpr uint32_t kChunkColumns = 512;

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
		uint32_t c = first;
		// Four pixels an iteration: the loop's own counting was half of its work.
		for (; c + 3 <= last; c += 4, out += 16) {
			const uint8_t i0 = indices[c], i1 = indices[c + 1];
			const uint8_t i2 = indices[c + 2], i3 = indices[c + 3];
			std::memcpy(out, colors[i0], 4);
			std::memcpy(out + 4, colors[i1], 4);
			std::memcpy(out + 8, colors[i2], 4);
			std::memcpy(out + 12, colors[i3], 4);
		}
		for (; c <= last; c++, out += 4)
			std::memcpy(out, colors[indices[c]], 4);
		return scratch;
	}
};

// One source row blended along x for the tile's columns.
struct RowSlot {
	float row = -1.0f;                // the source row held; -1 when none
	const uint8_t* pixels = nullptr;  // its pixel firstSource, or null for a blank row
	// 4 floats per column, padded with zeros to a whole vector and one more: the vertical step,
	// once it has peeled channels up to a streamed block, reads vectors at any channel.
	hwy::AlignedFreeUniquePtr<float[]> blended;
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
		stream_ = kStreams && uint64_t{job.size.columns} * job.size.rows * 4 >= StreamedBytes();
	}

	// Plans every tile of columns (or takes the plans of an earlier band) and the two rows'
	// memory; false when memory ran out.
	bool Prepare()
	{
		window_ = FilterWindow();
		tiles_ = CachedColumns<Tiles>(job_.columns, [this] { return PlanTiles(); });
		if (tiles_ == nullptr)
			return false;
		const size_t lanes = hn::Lanes(RowTag());
		size_t padded = 0, expanded = 4;
		for (const ColumnPlan& plan : *tiles_) {
			padded = std::max(padded, Padded(plan.count, lanes));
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
		for (const ColumnPlan& tile : *tiles_) {
			UseTile(tile);
			for (uint32_t row = rowBegin; row < rowEnd; row++)
				Row(row, rowEnd);
		}
		if (stream_)
			EndStreaming();
	}

	~FilteredEnlarger() { AddFilterCounts(channels_, recomputed_); }

	FilteredEnlarger(const FilteredEnlarger&) = delete;
	FilteredEnlarger& operator=(const FilteredEnlarger&) = delete;

  private:
	using Tiles = std::vector<ColumnPlan>;

	// Every tile's plan; null when memory ran out.
	std::shared_ptr<const Tiles> PlanTiles() const
	{
		auto tiles = std::make_shared<Tiles>();
		for (uint32_t begin = 0; begin < job_.size.columns; begin += kTileColumns) {
			const uint32_t count = std::min(kTileColumns, job_.size.columns - begin);
			if (!tiles->emplace_back().Plan(
					job_.extents.kx, job_.extents.sw, begin, count, extend_))
				return nullptr;
		}
		return tiles;
	}

	// The rows held belong to the tile they were blended for; the lanes past a tile's last
	// column are zeros.
	void UseTile(const ColumnPlan& tile)
	{
		if (columns_ == &tile)
			return;
		columns_ = &tile;
		const size_t lanes = hn::Lanes(RowTag());
		const size_t padded = Padded(tile.count, lanes);
		for (RowSlot& slot : slots_) {
			slot.row = -1.0f;
			std::fill(
				slot.blended.get() + size_t{tile.count} * 4, slot.blended.get() + padded, 0.0f);
		}
	}

	static size_t Padded(uint32_t columns, size_t lanes)
	{
		return (size_t{columns} * 4 + lanes - 1) / lanes * lanes + lanes;
	}

	size_t Find(float row) const { return slots_[0].row == row ? 0 : slots_[1].row == row ? 1 : 2; }

	// Takes source row `row` into slot, blank when it lies outside the source; its columns are
	// blended by Blend.
	void Take(RowSlot& slot, float row, bool inside)
	{
		slot.row = row;
		slot.pixels = inside && columns_->readsSource
						  ? rows_.Pixels(job_.source.Row(static_cast<uint32_t>(row)),
							  columns_->firstSource, columns_->lastSource, slot.expanded.get())
						  : nullptr;
	}

	// H for the slot's columns [from, to); groups of four start at multiples of four.
	void Blend(RowSlot& slot, uint32_t from, uint32_t to)
	{
		float* h = slot.blended.get();
		const uint8_t* p = slot.pixels;
		if (p == nullptr) {
			std::fill(h + size_t{from} * 4, h + size_t{to} * 4, 0.0f);
			return;
		}
		const uint32_t* offset = columns_->offset.get();
		const float* fraction = columns_->fraction.get();
		const uint8_t blank[4] = {0, 0, 0, 0};
		const uint32_t inner = std::min(columns_->inner, to);
		const uint32_t leftOnly = std::min(columns_->leftOnly, to);
		uint32_t i = from;
		if constexpr (kBlendsFour) {
			const uint32_t* windowStart = columns_->windowStart.get();
			const uint32_t* windowLanes = columns_->windowLanes.get();
			for (; i % 4 != 0 && i < inner; i++) {
				const uint8_t* a = p + offset[i];
				BlendAlongRow(a, a + 4, fraction + size_t{i} * 4, h + size_t{i} * 4);
			}
			for (; i + 4 <= inner; i += 4) {
				const uint32_t start = windowStart[i / 4];
				if (start != ColumnPlan::kNoWindow)
					BlendAlongRowWindow(p + start, windowLanes + size_t{i} * 4,
						fraction + size_t{i} * 4, h + size_t{i} * 4);
				else
					BlendAlongRowFour(p, offset + i, fraction + size_t{i} * 4, h + size_t{i} * 4);
			}
		}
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
		std::fill(h + size_t{std::max(i, from)} * 4, h + size_t{to} * 4, 0.0f);
	}

	// The source row that destination row next, when it is in the band, blends and this one
	// does not hold: only rows it reads, so only rows a band's window holds.
	RowPrefetch NextRow(uint32_t next, uint32_t rowEnd, float upperRow, float lowerRow) const
	{
		RowPrefetch prefetch;
		if (next >= rowEnd || !columns_->readsSource)
			return prefetch;
		const SampleAxis y = SampleAt(job_.extents.ky, next, job_.extents.sh);
		const float lower = y.floor + 1.0f;
		if (!y.secondInside || lower == upperRow || lower == lowerRow)
			return prefetch;
		const uint32_t bytes = job_.source.bytesPerPixel;
		prefetch.next =
			job_.source.Row(static_cast<uint32_t>(lower)) + size_t{columns_->firstSource} * bytes;
		prefetch.end =
			prefetch.next + size_t{columns_->lastSource - columns_->firstSource + 1} * bytes;
		return prefetch;
	}

	void Row(uint32_t row, uint32_t rowEnd)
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
		RowSlot* taken[2] = {nullptr, nullptr};
		if (upper == 2 && lower == 2) {
			upper = 0;
			lower = upperRow == lowerRow ? 0 : 1;
			Take(slots_[upper], upperRow, upperInside);
			taken[0] = &slots_[upper];
			if (lower != upper) {
				Take(slots_[lower], lowerRow, lowerInside);
				taken[1] = &slots_[lower];
			}
		} else if (upper == 2) {
			upper = 1 - lower;
			Take(slots_[upper], upperRow, upperInside);
			taken[0] = &slots_[upper];
		} else if (lower == 2) {
			lower = 1 - upper;
			Take(slots_[lower], lowerRow, lowerInside);
			taken[0] = &slots_[lower];
		}
		uint8_t* out = job_.destination.Row(row) + size_t{columns_->begin} * 4;
		const uint32_t count = columns_->count;
		channels_ += uint64_t{count} * 4;
		const RowSlot& above = slots_[upper];
		const RowSlot& below = slots_[lower];
		RowPrefetch prefetch = NextRow(row + 1, rowEnd, upperRow, lowerRow);
		const bool dyadic = DyadicRow(*columns_, ty);
		// The row a chunk of columns at a time, each blended along x just before its vertical
		// step: the stores of one chunk then overlap the horizontal work of the next. Chunks
		// after the first begin on a 64-byte boundary of the row, so only the first peels.
		const uint32_t head =
			stream_ ? static_cast<uint32_t>(ChannelsToBlock(out, count * 4)) / 4 : 0;
		uint32_t blended = 0;  // columns [0, blended) of the rows taken are blended
		for (uint32_t from = 0, to = std::min(count, head + kChunkColumns); from < count;
			 from = to, to = std::min(count, to + kChunkColumns)) {
			const uint32_t needed = std::min(count, (to + 3) / 4 * 4);
			for (RowSlot* slot : taken)
				if (slot != nullptr)
					Blend(*slot, blended, needed);
			blended = needed;
			const float* h0 = above.blended.get() + size_t{from} * 4;
			const float* h1 = below.blended.get() + size_t{from} * 4;
			const uint32_t channels = (to - from) * 4;
			if (dyadic) {
				BlendDownDyadic(
					h0, h1, ty, uy, channels, prefetch, stream_, out + size_t{from} * 4);
				continue;
			}
			const auto reference = [&, first = size_t{from} * 4](size_t channel) {
				return Reference(first + channel, above, below, ty, uy);
			};
			recomputed_ += BlendDownTested(h0, h1, ty, uy, channels, window_, reference, prefetch,
				stream_, out + size_t{from} * 4);
		}
		prefetch.Rest();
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
	bool stream_ = false;   // destination rows are streamed from their first 64-byte boundary
	float lastRow_ = 0.0f;  // ceil(sh) - 1, when they do
	std::shared_ptr<const Tiles> tiles_;
	const ColumnPlan* columns_ = nullptr;  // the tile in use
	RowSlot slots_[2];
	uint32_t window_ = 0;  // T
	uint64_t channels_ = 0, recomputed_ = 0;
};

template <class Rows>
void IncreaseBandsWith(const ScaleJob& job, const Rows& rows, RowBands& bands)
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
		IncreaseBandsWith(job, PaletteRows{&table}, bands);
	} else {
		IncreaseBandsWith(job, Rgba32Rows{}, bands);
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
