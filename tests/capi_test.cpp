// The C interface: the bytes of ResizeBitmap on the seeded cases at any row stride, the zoom
// rules, and every status with nothing read or written.
#include "random_cases.h"
#include "whole_size_cases.h"

#include <tolvex.h>

#include <ScreenPalette.h>
#include <tolvex_engine.h>
#include <tolvex_resizer.h>
#include <zoom_rule.h>

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using random_cases::CaseBitmaps;
using random_cases::kUntouchedByte;
using random_cases::ScalingCase;
using whole_size_cases::Height;
using whole_size_cases::Width;

using Bytes = std::vector<uint8_t>;

// Shared by the seeded tests, so index i asks MakeCase for the same case in each of them and a
// failure can be repeated from its index.
constexpr uint64_t kSeed = 0x7e57ca5e5eedull;

// As many seeded cases as the differential test runs: TOLVEX_DIFFERENTIAL_CASES, which emulated
// builds lower, or 4000.
uint32_t CaseCount()
{
	// An unset and an empty variable both mean the default. A value of 0 leaves the seeded loops
	// without a case.
	const char* text = std::getenv("TOLVEX_DIFFERENTIAL_CASES");
	if (text == nullptr || *text == '\0')
		return 4000;
	return static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
}

// A C-interface image: rows of width x bytesPerPixel bytes, each followed by padding bytes.
struct StridedImage {
	uint32_t width = 0;
	uint32_t height = 0;
	size_t bytesPerPixel = 4;
	// Bytes from the start of one row to the start of the next, padding included.
	size_t stride = 0;
	Bytes bytes;

	// The block starts out as kUntouchedByte throughout, so a later write to the padding can be
	// seen. The initialisers rely on declaration order, since bytes is sized from stride. Width 3
	// at 4 bytes a pixel with padding 5 gives stride 17, and two rows take 34 bytes: the last row
	// has its padding too.
	StridedImage(uint32_t w, uint32_t h, size_t perPixel, size_t padding)
		: width(w), height(h), bytesPerPixel(perPixel), stride(w * perPixel + padding),
		  bytes(stride * h, kUntouchedByte)
	{
	}

	size_t PackedRow() const { return width * bytesPerPixel; }
	uint8_t* Row(uint32_t y) { return bytes.data() + y * stride; }
	const uint8_t* Row(uint32_t y) const { return bytes.data() + y * stride; }

	// Spreads height rows of PackedRow() bytes, lying end to end in packed, to this image's
	// stride. The padding between them keeps its fill.
	void SetPacked(const uint8_t* packed)
	{
		for (uint32_t y = 0; y < height; y++)
			std::memcpy(Row(y), packed + y * PackedRow(), PackedRow());
	}
	// The rows without their padding, and whether every padding byte is still untouched.
	Bytes Packed() const
	{
		Bytes packed;
		for (uint32_t y = 0; y < height; y++)
			packed.insert(packed.end(), Row(y), Row(y) + PackedRow());
		return packed;
	}
	bool PaddingUntouched() const
	{
		// Without padding the inner loop has nothing to visit and the answer is true.
		for (uint32_t y = 0; y < height; y++)
			for (size_t i = PackedRow(); i < stride; i++)
				if (Row(y)[i] != kUntouchedByte)
					return false;
		return true;
	}
};

// Copies the whole block, so the result can be compared after the bitmap changes. The bitmap must
// have a block: the pointer is used without a test for null.
Bytes BlockOf(const BBitmap& bitmap)
{
	const auto* bytes = static_cast<const uint8_t*>(bitmap.Bits());
	return Bytes(bytes, bytes + bitmap.BitsLength());
}

// One seeded case through the C interface: the whole-sized case's source at the given source
// padding, into a destination of the given size and padding, to the bounds the call scales to.
// With options, through the *_with calls; without, through the plain ones.
struct CApiRun {
	// The case and the source bitmap are held by reference and must outlive the run; the palette
	// is a copy of its own.
	const ScalingCase& c;
	const BBitmap& source;
	// 256 entries of four bytes, handed on only when the source is B_CMAP8.
	const std::array<uint8_t, 1024> palette;
	// Null selects the plain calls, anything else the *_with ones.
	const tolvex_options* options = nullptr;

	// The lambda only picks one of four entry points, by source space and by whether options are
	// set. Run builds both images and checks the status.
	StridedImage Resize(size_t sourcePadding, size_t destinationPadding) const
	{
		return Run(sourcePadding, Width(c.destination), Height(c.destination), destinationPadding,
			[&](const StridedImage& s, StridedImage& d) {
				if (c.sourceSpace == B_CMAP8 && options != nullptr)
					return tolvex_resize_palette_with(s.bytes.data(), s.width, s.height, s.stride,
						palette.data(), c.transparentIndex, d.bytes.data(), d.width, d.height,
						d.stride, options);
				if (c.sourceSpace == B_CMAP8)
					return tolvex_resize_palette(s.bytes.data(), s.width, s.height, s.stride,
						palette.data(), c.transparentIndex, d.bytes.data(), d.width, d.height,
						d.stride);
				if (options != nullptr)
					return tolvex_resize_with(s.bytes.data(), s.width, s.height, s.stride,
						d.bytes.data(), d.width, d.height, d.stride, options);
				return tolvex_resize(s.bytes.data(), s.width, s.height, s.stride, d.bytes.data(),
					d.width, d.height, d.stride);
			});
	}

