// The C calls: every argument checked, then the engine's plain-buffer entry on the caller's
// buffers, in place at any stride.
#include "tolvex.h"

#include <scale_image.h>
#include <tolvex_engine.h>
#include <zoom_rule.h>

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <new>

// The cancel flag behind the C handle.
struct tolvex_cancel {
	// Starts unset. ReadOptions gives the engine this member's address, not its value, so a
	// request made during a call is seen, and the handle must outlive every call whose options
	// name it.
	std::atomic<bool> flag{false};
};
// A signal handler may set it: only a lock-free store is safe there.
static_assert(std::atomic<bool>::is_always_lock_free);

namespace {

// Every whole number up to 2^24 is exact as a float, and the engine's counters stop there.
constexpr uint32_t kLargestSide = 1u << 24;

// One image buffer as the caller describes it.
struct Plane {
	// Const even for a destination: a Plane is only measured and compared, and the writes go
	// through Request's own pointer.
	const uint8_t* bytes;
	uint32_t width;
	uint32_t height;
	// In bytes, not pixels, and possibly larger than the packed row.
	size_t stride;
	size_t bytesPerPixel;

	// The bytes of one row that hold pixels, without the gap before the next: 5 pixels of 4 bytes
	// give 20, whatever the stride. The width is widened before the multiply.
	size_t PackedRow() const { return size_t{width} * bytesPerPixel; }
};

// Every side the engine counts: from 1 to 2^24.
tolvex_status CheckSize(uint32_t width, uint32_t height)
{
	// Zero is tested first, so 0 x 2^25 is a bad size and not a too large one. Span depends on
	// this check: with a height of 0 its height - 1u would wrap round to 2^32 - 1.
	if (width == 0 || height == 0)
		return TOLVEX_ERROR_BAD_SIZE;
	if (width > kLargestSide || height > kLargestSide)
		return TOLVEX_ERROR_TOO_LARGE;
	return TOLVEX_OK;
}

// The bytes from the plane's first to one past its last, or 0 when that does not fit in an
// object (PTRDIFF_MAX). Sides are at most 2^24, so the packed row cannot overflow.
size_t Span(const Plane& plane)
{
	const uint64_t limit = PTRDIFF_MAX;
	const uint64_t row = plane.PackedRow();
	// The last row counts only its packed bytes, so the caller need not own a full stride there.
	// For 3 x 2 pixels of 4 bytes at stride 16, row is 12, gaps is 1 and the span is 28, not 32.
	const uint64_t gaps = plane.height - 1u;
	// Dividing the room that is left, instead of multiplying first, keeps the test itself from
	// overflowing. A single row has no gaps, which would divide by zero, and its stride adds
	// nothing to the span.
	if (gaps > 0 && uint64_t{plane.stride} > (limit - row) / gaps)
		return 0;
	return static_cast<size_t>(gaps * plane.stride + row);
}

// Call it after CheckSize, whose limits Span needs. The span is set only once the stride has
// passed, and Scale needs both planes' spans for its overlap test.
tolvex_status CheckLayout(const Plane& plane, size_t& span)
{
	if (plane.stride < plane.PackedRow())
		return TOLVEX_ERROR_STRIDE_TOO_SMALL;
	// Both sides are at least 1 here, so a real span is never 0 and that value is free to mean
	// "does not fit".
	span = Span(plane);
	// No object can run past the end of the address space.
	if (span == 0 || reinterpret_cast<uintptr_t>(plane.bytes) > UINTPTR_MAX - span)
		return TOLVEX_ERROR_TOO_LARGE;
	return TOLVEX_OK;
}

// Compares half-open ranges as integers, since ordering pointers into different objects has no
// defined result. Buffers that only touch, such as bytes 0 to 15 and 16 to 31, do not overlap. The
// gaps between rows count as part of a range, so a destination that lies in the source's row gaps
// is refused too.
bool Overlap(const uint8_t* a, size_t aLength, const uint8_t* b, size_t bLength)
{
	const auto aStart = reinterpret_cast<uintptr_t>(a);
	const auto bStart = reinterpret_cast<uintptr_t>(b);
	return aStart < bStart + bLength && bStart < aStart + aLength;
}

// What a call scales: the source plane and, for palette indices, their colours.
struct Request {
	// The C functions below fill this struct by position, so a field moved or added in the middle
	// must be changed in each of those lists.
	Plane source;
	const uint8_t* palette;  // 256 x 4 bytes, or null for a 32-bit source
	// Read only when palette is not null; the 32-bit calls pass 0.
	uint8_t transparent;
	uint8_t* destination;
	uint32_t destinationWidth;
	uint32_t destinationHeight;
	size_t destinationStride;
	const tolvex_options* options;  // null: every default
};

// The first options block's size; a block may be larger, from a later header, up to this.
constexpr size_t kFirstOptionsSize = offsetof(tolvex_options, edges) + sizeof(uint32_t);
// Bounds how many bytes past the known fields ReadOptions will look at when a block claims to be
// larger.
constexpr size_t kLargestOptionsSize = 4096;

// The engine's settings from the caller's options block, read only as far as its size says.
tolvex_status ReadOptions(const tolvex_options* options, tolvex::ScaleControl& control)
{
	// Reset first, so null options leave every default in place. After that the size field is read
	// before any other, because it tells which of the others exist.
	control = {};
	if (options == nullptr)
		return TOLVEX_OK;
	if (options->size < kFirstOptionsSize || options->size > kLargestOptionsSize)
		return TOLVEX_ERROR_BAD_OPTION;
	// Settings this library does not know must be left at their zero default.
	const auto* bytes = reinterpret_cast<const uint8_t*>(options);
	// Runs only for a block larger than this library's. With a 16-byte tolvex_options and a size
	// of 24, bytes 16 to 23 must all be 0.
	for (size_t i = sizeof(tolvex_options); i < options->size; i++)
		if (bytes[i] != 0)
			return TOLVEX_ERROR_BAD_OPTION;
	// A block from the header before the cancel flag ends at the edges.
	if (options->size >= offsetof(tolvex_options, cancel) + sizeof(tolvex_cancel*)
		&& options->cancel != nullptr)
		control.cancel = &options->cancel->flag;
	// The field is a plain 32-bit number from the caller, so values outside the enum can arrive
	// and are refused instead of being cast.
	switch (options->edges) {
		case TOLVEX_EDGES_BLANK:
			control.edges = tolvex::Edges::kBlank;
			return TOLVEX_OK;
		case TOLVEX_EDGES_EXTEND:
			control.edges = tolvex::Edges::kExtend;
			return TOLVEX_OK;
		default:
			return TOLVEX_ERROR_BAD_OPTION;
	}
}

// The palette flag says which kind of call this is. Without it, a palette call with a null palette
// would reach Scale, which takes a null palette to mean a 32-bit source.
tolvex_status CheckPointers(const Request& r, bool palette)
{
	if (r.source.bytes == nullptr || r.destination == nullptr || (palette && r.palette == nullptr))
		return TOLVEX_ERROR_NULL_POINTER;
	return TOLVEX_OK;
}

// Checks both planes against the plan, whose size the destination must have, then scales.
tolvex_status Scale(
	const Request& r, const tolvex::ScalePlan& plan, const tolvex::ScaleControl& control)
{
	// The destination is 4 bytes per pixel for palette sources too.
	const Plane destination{
		r.destination, r.destinationWidth, r.destinationHeight, r.destinationStride, 4};
	size_t sourceSpan = 0, destinationSpan = 0;
	if (const tolvex_status status = CheckLayout(r.source, sourceSpan); status != TOLVEX_OK)
		return status;
	if (const tolvex_status status = CheckLayout(destination, destinationSpan); status != TOLVEX_OK)
		return status;
	// A plan of 0 columns is one that could not be made. It must be caught before the size
	// comparison: the destination is at least 1 wide, so it would otherwise be reported as a
	// mismatch.
	if (plan.size.columns == 0)
		return TOLVEX_ERROR_TOO_LARGE;
	// Matters for a zoom, whose plan comes from the factor and not from the destination: 10 x 10
	// at 1.1 reaches 9 x 1.1 + 1 = 10.9, so only 11 x 11 is accepted.
	if (plan.size.columns != destination.width || plan.size.rows != destination.height)
		return TOLVEX_ERROR_SIZE_MISMATCH;
	// Only pairs that include the destination are tested, since the source and palette are just
	// read and may share bytes.
	if (Overlap(r.source.bytes, sourceSpan, r.destination, destinationSpan)
		|| (r.palette != nullptr && Overlap(r.palette, 256 * 4, r.destination, destinationSpan)))
		return TOLVEX_ERROR_OVERLAP;

	tolvex::SourcePlane source;
	source.first = r.source.bytes;
	source.columns = r.source.width;
	source.rows = r.source.height;
	source.stride = r.source.stride;
	// Declared outside the if block because source.palette points into it until ScaleImage
	// returns.
	rgb_color colors[256];
	if (r.palette != nullptr) {
		for (int i = 0; i < 256; i++) {
			const uint8_t* entry = r.palette + 4 * i;
			// rgb_color is ordered red, green, blue, so the entry's bytes are taken in reverse:
			// 10, 20, 30 become red 30, green 20, blue 10. The alpha is fixed at 255 here, and the
			// transparent index is passed separately.
			colors[i] = rgb_color{entry[2], entry[1], entry[0], 255};
		}
		source.layout = tolvex::SourceLayout::kPalette8;
		source.palette = colors;
		source.transparent = r.transparent;
	}
	const tolvex::DestinationPlane out{
		r.destination, destination.width, destination.height, destination.stride};
	// Every check the engine makes has been made above, with its own status.
	switch (tolvex::ScaleImage(source, out, plan, control)) {
		case tolvex::ScaleResult::kDone:
			return TOLVEX_OK;
		case tolvex::ScaleResult::kCancelled:
			return TOLVEX_CANCELLED;
		case tolvex::ScaleResult::kOutOfMemory:
			return TOLVEX_ERROR_OUT_OF_MEMORY;
		// Leaves the switch for the return below, which also gives a result for a value outside
		// the enum.
		case tolvex::ScaleResult::kRefused:
			break;
	}
	return TOLVEX_ERROR_TOO_LARGE;
}

// The order of the checks decides which status a call with several faults gets: pointers, options,
// source size, destination size, then the layout and overlap in Scale. The plan is made only from
// sizes that have passed.
tolvex_status Resize(const Request& r, bool palette)
{
	if (const tolvex_status status = CheckPointers(r, palette); status != TOLVEX_OK)
		return status;
	tolvex::ScaleControl control;
	if (const tolvex_status status = ReadOptions(r.options, control); status != TOLVEX_OK)
		return status;
	if (const tolvex_status status = CheckSize(r.source.width, r.source.height);
		status != TOLVEX_OK)
		return status;
	if (const tolvex_status status = CheckSize(r.destinationWidth, r.destinationHeight);
		status != TOLVEX_OK)
		return status;
	return Scale(r,
		tolvex::PlanWholeSizes(
			r.source.width, r.source.height, r.destinationWidth, r.destinationHeight),
		control);
}

// Both tests are needed: infinity is above 0, and zero and negative numbers are finite. NaN fails
// either one.
bool GoodFactor(float factor)
{
	return std::isfinite(factor) && factor > 0.0f;
}

// The plan of the viewer's copy at factor, after the checks that need no destination.
tolvex_status PlanZoomed(uint32_t width, uint32_t height, float factor, tolvex::ScalePlan& plan)
{
	if (const tolvex_status status = CheckSize(width, height); status != TOLVEX_OK)
		return status;
	if (!GoodFactor(factor))
		return TOLVEX_ERROR_BAD_FACTOR;
	// TOLVEX_OK here does not mean that the plan can be used, as it may still have 0 columns.
	// tolvex_zoom_size tests for that itself, and Zoom leaves it to Scale.
	plan = PlanZoom(width, height, factor);
	return TOLVEX_OK;
}

// Works as Resize does, but the plan comes from the source size and the factor, so a bad factor is
// reported before a bad destination size.
tolvex_status Zoom(const Request& r, bool palette, float factor)
{
	if (const tolvex_status status = CheckPointers(r, palette); status != TOLVEX_OK)
		return status;
	tolvex::ScaleControl control;
	if (const tolvex_status status = ReadOptions(r.options, control); status != TOLVEX_OK)
		return status;
	tolvex::ScalePlan plan;
	if (const tolvex_status status = PlanZoomed(r.source.width, r.source.height, factor, plan);
		status != TOLVEX_OK)
		return status;
	// Needed although Scale compares the destination with the plan, because the spans are computed
	// before that comparison.
	if (const tolvex_status status = CheckSize(r.destinationWidth, r.destinationHeight);
		status != TOLVEX_OK)
		return status;
	return Scale(r, plan, control);
}

}  // namespace

