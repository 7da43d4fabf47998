// One scaling pass, fully planned: where source and destination rows are, the float extents and
// ratios, and the destination's size. Rows are independent, so a pass can be run one row range
// at a time.
#ifndef TOLVEX_SCALE_JOB_H
#define TOLVEX_SCALE_JOB_H

#include "float_rules.h"
#include "pass_limits.h"
#include "pixel_sources.h"
#include "scale_image.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace tolvex {

// Where source row r starts, by the plane's row rule. Every pass reads its source through this,
// a row at a time, and each row for at most ceil(sw) pixels.
struct SourceRows {
	const uint8_t* first = nullptr;  // the first byte of row firstRow
	size_t stride = 0;               // RowRule::kStride: bytes from one row to the next
	uint32_t firstRow = 0;           // RowRule::kStride: the first row held (a band's window)
	const uint8_t* const* table = nullptr;  // kStride: where rows firstRow on are, when set
	float sw = 0.0f;  // RowRule::kBitmapBlock: rows start trunc(r x sw) pixels in
	uint32_t bytesPerPixel = 4;
	RowRule rule = RowRule::kStride;

	const uint8_t* Row(uint32_t r) const
	{
		if (rule == RowRule::kStride)
			return table != nullptr ? table[r - firstRow] : first + size_t{r - firstRow} * stride;
		// The product is exact in double (two 24-bit significands).
		const auto pixels = static_cast<size_t>(static_cast<double>(r) * Wide(sw));
		return first + pixels * bytesPerPixel;
	}
};

// Where destination row r starts: rows firstRow on, stride bytes apart, 32-bit pixels.
struct DestinationRows {
	uint8_t* first = nullptr;  // the first byte of row firstRow
	size_t stride = 0;
	uint32_t firstRow = 0;

	uint8_t* Row(uint32_t r) const { return first + size_t{r - firstRow} * stride; }
};

// A bitmap's block read as its rows: row r at trunc(r x sw) pixels.
inline SourceRows BitmapRows(const BBitmap* bitmap, float sw, uint32_t bytesPerPixel)
{
	SourceRows rows;
	rows.first = static_cast<const uint8_t*>(bitmap->Bits());
	rows.sw = sw;
	rows.bytesPerPixel = bytesPerPixel;
	rows.rule = RowRule::kBitmapBlock;
	return rows;
}

// A bitmap's block written as size.rows packed rows of size.columns pixels.
inline DestinationRows PackedRows(const BBitmap* bitmap, const PassSize& size)
{
	return {static_cast<uint8_t*>(bitmap->Bits()), size_t{size.columns} * 4, 0};
}

class ColumnCache;

struct ScaleJob {
	SourceRows source;
	const rgb_color* palette = nullptr;  // null for 32-bit sources
	uint8_t transparent = 0;             // the palette's transparent index
	PassExtents extents{};
	PassSize size;
	DestinationRows destination;  // size.columns x size.rows 32-bit pixels
	Edges edges = Edges::kBlank;
	// Where the kernels keep what they work out about the columns between the calls that make
	// one image's bands (column_cache.h); null: worked out for this call alone.
	ColumnCache* columns = nullptr;
};

// Whether samples past the source read its last column or row: asked for, and the source has a
// pixel to read (a source of extent 0 is all blank, whatever the setting).
inline bool ExtendsEdges(const ScaleJob& job)
{
	return job.edges == Edges::kExtend && job.extents.sw > 0.0f && job.extents.sh > 0.0f;
}

// The destination rows of one call handed out in bands, in order, to the threads that ask; a
// band handed out is always finished. Once the cancel flag is seen no band is handed out any
// more, so what is written is always the bands before some boundary.
class RowBands {
  public:
	RowBands(uint32_t begin, uint32_t end, uint32_t height, const std::atomic<bool>* cancel)
		: next_(begin), begin_(begin), end_(end), height_(height > 0 ? height : 1), cancel_(cancel)
	{
	}

	// How many rows the call hands out in all.
	uint32_t Rows() const { return end_ - begin_; }

	// The next band [begin, end), or false when there is none or the call was cancelled.
	bool Next(uint32_t& begin, uint32_t& end);

	// The end of the rows handed out so far: once every band is finished, rows before it are
	// written and rows from it on are not.
	uint32_t HandedOutEnd() const { return std::min(next_.load(std::memory_order_relaxed), end_); }

	// Hands out no more bands, as a cancel does: a thread that could not have its memory
	// leaves the band it took unfinished, so the call has failed.
	void Fail() { failed_.store(true, std::memory_order_relaxed); }
	bool Failed() const { return failed_.load(std::memory_order_relaxed); }

  private:
	std::atomic<uint32_t> next_;
	std::atomic<bool> failed_{false};
	uint32_t begin_, end_, height_;
	const std::atomic<bool>* cancel_;
};

// The plain reference passes, one destination row range [rowBegin, rowEnd) at a time.
void DecreaseRows(const ScaleJob& job, uint32_t rowBegin, uint32_t rowEnd);
void IncreaseRows(const ScaleJob& job, uint32_t rowBegin, uint32_t rowEnd);

// The same passes with a pixel's four channels in vector lanes, for the best instruction set
// that the processor offers; byte for byte the reference's results. Each call sets up what its
// rows share once and then takes bands until none is left.
void DecreaseBandsHwy(const ScaleJob& job, RowBands& bands);
void IncreaseBandsHwy(const ScaleJob& job, RowBands& bands);

// Runs destination rows [rowBegin, rowEnd) of a pass: the reference on the calling thread when
// it is forced, otherwise the vector kernels on as many threads as the rows are worth, in bands,
// reading the cancel flag before each band. written, when not null, is set to the end of the
// rows written: rowEnd, or less when the call was cancelled (rowBegin when it ran out of
// memory). A thread whose memory cannot be had stops the pass instead of ending the process:
// the call then returns kOutOfMemory once every thread that joined has returned.
ScaleResult RunPass(Pass pass, const ScaleJob& job, uint32_t rowBegin, uint32_t rowEnd,
	const std::atomic<bool>* cancel, uint32_t* written = nullptr);

// Passes with less work than this per thread stay on fewer threads: destination pixels, each
// a reduction's counted as the source pixels of its footprint (by default enough that waking a
// thread pays off; tests lower it to split even tiny passes).
void SetPixelsPerThread(uint64_t pixels);

// Destinations of at least this many bytes are written past the caches with streaming stores,
// on the targets that have them (0 restores the default); tests lower it to reach that path on
// small passes.
void SetStreamedBytes(uint64_t bytes);
uint64_t StreamedBytes();

// Bands of this many rows instead of the engine's choice (0 restores it), and a function called
// with the count of rows handed out before each band is asked for: for tests that cancel at
// every band boundary.
using BandWatch = void (*)(uint32_t rowsHandedOut, void* context);
void SetBandRowsForTesting(uint32_t rows, BandWatch watch = nullptr, void* context = nullptr);

// While fails is set, each thread's share of a pass finds its memory gone (std::bad_alloc, as
// a kernel's allocation throws it), except the first `spared` shares of each pass to start:
// for tests of running out of memory on one thread or several.
void SetScratchFailsForTesting(bool fails, uint32_t spared = 0);

}  // namespace tolvex

#endif