	// Width and height must be the size the zoom rule gives for this factor. The call compares
	// them itself and answers TOLVEX_ERROR_SIZE_MISMATCH otherwise, which Run records as a
	// failure.
	StridedImage Zoom(float factor, uint32_t width, uint32_t height, size_t sourcePadding,
		size_t destinationPadding) const
	{
		return Run(sourcePadding, width, height, destinationPadding,
			[&](const StridedImage& s, StridedImage& d) {
				if (c.sourceSpace == B_CMAP8 && options != nullptr)
					return tolvex_zoom_palette_with(s.bytes.data(), s.width, s.height, s.stride,
						palette.data(), c.transparentIndex, factor, d.bytes.data(), d.width,
						d.height, d.stride, options);
				if (c.sourceSpace == B_CMAP8)
					return tolvex_zoom_palette(s.bytes.data(), s.width, s.height, s.stride,
						palette.data(), c.transparentIndex, factor, d.bytes.data(), d.width,
						d.height, d.stride);
				if (options != nullptr)
					return tolvex_zoom_with(s.bytes.data(), s.width, s.height, s.stride, factor,
						d.bytes.data(), d.width, d.height, d.stride, options);
				return tolvex_zoom(s.bytes.data(), s.width, s.height, s.stride, factor,
					d.bytes.data(), d.width, d.height, d.stride);
			});
	}

	template <class Call>
	StridedImage Run(size_t sourcePadding, uint32_t width, uint32_t height,
		size_t destinationPadding, Call call) const
	{
		// Palette sources hold one index byte a pixel, the others four bytes.
		StridedImage s(
			Width(c.source), Height(c.source), c.sourceSpace == B_CMAP8 ? 1 : 4, sourcePadding);
		// SetPacked reads rows end to end, so the source bitmap's own rows must have no padding.
		// Whole-sized cases in these two pixel sizes are compared on that footing.
		s.SetPacked(static_cast<const uint8_t*>(source.Bits()));
		// The destination has four bytes a pixel even when the source is indexed.
		StridedImage d(width, height, 4, destinationPadding);
		const tolvex_status status = call(s, d);
		// A bad status is recorded but the image is still returned, so the caller's comparison
		// runs too and its HasFailure() check ends the loop.
		EXPECT_EQ(status, TOLVEX_OK) << tolvex_status_name(status);
		return d;
	}
};

// A packed stride gives exactly the block ResizeBitmap writes; a larger one gives the same rows
// and leaves the padding alone. The paddings vary with the case, odd ones included.
TEST(CApiTest, SeededCasesGiveResizeBitmapsBytesAtEveryStride)
{
	for (uint32_t i = 0, count = CaseCount(); i < count; i++) {
		const ScalingCase c = whole_size_cases::WholeSized(random_cases::MakeCase(kSeed, i));
		SCOPED_TRACE(random_cases::Describe(c));
		// The case's palette has to be in place before ResizeBitmap runs and before
		// ScreenPaletteEntries() is taken below, so that both sides convert indices through the
		// same colours.
		random_cases::UseCasePalette(c);
		CaseBitmaps bitmaps = random_cases::MakeBitmaps(c);
		ResizeBitmap(bitmaps.source.get(), bitmaps.destination.get());
		const Bytes expected = BlockOf(*bitmaps.destination);
		const CApiRun run{c, *bitmaps.source, whole_size_cases::ScreenPaletteEntries()};

		EXPECT_EQ(run.Resize(0, 0).bytes, expected);
		// The source padding runs through 1 to 7 and the destination padding through 4 to 8. Case
		// 9 gets 3 and 8. As 7 and 5 share no factor, all 35 pairs turn up within 35 cases.
		const StridedImage strided = run.Resize(1 + i % 7, 4 + i % 5);
		EXPECT_EQ(strided.Packed(), expected);
		EXPECT_TRUE(strided.PaddingUntouched());
		// Stops at the first bad case, whose description SCOPED_TRACE has already attached,
		// instead of repeating the failure thousands of times. It breaks rather than returns so
		// that the palette is still reset below.
		if (HasFailure())
			break;
	}
	// The screen palette is shared by the whole process; later tests must not inherit the last
	// case's colours.
	screen_palette::Reset();
}

// The viewer's zoom: the size its bounds give, and the bytes ResizeBitmap writes to them.
TEST(CApiTest, SeededZoomsGiveTheViewersBoundsAndBytes)
{
	for (uint32_t i = 0, count = CaseCount(); i < count; i++) {
		const ScalingCase c = whole_size_cases::WholeSized(random_cases::MakeCase(kSeed, i));
		const int32_t steps = whole_size_cases::ZoomSteps(i);
		SCOPED_TRACE(random_cases::Describe(c) + ", zoom steps " + std::to_string(steps));
		float factor = 1.0f;
		// Takes the presses one at a time, up for positive steps and down for negative ones. Zero
		// steps leave the factor at 1.
		for (int32_t k = 0; k < std::abs(steps); k++)
			factor = ZoomStep(factor, steps > 0 ? kZoomInStep : kZoomOutStep);
		float stepped = 0.0f;
		ASSERT_EQ(tolvex_zoom_steps(1.0f, steps, &stepped), TOLVEX_OK);
		// Exact equality is meant: the same factor goes into ZoomedBounds and into the C calls,
		// and a difference in the last bit could change the rounded size.
		ASSERT_EQ(stepped, factor);

		random_cases::UseCasePalette(c);
		CaseBitmaps bitmaps = random_cases::MakeBitmaps(c);
		// The viewer's side of the comparison: the bounds alone decide how many pixels the block
		// has.
		BBitmap zoomed(ZoomedBounds(c.source, factor), B_RGBA32);
		ResizeBitmap(bitmaps.source.get(), &zoomed);
		uint32_t width = 0, height = 0;
		ASSERT_EQ(tolvex_zoom_size(Width(c.source), Height(c.source), factor, &width, &height),
			TOLVEX_OK);
		// Matching the row length and then the whole length fixes both width and height. The
		// products are taken in 64 bits so they cannot wrap before the comparison.
		ASSERT_EQ(int64_t{width} * 4, zoomed.BytesPerRow());
		ASSERT_EQ(int64_t{width} * height * 4, zoomed.BitsLength());

		const CApiRun run{c, *bitmaps.source, whole_size_cases::ScreenPaletteEntries()};
		EXPECT_EQ(run.Zoom(factor, width, height, 0, 0).bytes, BlockOf(zoomed));
		const StridedImage strided = run.Zoom(factor, width, height, 3, 8);
		EXPECT_EQ(strided.Packed(), BlockOf(zoomed));
		EXPECT_TRUE(strided.PaddingUntouched());
		if (HasFailure())
			break;
	}
	screen_palette::Reset();
}