extern "C" {

const char* tolvex_status_name(tolvex_status status)
{
	// There is no default case, so a number outside the enum falls through to the last return. The
	// strings are literals: the caller must not free them.
	switch (status) {
		case TOLVEX_OK:
			return "success";
		case TOLVEX_ERROR_NULL_POINTER:
			return "null pointer";
		case TOLVEX_ERROR_BAD_SIZE:
			return "width or height is 0";
		case TOLVEX_ERROR_STRIDE_TOO_SMALL:
			return "row stride too small";
		case TOLVEX_ERROR_OVERLAP:
			return "source and destination overlap";
		case TOLVEX_ERROR_TOO_LARGE:
			return "size beyond the engine's limits";
		case TOLVEX_ERROR_BAD_FACTOR:
			return "zoom factor not positive and finite";
		case TOLVEX_ERROR_SIZE_MISMATCH:
			return "destination size differs from the zoomed size";
		case TOLVEX_ERROR_OUT_OF_MEMORY:
			return "out of memory";
		case TOLVEX_ERROR_BAD_OPTION:
			return "unknown options";
		case TOLVEX_CANCELLED:
			return "cancelled";
	}
	return "unknown status";
}

tolvex_status tolvex_resize(const uint8_t* source, uint32_t source_width, uint32_t source_height,
	size_t source_stride, uint8_t* destination, uint32_t destination_width,
	uint32_t destination_height, size_t destination_stride)
{
	return tolvex_resize_with(source, source_width, source_height, source_stride, destination,
		destination_width, destination_height, destination_stride, nullptr);
}

tolvex_status tolvex_resize_with(const uint8_t* source, uint32_t source_width,
	uint32_t source_height, size_t source_stride, uint8_t* destination, uint32_t destination_width,
	uint32_t destination_height, size_t destination_stride, const tolvex_options* options)
{
	// Four bytes per pixel, with a null palette and an unused index of 0 to mark a 32-bit source.
	return Resize({{source, source_width, source_height, source_stride, 4}, nullptr, 0, destination,
					  destination_width, destination_height, destination_stride, options},
		false);
}

tolvex_status tolvex_resize_palette(const uint8_t* indices, uint32_t source_width,
	uint32_t source_height, size_t source_stride, const uint8_t* palette, uint8_t transparent,
	uint8_t* destination, uint32_t destination_width, uint32_t destination_height,
	size_t destination_stride)
{
	return tolvex_resize_palette_with(indices, source_width, source_height, source_stride, palette,
		transparent, destination, destination_width, destination_height, destination_stride,
		nullptr);
}

tolvex_status tolvex_resize_palette_with(const uint8_t* indices, uint32_t source_width,
	uint32_t source_height, size_t source_stride, const uint8_t* palette, uint8_t transparent,
	uint8_t* destination, uint32_t destination_width, uint32_t destination_height,
	size_t destination_stride, const tolvex_options* options)
{
	// One byte per pixel, so the smallest source stride is the width itself, while the
	// destination's stays four times its width.
	return Resize(
		{{indices, source_width, source_height, source_stride, 1}, palette, transparent,
			destination, destination_width, destination_height, destination_stride, options},
		true);
}

tolvex_status tolvex_zoom_steps(float factor, int32_t steps, float* zoomed_factor)
{
	if (zoomed_factor == nullptr)
		return TOLVEX_ERROR_NULL_POINTER;
	if (!GoodFactor(factor))
		return TOLVEX_ERROR_BAD_FACTOR;
	const float reached = ZoomAfterPresses(factor, steps);
	// A good start can still end badly: 1.0f multiplied by 1.1 a thousand times passes the largest
	// float, about 3.4e38. The result is stored only after this test, so on an error the caller's
	// value is unchanged.
	if (!GoodFactor(reached))
		return TOLVEX_ERROR_BAD_FACTOR;
	*zoomed_factor = reached;
	return TOLVEX_OK;
}

// Gives the destination size that the zoom calls demand. 100 x 50 at 1.1 has extents 99 x 1.1 + 1
// = 109.9 and 49 x 1.1 + 1 = 54.9, so the answer is 110 x 55. Neither result is written unless
// both are known.
tolvex_status tolvex_zoom_size(
	uint32_t width, uint32_t height, float factor, uint32_t* zoomed_width, uint32_t* zoomed_height)
{
	if (zoomed_width == nullptr || zoomed_height == nullptr)
		return TOLVEX_ERROR_NULL_POINTER;
	tolvex::ScalePlan plan;
	if (const tolvex_status status = PlanZoomed(width, height, factor, plan); status != TOLVEX_OK)
		return status;
	if (plan.size.columns == 0)
		return TOLVEX_ERROR_TOO_LARGE;
	*zoomed_width = plan.size.columns;
	*zoomed_height = plan.size.rows;
	return TOLVEX_OK;
}

tolvex_status tolvex_zoom(const uint8_t* source, uint32_t source_width, uint32_t source_height,
	size_t source_stride, float factor, uint8_t* destination, uint32_t destination_width,
	uint32_t destination_height, size_t destination_stride)
{
	return tolvex_zoom_with(source, source_width, source_height, source_stride, factor, destination,
		destination_width, destination_height, destination_stride, nullptr);
}

tolvex_status tolvex_zoom_with(const uint8_t* source, uint32_t source_width, uint32_t source_height,
	size_t source_stride, float factor, uint8_t* destination, uint32_t destination_width,
	uint32_t destination_height, size_t destination_stride, const tolvex_options* options)
{
	return Zoom({{source, source_width, source_height, source_stride, 4}, nullptr, 0, destination,
					destination_width, destination_height, destination_stride, options},
		false, factor);
}

tolvex_status tolvex_zoom_palette(const uint8_t* indices, uint32_t source_width,
	uint32_t source_height, size_t source_stride, const uint8_t* palette, uint8_t transparent,
	float factor, uint8_t* destination, uint32_t destination_width, uint32_t destination_height,
	size_t destination_stride)
{
	return tolvex_zoom_palette_with(indices, source_width, source_height, source_stride, palette,
		transparent, factor, destination, destination_width, destination_height, destination_stride,
		nullptr);
}

tolvex_status tolvex_zoom_palette_with(const uint8_t* indices, uint32_t source_width,
	uint32_t source_height, size_t source_stride, const uint8_t* palette, uint8_t transparent,
	float factor, uint8_t* destination, uint32_t destination_width, uint32_t destination_height,
	size_t destination_stride, const tolvex_options* options)
{
	return Zoom(
		{{indices, source_width, source_height, source_stride, 1}, palette, transparent,
			destination, destination_width, destination_height, destination_stride, options},
		true, factor);
}

tolvex_cancel* tolvex_cancel_create(void)
{
	// The nothrow form returns null when memory runs out, so no exception crosses into a C caller.
	return new (std::nothrow) tolvex_cancel;
}

void tolvex_cancel_request(tolvex_cancel* cancel)
{
	if (cancel != nullptr)
		cancel->flag.store(true);
}

// Clear it only once the calls that were to stop have returned: one that has not yet read the flag
// would miss the request and run on.
void tolvex_cancel_clear(tolvex_cancel* cancel)
{
	if (cancel != nullptr)
		cancel->flag.store(false);
}

int tolvex_cancel_requested(const tolvex_cancel* cancel)
{
	// A null handle counts as not requested.
	return cancel != nullptr && cancel->flag.load() ? 1 : 0;
}

// Null is allowed, as delete ignores it. No running call may still name the handle, since the
// engine reads the flag through its address.
void tolvex_cancel_destroy(tolvex_cancel* cancel)
{
	delete cancel;
}

void tolvex_set_threads(int32_t count)
{
	SetScalingThreads(count);
}

int32_t tolvex_threads(void)
{
	return ScalingThreads();
}

void tolvex_set_reference_engine(int forced)
{
	// Any non-zero value counts as true, as is usual in C.
	SetReferenceEngine(forced != 0);
}

int tolvex_reference_engine(void)
{
	return ReferenceEngineForced() ? 1 : 0;
}

}  // extern "C"
