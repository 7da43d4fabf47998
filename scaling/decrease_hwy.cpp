// Vector reduction: chooses, per destination row, the integer pass for whole-number boxes, the
// single-precision filter for other ratios of at least 1, or the exact per-pixel sums, on the
// best instruction set that the processor offers; byte for byte the reference's results.
//
// The vector code handles its own edges (the last partial vector, footprints past the source,
// the filter's unsure pixels) instead of handing them back to the scalar reference: the
// reference works one channel at a time in plain doubles and would cost more on those pixels
// than the rest of the row, and the exact per-pixel sums here give its bytes anyway, being the
// reference's own operations in its own order, only with the four channels in lanes.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "decrease_hwy.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/cache_control.h>
#include <hwy/highway.h>

#include "column_cache.h"
#include "decrease_boxes-inl.h"
#include "decrease_exact-inl.h"
#include "decrease_filter-inl.h"
#include "filter_stats.h"
#include "float_rules.h"
#include "footprint.h"
#include "scale_job.h"

#include <cmath>
#include <memory>
#include <vector>

HWY_BEFORE_NAMESPACE();
namespace tolvex::HWY_NAMESPACE {

namespace {

// Every column's footprint, the same for every row.
std::vector<FootprintAxis> ColumnFootprints(float ratio, uint32_t count)
{
	std::vector<FootprintAxis> columns(count);
	for (uint32_t x = 0; x < count; x++)
		columns[x] = Footprint(ratio, static_cast<float>(x));
	return columns;
}

template <class Samples>
void DecreaseBandsWith(const ScaleJob& job, Samples samples, RowBands& bands)
{
	const uint8_t blank[4] = {0, 0, 0, 0};
	const PassExtents& e = job.extents;
	const ExactReducer<Samples> exact{
		samples, job.source, e.sw, e.sh, PixelsOf(e.sw), PixelsOf(e.sh), blank, ExtendsEdges(job)};
	const uint32_t count = job.size.columns;
	// Worked out once for all the bands of an image.
	const std::shared_ptr<const std::vector<FootprintAxis>> footprints =
		CachedColumns<std::vector<FootprintAxis>>(job.columns, [&] {
			return std::make_shared<const std::vector<FootprintAxis>>(
				ColumnFootprints(e.kx, count));
		});
	const std::vector<FootprintAxis>& columns = *footprints;
	const BoxRows<Samples> boxes{exact, UniformBoxWidth(columns), count};
#if HWY_TARGET != HWY_SCALAR
	const ColumnTaps taps = MeasureColumns(columns);
	std::unique_ptr<FilterRows<Samples>> filter;  // made for the first row that takes it
#endif
	// Stores past the caches pay for a destination too large to stay in them (measured on the
	// 2 x 2 boxes on five threads: 7 % faster at 12 MB, 20 % slower at 3 MB).
	const bool stream = uint64_t{count} * 4 * bands.Rows() >= StreamedBytes();
	uint64_t boxRows = 0, exactRows = 0;
	// Each band handed out, its rows in order.
	for (uint32_t rowBegin = 0, rowEnd = 0; bands.Next(rowBegin, rowEnd);)
		for (uint32_t y = rowBegin; y < rowEnd;) {
			const FootprintAxis fy = Footprint(e.ky, static_cast<float>(y));
			uint8_t* out = job.destination.Row(y);
			if (boxes.Takes(fy)) {
				boxes.Row(fy, out, stream);
				boxRows++;
				y++;
				continue;
			}
#if HWY_TARGET != HWY_SCALAR
			if (taps.suited) {
				if (filter == nullptr)
					filter = std::make_unique<FilterRows<Samples>>(exact, columns, taps);
				// The run of rows that the filter takes, done together.
				uint32_t end = y;
				while (end < rowEnd && filter->Takes(Footprint(e.ky, static_cast<float>(end)))
					   && !boxes.Takes(Footprint(e.ky, static_cast<float>(end))))
					end++;
				if (end > y) {
					filter->Rows(e.ky, y, end, job.destination);
					y = end;
					continue;
				}
			}
#endif
			ExactRow<Samples> row(exact, fy);
			for (uint32_t x = 0; x < count; x++)
				row.Write(columns[x], out + size_t{x} * 4);
			exactRows++;
			y++;
		}
	// For the benchmark's fallback rate: integer boxes need no test, exact rows are all
	// recomputed the reference's way (the filter counts its own rows).
	const uint64_t channels = uint64_t{count} * 4;
	AddFilterCounts(channels * (boxRows + exactRows), channels * exactRows);
	if (stream)
		hwy::FlushStream();
}

}  // namespace

void DecreaseBandsHwy(const ScaleJob& job, RowBands& bands)
{
	if (job.palette != nullptr) {
		PixelTable table;
		table.Fill(job.palette, job.transparent);
		DecreaseBandsWith(job, PaletteBytes{&table}, bands);
	} else {
		DecreaseBandsWith(job, Rgba32Bytes{}, bands);
	}
}

}  // namespace tolvex::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace tolvex {

HWY_EXPORT(DecreaseBandsHwy);

void DecreaseBandsHwy(const ScaleJob& job, RowBands& bands)
{
	HWY_DYNAMIC_DISPATCH(DecreaseBandsHwy)(job, bands);
}

}  // namespace tolvex
#endif