// The *_with calls: default options give the plain calls' bytes, extended edges those of
// ResizeBitmap under a control that extends them, to whole sizes and to the viewer's zoom.
TEST(CApiTest, SeededCasesWithOptionsGiveTheirEdgesBytes)
{
	// Left at the initialiser's values, to show that passing defaults explicitly equals passing no
	// options.
	tolvex_options defaults = TOLVEX_OPTIONS_INIT;
	tolvex_options extended = TOLVEX_OPTIONS_INIT;
	extended.edges = TOLVEX_EDGES_EXTEND;
	const tolvex::ScaleControl extend{tolvex::Edges::kExtend, nullptr};
	for (uint32_t i = 0, count = CaseCount(); i < count; i++) {
		const ScalingCase c = whole_size_cases::WholeSized(random_cases::MakeCase(kSeed, i));
		const int32_t steps = whole_size_cases::ZoomSteps(i);
		SCOPED_TRACE(random_cases::Describe(c) + ", zoom steps " + std::to_string(steps));
		random_cases::UseCasePalette(c);
		// Two sets of bitmaps from the same case: blank keeps the result of the plain
		// ResizeBitmap, while the other receives the one with extended edges. Sharing a
		// destination would overwrite the first before it is compared.
		CaseBitmaps blank = random_cases::MakeBitmaps(c);
		ResizeBitmap(blank.source.get(), blank.destination.get());
		CaseBitmaps bitmaps = random_cases::MakeBitmaps(c);
		tolvex::ResizeBitmap(bitmaps.source.get(), bitmaps.destination.get(), extend);
		const float factor = ZoomAfterPresses(1.0f, steps);
		BBitmap zoomed(ZoomedBounds(c.source, factor), B_RGBA32);
		tolvex::ResizeBitmap(bitmaps.source.get(), &zoomed, extend);
		const auto palette = whole_size_cases::ScreenPaletteEntries();

		const CApiRun withDefaults{c, *bitmaps.source, palette, &defaults};
		EXPECT_EQ(withDefaults.Resize(0, 0).bytes, BlockOf(*blank.destination));
		const CApiRun run{c, *bitmaps.source, palette, &extended};
		const StridedImage strided = run.Resize(1 + i % 7, 4 + i % 5);
		EXPECT_EQ(strided.Packed(), BlockOf(*bitmaps.destination));
		EXPECT_TRUE(strided.PaddingUntouched());
		// Recovers the pixel size from the block instead of asking tolvex_zoom_size, so the
		// expected size comes from ZoomedBounds alone. A row of 84 bytes is 21 columns, and the
		// length divided by the row gives the rows.
		const auto columns = static_cast<uint32_t>(zoomed.BytesPerRow() / 4);
		const auto rows = static_cast<uint32_t>(zoomed.BitsLength() / zoomed.BytesPerRow());
		EXPECT_EQ(run.Zoom(factor, columns, rows, 3, 8).Packed(), BlockOf(zoomed));
		if (HasFailure())
			break;
	}
	screen_palette::Reset();
}

TEST(CApiTest, ZoomStepsContinueFromTheFactorGiven)
{
	float twice = 0.0f, once = 0.0f, onceMore = 0.0f;
	ASSERT_EQ(tolvex_zoom_steps(1.0f, 2, &twice), TOLVEX_OK);
	ASSERT_EQ(tolvex_zoom_steps(1.0f, 1, &once), TOLVEX_OK);
	ASSERT_EQ(tolvex_zoom_steps(once, 1, &onceMore), TOLVEX_OK);
	// One press followed by another must equal two presses to the last bit, so a caller may keep
	// just the factor and no count of presses.
	EXPECT_EQ(onceMore, twice);
	float back = 0.0f;
	ASSERT_EQ(tolvex_zoom_steps(once, -1, &back), TOLVEX_OK);
	// Compared with the rule's own step down from once, not with 1, so the test does not depend on
	// the two steps cancelling exactly in float arithmetic.
	EXPECT_EQ(back, ZoomStep(once, kZoomOutStep));
	// Many presses down end at the smallest float, which a step no longer changes.
	float tiny = 0.0f;
	// INT32_MIN has no positive counterpart in 32 bits, so this count also covers an
	// implementation that would negate it.
	ASSERT_EQ(tolvex_zoom_steps(1.0f, INT32_MIN, &tiny), TOLVEX_OK);
	EXPECT_GT(tiny, 0.0f);
	EXPECT_EQ(ZoomStep(tiny, kZoomOutStep), tiny);
}

