// The plain-buffer entry: plans from whole sizes, and the checks that keep a pass inside both
// buffers before it runs.
#include "scale_image.h"

#include "scale_job.h"

namespace tolvex {

namespace {

// Every whole number up to 2^24 is exact as a float, and the engine's counters stop there.
constexpr uint32_t kLargestSide = 1u << 24;

uint32_t BytesPerPixel(SourceLayout layout)
{
	return layout == SourceLayout::kPalette8 ? 1 : 4;
}

// The bytes from first to one past the last row's last byte, or false when that does not fit
// in the address space.
bool Span(const void* first, uint32_t rows, size_t stride, size_t row, size_t& span)
{
	const uint64_t gaps = rows > 0 ? rows - 1u : 0;
	if (gaps > 0 && uint64_t{stride} > (uint64_t{PTRDIFF_MAX} - row) / gaps)
		return false;
	span = static_cast<size_t>(gaps * stride + row);
	return reinterpret_cast<uintptr_t>(first) <= UINTPTR_MAX - span;
}

bool Overlap(const void* a, size_t aLength, const void* b, size_t bLength)
{
	const auto aStart = reinterpret_cast<uintptr_t>(a);
	const auto bStart = reinterpret_cast<uintptr_t>(b);
	return aLength > 0 && bLength > 0 && aStart < bStart + bLength && bStart < aStart + aLength;
}

// Whether the source plane holds every pixel the pass reads: ceil(sw) pixels of ceil(sh) rows,
// each row where its rule puts it; span is then the bytes it may read.
bool SourceHolds(const SourcePlane& source, const PassExtents& e, size_t& span)
{
	if (source.first == nullptr)
		return false;
	if (source.layout == SourceLayout::kPalette8 && source.palette == nullptr)
		return false;
	if (PixelsOf(e.sw) > source.columns || PixelsOf(e.sh) > source.rows)
		return false;
	const size_t perPixel = BytesPerPixel(source.layout);
	const size_t row = size_t{source.columns} * perPixel;
	if (source.rowRule == RowRule::kBitmapBlock)
		// Row r starts at trunc(r x sw) <= r x columns pixels: the block is rows x columns.
		return Span(source.first, source.rows, row, row, span);
	return source.stride >= row && Span(source.first, source.rows, source.stride, row, span);
}

bool DestinationHolds(const DestinationPlane& destination, const PassSize& size, size_t& span)
{
	const size_t row = size_t{destination.columns} * 4;
	return destination.first != nullptr && destination.columns == size.columns
		   && destination.rows == size.rows && destination.stride >= row
		   && Span(destination.first, destination.rows, destination.stride, row, span);
}

}  // namespace

ScalePlan PlanToBounds(uint32_t width, uint32_t height, float right, float bottom)
{
	ScalePlan plan;
	if (width == 0 || height == 0 || width > kLargestSide || height > kLargestSide)
		return plan;
	const BRect source(0.0f, 0.0f, static_cast<float>(width - 1u), static_cast<float>(height - 1u));
	const BRect destination(0.0f, 0.0f, right, bottom);
	plan.pass = PassFor(source, destination);
	// From (0, 0) the reduction's and both enlargements' formulas give the same extents.
	plan.extents = plan.pass == Pass::kIncrease ? IncreaseExtents(source, destination)
												: DecreaseExtents(source, destination);
	if (!PlanSize(plan.extents, plan.size))
		plan.size = {};
	return plan;
}

ScalePlan PlanWholeSizes(uint32_t width, uint32_t height, uint32_t columns, uint32_t rows)
{
	if (columns == 0 || rows == 0 || columns > kLargestSide || rows > kLargestSide)
		return {};
	return PlanToBounds(
		width, height, static_cast<float>(columns - 1u), static_cast<float>(rows - 1u));
}

ScaleResult ScaleImage(const SourcePlane& source, const DestinationPlane& destination,
	const ScalePlan& plan, const ScaleControl& control)
{
	PassSize size;
	size_t sourceSpan = 0, destinationSpan = 0;
	if (!PlanSize(plan.extents, size) || !SourceHolds(source, plan.extents, sourceSpan)
		|| !DestinationHolds(destination, size, destinationSpan))
		return ScaleResult::kRefused;
	// The passes read rows that are still to be written: the buffers may not share a byte.
	if (Overlap(source.first, sourceSpan, destination.first, destinationSpan)
		|| (source.layout == SourceLayout::kPalette8
			&& Overlap(
				source.palette, 256 * sizeof(rgb_color), destination.first, destinationSpan)))
		return ScaleResult::kRefused;

	ScaleJob job;
	job.source.first = source.first;
	job.source.stride = source.stride;
	job.source.sw = plan.extents.sw;
	job.source.bytesPerPixel = BytesPerPixel(source.layout);
	job.source.rule = source.rowRule;
	if (source.layout == SourceLayout::kPalette8) {
		job.palette = source.palette;
		job.transparent = source.transparent;
	}
	job.extents = plan.extents;
	job.size = size;
	job.destination = {destination.first, destination.stride, 0};
	job.edges = control.edges;
	return RunPass(plan.pass, job, 0, size.rows, control.cancel);
}

}  // namespace tolvex