// Buffers next to each other, sharing no byte, are no overlap.
TEST(CApiTest, AdjacentBuffersAreNoOverlap)
{
	// 16 bytes for a 2 x 2 image and 36 for a 3 x 3 one. The first call reads bytes 0 to 15 and
	// writes 16 to 51; the second writes 0 to 35 and reads 36 to 51. Both orders touch at the
	// boundary without sharing a byte.
	Bytes memory(2 * 2 * 4 + 3 * 3 * 4, 7);
	EXPECT_EQ(tolvex_resize(memory.data(), 2, 2, 8, memory.data() + 16, 3, 3, 12), TOLVEX_OK);
	EXPECT_EQ(tolvex_resize(memory.data() + 36, 2, 2, 8, memory.data(), 3, 3, 12), TOLVEX_OK);
}

// Two threads scaling at once, each pass split over a team of its own, give the bytes of one.
// A requested cancel stops the call before its first band, touching nothing; a cleared one,
// and a block from the header before the flag (which ends at the edges), scale as usual.
TEST(CApiTest, CancelFlagStopsTheCallAndClearsAgain)
{
	tolvex_cancel* cancel = tolvex_cancel_create();
	ASSERT_NE(cancel, nullptr);
	Bytes source(40 * 30 * 4);
	for (size_t i = 0; i < source.size(); i++)
		source[i] = static_cast<uint8_t>(i * 13);
	// The reference result, made without options, that the later uncancelled calls have to repeat.
	Bytes plain(23 * 17 * 4, kUntouchedByte);
	ASSERT_EQ(tolvex_resize(source.data(), 40, 30, 160, plain.data(), 23, 17, 92), TOLVEX_OK);

	tolvex_options options = TOLVEX_OPTIONS_INIT;
	options.cancel = cancel;
	// The request is made before the call starts, so the outcome does not depend on timing between
	// threads.
	tolvex_cancel_request(cancel);
	EXPECT_EQ(tolvex_cancel_requested(cancel), 1);
	Bytes out(plain.size(), kUntouchedByte);
	EXPECT_EQ(tolvex_resize_with(source.data(), 40, 30, 160, out.data(), 23, 17, 92, &options),
		TOLVEX_CANCELLED);
	EXPECT_EQ(out, Bytes(out.size(), kUntouchedByte));
	// Halving the bounds (0, 0, 39, 29) gives 19.5 and 14.5, whose extents round up to 21 x 16.
	// The size is therefore the right one and the flag is what stops the call. The stride of 92
	// leaves 8 bytes after each 84-byte row.
	EXPECT_EQ(tolvex_zoom_with(source.data(), 40, 30, 160, 0.5f, out.data(), 21, 16, 92, &options),
		TOLVEX_CANCELLED);
	EXPECT_EQ(out, Bytes(out.size(), kUntouchedByte));

	tolvex_options earlier = options;
	// The size ends just after edges and so leaves out cancel. The pointer is still set and the
	// request still stands, yet the call must go by the size and ignore both.
	earlier.size = static_cast<uint32_t>(offsetof(tolvex_options, edges) + sizeof(uint32_t));
	EXPECT_EQ(tolvex_resize_with(source.data(), 40, 30, 160, out.data(), 23, 17, 92, &earlier),
		TOLVEX_OK);
	EXPECT_EQ(out, plain);

	tolvex_cancel_clear(cancel);
	EXPECT_EQ(tolvex_cancel_requested(cancel), 0);
	// out already equals plain from the call before. Without this refill the next comparison would
	// pass even if nothing were written.
	out.assign(out.size(), kUntouchedByte);
	EXPECT_EQ(tolvex_resize_with(source.data(), 40, 30, 160, out.data(), 23, 17, 92, &options),
		TOLVEX_OK);
	EXPECT_EQ(out, plain);
	// Comes last because options still points to the flag during the call above.
	tolvex_cancel_destroy(cancel);
}

TEST(CApiTest, CallsRunAtOnceFromTwoThreads)
{
	constexpr uint32_t kWidth = 640, kHeight = 480;
	Bytes source(size_t{kWidth} * kHeight * 4);
	uint32_t state = 12345;
	// A linear congruential generator with a fixed start, using the top byte of each state because
	// the low bits of such a generator repeat quickly. The source is the same in every run.
	for (uint8_t& byte : source)
		byte = static_cast<uint8_t>((state = state * 1103515245u + 12345u) >> 24);
	// One destination size with the bytes a call gives when no other call is running.
	struct Target {
		uint32_t width, height;
		Bytes alone;
	};
	// An enlargement, a reduction, and a size one pixel off in each direction.
	std::vector<Target> targets{{1000, 700, {}}, {300, 200, {}}, {641, 479, {}}};
	for (Target& t : targets) {
		t.alone.resize(size_t{t.width} * t.height * 4);
		ASSERT_EQ(tolvex_resize(source.data(), kWidth, kHeight, kWidth * 4, t.alone.data(), t.width,
					  t.height, t.width * 4),
			TOLVEX_OK);
	}
	// Both threads add to this count, so it is atomic. It is checked on the main thread after the
	// joins instead of asserting inside the workers.
	std::atomic<int> differences{0};
	// Each thread makes 8 x 3 calls, starting at a different target: first = 0 goes 0, 1, 2 and
	// first = 1 goes 1, 2, 0. Different sizes are thus likely to be in work at the same moment.
	const auto scaleAll = [&](size_t first) {
		for (int round = 0; round < 8; round++)
			for (size_t k = 0; k < targets.size(); k++) {
				const Target& t = targets[(first + k) % targets.size()];
				// A fresh zeroed buffer for each call, so bytes from an earlier round cannot stand
				// in for missing ones.
				Bytes result(t.alone.size());
				if (tolvex_resize(source.data(), kWidth, kHeight, kWidth * 4, result.data(),
						t.width, t.height, t.width * 4)
						!= TOLVEX_OK
					|| result != t.alone)
					differences++;
			}
	};
	std::thread one(scaleAll, 0), other(scaleAll, 1);
	one.join();
	other.join();
	EXPECT_EQ(differences.load(), 0);
}

TEST(CApiTest, SettingsAreTheEngines)
{
	// The setting belongs to the engine and not to a call, as ScalingThreads() shows below. The
	// value found here is put back so that later tests run with the thread count they would have
	// had.
	const int32_t threads = tolvex_threads();
	tolvex_set_threads(3);
	EXPECT_EQ(tolvex_threads(), 3);
	EXPECT_EQ(ScalingThreads(), 3);
	tolvex_set_threads(threads);

	// Saved and restored for the same reason; forcing is tried both on and off, through the C
	// getter and the engine's own.
	const int forced = tolvex_reference_engine();
	tolvex_set_reference_engine(1);
	EXPECT_TRUE(ReferenceEngineForced());
	EXPECT_EQ(tolvex_reference_engine(), 1);
	tolvex_set_reference_engine(0);
	EXPECT_FALSE(ReferenceEngineForced());
	tolvex_set_reference_engine(forced);
}

TEST(CApiTest, EveryStatusHasItsOwnName)
{
	std::set<std::string> names;
	// Walks the numeric values from TOLVEX_OK to TOLVEX_CANCELLED, so the statuses must be
	// numbered without gaps. One added after TOLVEX_CANCELLED needs this bound moved.
	for (int status = TOLVEX_OK; status <= TOLVEX_CANCELLED; status++) {
		const std::string name = tolvex_status_name(static_cast<tolvex_status>(status));
		EXPECT_NE(name, "unknown status") << status;
		// insert reports false in second when the name is already present, which is how two
		// statuses sharing a name are found.
		EXPECT_TRUE(names.insert(name).second) << name;
	}
	// 15 must stay a number without a status; giving it a name makes this expectation fail.
	EXPECT_STREQ(tolvex_status_name(static_cast<tolvex_status>(15)), "unknown status");
}

// Memory that no call may read or write: any access ends the test with a fault.
class Untouchable {
  public:
	// 64 KiB, enough for the offsets the table uses: the highest buffer starts at 4096.
	static constexpr size_t kLength = 1 << 16;
	// PROT_NONE gives real addresses, neither null nor in use by another object, at which a read
	// or a write faults.
	Untouchable()
		: fBytes(static_cast<uint8_t*>(
			mmap(nullptr, kLength, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)))
	{
	}
	~Untouchable() { munmap(fBytes, kLength); }
	// A copy would unmap the same range a second time.
	Untouchable(const Untouchable&) = delete;
	Untouchable& operator=(const Untouchable&) = delete;

	uint8_t* At(size_t offset) const { return fBytes + offset; }
	// An address far from the mapping, never dereferenced, for buffers too large to map.
	uint8_t* Far(uint64_t offset) const
	{
		// Added as integers, because pointer arithmetic beyond the mapping is undefined even when
		// the result is not dereferenced.
		return reinterpret_cast<uint8_t*>(
			reinterpret_cast<uintptr_t>(fBytes) + static_cast<uintptr_t>(offset));
	}

  private:
	uint8_t* fBytes;
};

// One row of the table. The call receives the mapping as an argument, since each test makes its
// own and the table is built before any exists.
struct ErrorCase {
	const char* name;
	tolvex_status expected;
	std::function<tolvex_status(const Untouchable&)> call;
};

// Lets googletest show the name instead of the object's raw bytes.
void PrintTo(const ErrorCase& c, std::ostream* out)
{
	*out << c.name;
}

class CApiErrors : public testing::TestWithParam<ErrorCase> {};

TEST_P(CApiErrors, ReturnTheStatusTouchingNothing)
{
	const Untouchable memory;
	// Coming back from this call is half of the test: had it touched a buffer, the process would
	// have ended here.
	const tolvex_status status = GetParam().call(memory);
	EXPECT_EQ(status, GetParam().expected)
		<< tolvex_status_name(status) << " instead of " << tolvex_status_name(GetParam().expected);
}

// 16777217, the first whole number a float cannot hold: it rounds to 16777216.
constexpr uint32_t kTooLong = (1u << 24) + 1;

// An options block from a later header: this one's settings, then two it does not know (two,
// so that the block has no padding whatever this one's alignment).
struct LaterOptions {
	// Must stay the first member: the calls are given its address and find the later settings
	// behind it by the size it states.
	tolvex_options known;
	uint32_t unknown;
	uint32_t alsoUnknown = 0;
};
// With padding, some bytes behind known would belong to neither field and have no set value, and
// the call could take them for a setting.
static_assert(sizeof(LaterOptions) == sizeof(tolvex_options) + 8);

// The sizes, strides and placement are valid: the source takes bytes 0 to 15 and the destination
// 64 to 99. Any refusal therefore comes from the options.
tolvex_status ResizeWith(const Untouchable& m, const tolvex_options& options)
{
	return tolvex_resize_with(m.At(0), 2, 2, 8, m.At(64), 3, 3, 12, &options);
}
// 2^40 bytes, far more than the largest buffer in the table at 4 x (2^24 + 1), so those cases
// cannot be refused for overlap instead.
constexpr uint64_t kFarApart = uint64_t{1} << 40;
const uint8_t* const kNoPalette = nullptr;

// Each call would be fine but for the one thing its name says; the buffers are untouchable.
const ErrorCase kErrorCases[] = {
	{"NullSource", TOLVEX_ERROR_NULL_POINTER,
		[](const Untouchable& m) { return tolvex_resize(nullptr, 2, 2, 8, m.At(0), 3, 3, 12); }},
	{"NullDestination", TOLVEX_ERROR_NULL_POINTER,
		[](const Untouchable& m) { return tolvex_resize(m.At(0), 2, 2, 8, nullptr, 3, 3, 12); }},
	{"NullPalette", TOLVEX_ERROR_NULL_POINTER,
		[](const Untouchable& m) {
			return tolvex_resize_palette(m.At(0), 2, 2, 2, kNoPalette, 0, m.At(64), 3, 3, 12);
		}},
	{"NullZoomSource", TOLVEX_ERROR_NULL_POINTER,
		[](const Untouchable& m) {
			return tolvex_zoom(nullptr, 2, 2, 8, 2.0f, m.At(0), 3, 3, 12);
		}},
	{"NullZoomedSize", TOLVEX_ERROR_NULL_POINTER,
		[](const Untouchable&) {
			// One output pointer is valid, so the other being null has to be enough.
			uint32_t width = 0;
			return tolvex_zoom_size(2, 2, 2.0f, &width, nullptr);
		}},
	{"NullZoomedFactor", TOLVEX_ERROR_NULL_POINTER,
		[](const Untouchable&) { return tolvex_zoom_steps(1.0f, 1, nullptr); }},
	{"ZeroSourceWidth", TOLVEX_ERROR_BAD_SIZE,
		[](const Untouchable& m) { return tolvex_resize(m.At(0), 0, 2, 8, m.At(64), 3, 3, 12); }},
	{"ZeroSourceHeight", TOLVEX_ERROR_BAD_SIZE,
		[](const Untouchable& m) { return tolvex_resize(m.At(0), 2, 0, 8, m.At(64), 3, 3, 12); }},
	{"ZeroDestinationWidth", TOLVEX_ERROR_BAD_SIZE,
		[](const Untouchable& m) { return tolvex_resize(m.At(0), 2, 2, 8, m.At(64), 0, 3, 12); }},
	{"ZeroDestinationHeight", TOLVEX_ERROR_BAD_SIZE,
		[](const Untouchable& m) { return tolvex_resize(m.At(0), 2, 2, 8, m.At(64), 3, 0, 12); }},
	{"ZeroZoomWidth", TOLVEX_ERROR_BAD_SIZE,
		[](const Untouchable&) {
			uint32_t width = 0, height = 0;
			return tolvex_zoom_size(0, 2, 2.0f, &width, &height);
		}},
	{"SourceStrideShortByOne", TOLVEX_ERROR_STRIDE_TOO_SMALL,
		[](const Untouchable& m) { return tolvex_resize(m.At(0), 2, 2, 7, m.At(64), 3, 3, 12); }},
	{"DestinationStrideShortByOne", TOLVEX_ERROR_STRIDE_TOO_SMALL,
		[](const Untouchable& m) { return tolvex_resize(m.At(0), 2, 2, 8, m.At(64), 3, 3, 11); }},
	{"IndexStrideShortByOne", TOLVEX_ERROR_STRIDE_TOO_SMALL,
		[](const Untouchable& m) {
			// Three index bytes a row against a stride of 2. The palette's 1024 bytes from 1024 on
			// and the destination at 4096 keep clear of each other.
			return tolvex_resize_palette(m.At(0), 3, 2, 2, m.At(1024), 0, m.At(4096), 3, 3, 12);
		}},
	{"ZoomDestinationStrideShort", TOLVEX_ERROR_STRIDE_TOO_SMALL,
		[](const Untouchable& m) {
			return tolvex_zoom(m.At(0), 2, 2, 8, 2.0f, m.At(64), 3, 3, 8);
		}},
	{"SameBuffer", TOLVEX_ERROR_OVERLAP,
		[](const Untouchable& m) { return tolvex_resize(m.At(0), 2, 2, 8, m.At(0), 3, 3, 12); }},
	// The source's last row ends at byte 4 x 8 + 8; a destination from byte 39 on shares one.
	{"DestinationInSourcesLastByte", TOLVEX_ERROR_OVERLAP,
		[](const Untouchable& m) { return tolvex_resize(m.At(0), 2, 5, 8, m.At(39), 3, 3, 12); }},
	{"SourceInsideDestinationPadding", TOLVEX_ERROR_OVERLAP,
		[](const Untouchable& m) { return tolvex_resize(m.At(20), 2, 1, 8, m.At(0), 3, 3, 40); }},
	{"PaletteInDestination", TOLVEX_ERROR_OVERLAP,
		[](const Untouchable& m) {
			// The destination covers bytes 64 to 99 and the palette starts at 96, so four bytes
			// are shared although source and destination are apart.
			return tolvex_resize_palette(m.At(0), 2, 2, 2, m.At(96), 0, m.At(64), 3, 3, 12);
		}},
	{"ZoomIntoItsSource", TOLVEX_ERROR_OVERLAP,
		[](const Untouchable& m) {
			// The source covers bytes 0 to 15 and the destination 8 to 43.
			return tolvex_zoom(m.At(0), 2, 2, 8, 2.0f, m.At(8), 3, 3, 12);
		}},
	{"SourceWiderThanFloatsCount", TOLVEX_ERROR_TOO_LARGE,
		[](const Untouchable& m) {
			return tolvex_resize(m.At(0), kTooLong, 1, kTooLong * 4, m.Far(kFarApart), 1, 1, 4);
		}},
	{"DestinationTallerThanFloatsCount", TOLVEX_ERROR_TOO_LARGE,
		[](const Untouchable& m) {
			return tolvex_resize(m.At(0), 1, 1, 4, m.Far(kFarApart), 1, kTooLong, 4);
		}},
	// 2^24 columns into one: the footprint's far end passes 2^24.
	{"RatioBeyondFloatsCount", TOLVEX_ERROR_TOO_LARGE,
		[](const Untouchable& m) {
			return tolvex_resize(m.At(0), 1u << 24, 1, 4u << 24, m.Far(kFarApart), 1, 1, 4);
		}},
	{"StrideOverflowsTheAddressSpace", TOLVEX_ERROR_TOO_LARGE,
		[](const Untouchable& m) {
			// The third row would start at 2 x (SIZE_MAX / 2) = SIZE_MAX - 1, and its 8 bytes run
			// past the largest size_t.
			return tolvex_resize(m.At(0), 2, 3, SIZE_MAX / 2, m.At(1024), 3, 3, 12);
		}},
	{"ZoomBeyondFloatsCount", TOLVEX_ERROR_TOO_LARGE,
		[](const Untouchable& m) {
			// The factor is finite and positive, hence not a bad factor; it is the resulting size
			// that exceeds 2^24.
			return tolvex_zoom(m.At(0), 2, 2, 8, 1e30f, m.At(64), 3, 3, 12);
		}},
	{"ZoomedSizeBeyondFloatsCount", TOLVEX_ERROR_TOO_LARGE,
		[](const Untouchable&) {
			uint32_t width = 0, height = 0;
			// The far edge lands at 999 x 20000 = 19980000, above 16777216, while the height stays
			// small: one side is enough.
			return tolvex_zoom_size(1000, 2, 20000.0f, &width, &height);
		}},
	{"ZoomByZero", TOLVEX_ERROR_BAD_FACTOR,
		[](const Untouchable& m) {
			return tolvex_zoom(m.At(0), 2, 2, 8, 0.0f, m.At(64), 3, 3, 12);
		}},
	{"ZoomByNegative", TOLVEX_ERROR_BAD_FACTOR,
		[](const Untouchable& m) {
			return tolvex_zoom_palette(
				m.At(0), 2, 2, 2, m.At(1024), 0, -1.0f, m.At(4096), 3, 3, 12);
		}},
	{"ZoomByNaN", TOLVEX_ERROR_BAD_FACTOR,
		[](const Untouchable&) {
			uint32_t width = 0, height = 0;
			return tolvex_zoom_size(2, 2, NAN, &width, &height);
		}},
	{"ZoomByInfinity", TOLVEX_ERROR_BAD_FACTOR,
		[](const Untouchable& m) {
			return tolvex_zoom(m.At(0), 2, 2, 8, INFINITY, m.At(64), 3, 3, 12);
		}},
	{"StepsFromNaN", TOLVEX_ERROR_BAD_FACTOR,
		[](const Untouchable&) {
			float factor = 0.0f;
			return tolvex_zoom_steps(NAN, 1, &factor);
		}},
	{"StepsPastTheLargestFloat", TOLVEX_ERROR_BAD_FACTOR,
		[](const Untouchable&) {
			float factor = 0.0f;
			// The starting factor is fine, but repeated steps up pass the largest finite float,
			// about 3.4e38.
			return tolvex_zoom_steps(1.0f, 1000, &factor);
		}},
	{"OptionsSizeZero", TOLVEX_ERROR_BAD_OPTION,
		[](const Untouchable& m) {
			// A size of 0 does not cover even the size field itself.
			return ResizeWith(m, {0, TOLVEX_EDGES_EXTEND, nullptr});
		}},
	{"OptionsUnknownEdges", TOLVEX_ERROR_BAD_OPTION,
		[](const Untouchable& m) {
			// The size is right, which leaves the edges value 2 as the one thing to refuse.
			return ResizeWith(m, {static_cast<uint32_t>(sizeof(tolvex_options)), 2, nullptr});
		}},
	{"OptionsOfALaterHeaderWithASettingUnknownHere", TOLVEX_ERROR_BAD_OPTION,
		[](const Untouchable& m) {
			// The first unknown field is 1. A nonzero value there asks for something this library
			// cannot do, so the call refuses rather than ignoring it.
			LaterOptions later{TOLVEX_OPTIONS_INIT, 1};
			later.known.size = static_cast<uint32_t>(sizeof later);
			return tolvex_zoom_palette_with(
				m.At(0), 2, 2, 2, m.At(1024), 0, 2.0f, m.At(4096), 3, 3, 12, &later.known);
		}},
	{"OptionsOfALaterHeaderAtTheirDefaultsStillCheckTheRest", TOLVEX_ERROR_STRIDE_TOO_SMALL,
		[](const Untouchable& m) {
			LaterOptions later{TOLVEX_OPTIONS_INIT, 0};
			later.known.size = static_cast<uint32_t>(sizeof later);
			later.known.edges = TOLVEX_EDGES_EXTEND;
			// Both unknown fields are 0, so the longer block is accepted. The stride of 7 for two
			// 4-byte pixels proves it: the answer is about the stride and not about the options.
			return tolvex_zoom_with(m.At(0), 2, 2, 7, 2.0f, m.At(64), 3, 3, 12, &later.known);
		}},
	// Two pixels zoomed by 2: bounds (0, 0, 2, 2), three pixels a side, not four.
	{"ZoomIntoAnotherSize", TOLVEX_ERROR_SIZE_MISMATCH,
		[](const Untouchable& m) {
			return tolvex_zoom(m.At(0), 2, 2, 8, 2.0f, m.At(64), 4, 4, 16);
		}},
	{"ZoomPaletteIntoAnotherSize", TOLVEX_ERROR_SIZE_MISMATCH,
		[](const Untouchable& m) {
			// The width of 3 is right and the height of 2 is not, so the two are checked
			// separately.
			return tolvex_zoom_palette(m.At(0), 2, 2, 2, m.At(1024), 0, 2.0f, m.At(4096), 3, 2, 12);
		}},
};

// The names become part of the test names, so they have to be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Statuses, CApiErrors, testing::ValuesIn(kErrorCases),
	[](const testing::TestParamInfo<ErrorCase>& tested) { return std::string(tested.param.name); });

// Rows at a larger stride are read and written where they are: each row of both images here
// ends at the last byte before a page that cannot be touched, so a read or write past any
// row's end stops the program. Whole-ratio and fractional reductions, enlargements and a
// palette source, on the vector engine's widest target.
class FencedRows {
  public:
	// The stride is the row rounded up to whole pages plus one page for the fence. With 4096-byte
	// pages a row of 244 bytes gets 4096 + 4096 = 8192. It is computed from the parameter rowBytes
	// because fRowBytes is initialised later, in declaration order.
	FencedRows(uint32_t rows, size_t rowBytes)
		: fPage(static_cast<size_t>(sysconf(_SC_PAGESIZE))),
		  fStride((rowBytes + fPage - 1) / fPage * fPage + fPage), fRows(rows), fRowBytes(rowBytes)
	{
		fLength = fStride * rows;
		fBytes = static_cast<uint8_t*>(
			mmap(nullptr, fLength, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
		// Closes the last page of each stride. mprotect needs a page-aligned address, which holds
		// because the mapping starts on a page and the stride is a whole number of pages.
		for (uint32_t y = 0; y < rows; y++)
			mprotect(fBytes + size_t{y} * fStride + fStride - fPage, fPage, PROT_NONE);
	}
	~FencedRows() { munmap(fBytes, fLength); }
	FencedRows(const FencedRows&) = delete;
	FencedRows& operator=(const FencedRows&) = delete;

	size_t Stride() const { return fStride; }
	// The first row's first byte: each row ends where its fence page starts.
	uint8_t* First() const { return fBytes + (fStride - fPage - fRowBytes); }
	// With the same numbers row 0 starts at 4096 - 244 = 3852 and row 1 at 12044, each ending
	// exactly at its fence.
	uint8_t* Row(uint32_t y) const { return First() + size_t{y} * fStride; }
	Bytes Packed() const
	{
		Bytes packed;
		for (uint32_t y = 0; y < fRows; y++)
			packed.insert(packed.end(), Row(y), Row(y) + fRowBytes);
		return packed;
	}

  private:
	// fPage has to be declared before fStride, whose initialiser uses it.
	size_t fPage, fStride, fLength = 0;
	uint32_t fRows;
	size_t fRowBytes;
	uint8_t* fBytes = nullptr;
};

TEST(CApiTest, StridedRowsAreReadAndWrittenInPlaceAndNoFurther)
{
	struct Sizes {
		uint32_t width, height, columns, rows;
		bool palette;
	};
	const Sizes sizes[] = {
		{64, 9, 32, 3, false},   // whole-ratio boxes
		{61, 17, 23, 7, false},  // fractional reduction
		{13, 5, 61, 19, false},  // enlargement
		{61, 17, 23, 7, true},   // palette reduction
		{13, 5, 61, 19, true},   // palette enlargement
	};
	uint8_t palette[256 * 4];
	// All four bytes of the entries vary, so a swapped channel or a wrong entry changes the
	// result.
	for (int i = 0; i < 256 * 4; i++)
		palette[i] = static_cast<uint8_t>(i * 7 + 3);
	for (const Sizes& z : sizes) {
		const size_t perPixel = z.palette ? 1 : 4;
		const FencedRows source(z.height, z.width * perPixel);
		for (uint32_t y = 0; y < z.height; y++)
			for (size_t i = 0; i < z.width * perPixel; i++)
				source.Row(y)[i] = static_cast<uint8_t>(y * 31 + i * 11);
		// Taken before scaling, so the second call works on the same pixels without the gaps
		// between rows. Its packed result is what the fenced one is compared with.
		const Bytes packedSource = source.Packed();
		const FencedRows destination(z.rows, size_t{z.columns} * 4);
		Bytes packed(size_t{z.columns} * z.rows * 4);
		if (z.palette) {
			ASSERT_EQ(tolvex_resize_palette(source.First(), z.width, z.height, source.Stride(),
						  palette, 5, destination.First(), z.columns, z.rows, destination.Stride()),
				TOLVEX_OK);
			ASSERT_EQ(tolvex_resize_palette(packedSource.data(), z.width, z.height, z.width,
						  palette, 5, packed.data(), z.columns, z.rows, size_t{z.columns} * 4),
				TOLVEX_OK);
		} else {
			ASSERT_EQ(tolvex_resize(source.First(), z.width, z.height, source.Stride(),
						  destination.First(), z.columns, z.rows, destination.Stride()),
				TOLVEX_OK);
			ASSERT_EQ(tolvex_resize(packedSource.data(), z.width, z.height, size_t{z.width} * 4,
						  packed.data(), z.columns, z.rows, size_t{z.columns} * 4),
				TOLVEX_OK);
		}
		// EXPECT lets the remaining sizes run after a difference, and the message names the size
		// concerned.
		EXPECT_EQ(destination.Packed(), packed)
			<< z.width << "x" << z.height << " to " << z.columns << "x" << z.rows;
	}
}

}  // namespace
