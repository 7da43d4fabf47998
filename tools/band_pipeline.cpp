// The decoder's thread fills chunks of source rows, the calling thread lends their rows to the
// band scaler (which reads them in place) and has each band made on the engine's thread, and the
// encoder's thread writes the bands; chunks and bands go round between them through small queues,
// so that each stage waits only when the one after it is behind.
#include "band_pipeline.h"

#include <band_scaler.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace {

// The scaler's window is kept under this; bands get fewer rows until it fits.
constexpr uint64_t kWindowBytes = 96u << 20;
constexpr uint32_t kMostBandRows = 32;
// And each band of destination rows under this (an output millions of pixels wide).
constexpr uint64_t kBandBytes = 32u << 20;
// Source rows are decoded into chunks of about this size.
constexpr uint64_t kChunkBytes = 4u << 20;
constexpr uint32_t kMostChunkRows = 64;
constexpr size_t kBands = 3;

// Items passed from one thread to another; Close wakes every waiter for good.
template <typename Item>
class Queue {
  public:
	void Push(Item item)
	{
		{
			const std::lock_guard<std::mutex> hold(fLock);
			if (fClosed)
				return;
			fItems.push_back(std::move(item));
		}
		fChanged.notify_all();
	}

	// The next item, or nothing once the queue is closed.
	std::optional<Item> Pop()
	{
		std::unique_lock<std::mutex> hold(fLock);
		fChanged.wait(hold, [this] { return fClosed || !fItems.empty(); });
		if (fClosed)
			return std::nullopt;
		Item item = std::move(fItems.front());
		fItems.pop_front();
		return item;
	}

	// Closes the queue once what it holds has been taken: the reader sees every item first.
	void Finish()
	{
		{
			const std::lock_guard<std::mutex> hold(fLock);
			fFinishing = true;
		}
		fChanged.notify_all();
	}

	std::optional<Item> PopUntilFinished()
	{
		std::unique_lock<std::mutex> hold(fLock);
		fChanged.wait(hold, [this] { return fClosed || fFinishing || !fItems.empty(); });
		if (fClosed || fItems.empty())
			return std::nullopt;
		Item item = std::move(fItems.front());
		fItems.pop_front();
		return item;
	}

	void Close()
	{
		{
			const std::lock_guard<std::mutex> hold(fLock);
			fClosed = true;
		}
		fChanged.notify_all();
	}

  private:
	std::mutex fLock;
	std::condition_variable fChanged;
	std::deque<Item> fItems;
	bool fClosed = false;
	bool fFinishing = false;
};

// Not zeroed when made: every row is written (decoded, scaled) before it is read, so the pages of
// the chunks that a file never reaches (one that declares a huge picture and ends early) are
// never touched, and the process does not hold them.
struct Rows {
	std::unique_ptr<unsigned char[]> bytes;
	uint32_t count = 0;
};

uint32_t BandRowsFor(const tolvex::SourceFormat& format, const tolvex::ScalePlan& plan)
{
	uint32_t band = kMostBandRows;
	while (band > 1
		   && (tolvex::BandScaler::WindowBytesFor(format, plan, band) > kWindowBytes
			   || uint64_t{band} * plan.size.columns * 4 > kBandBytes))
		band /= 2;
	return band;
}

uint32_t ChunkRowsFor(uint32_t width)
{
	const uint64_t rowBytes = uint64_t{width} * 4;
	return static_cast<uint32_t>(std::clamp<uint64_t>(kChunkBytes / rowBytes, 1, kMostChunkRows));
}

// The chunks lent to the scaler hold its window's rows (which may start inside a chunk), and as
// many again let the decoder fill the rows of the next band while a band is made.
size_t ChunksFor(const tolvex::SourceFormat& format, const tolvex::ScalePlan& plan, uint32_t band,
	uint32_t chunkRows)
{
	const uint64_t windowRows =
		tolvex::BandScaler::WindowBytesFor(format, plan, band) / (uint64_t{format.columns} * 4);
	return 2 * static_cast<size_t>((windowRows + chunkRows - 1) / chunkRows) + 2;
}

tolvex::SourceFormat LentFormat(uint32_t width, uint32_t height)
{
	tolvex::SourceFormat format{width, height};
	format.lent = true;
	return format;
}

// The decoder's and the encoder's threads. Join waits for them to end by themselves; on any
// other way out (an exception, a thread that could not start) the destructor calls `stop`,
// which closes the queues that a stage may be waiting on, and joins them: no thread outlives
// the pipeline, and none is destroyed while it runs.
class StageThreads {
  public:
	explicit StageThreads(std::function<void()> stop) : fStop(std::move(stop)) {}
	~StageThreads()
	{
		if (std::any_of(fThreads.begin(), fThreads.end(),
				[](const std::thread& thread) { return thread.joinable(); }))
			fStop();
		Join();
	}
	StageThreads(const StageThreads&) = delete;
	StageThreads& operator=(const StageThreads&) = delete;

	void Start(std::function<void()> body)
	{
		fThreads.at(fStarted++) = std::thread(std::move(body));
	}

	void Join()
	{
		for (std::thread& thread : fThreads)
			if (thread.joinable())
				thread.join();
	}

  private:
	std::function<void()> fStop;
	std::array<std::thread, 2> fThreads;
	size_t fStarted = 0;
};

}  // namespace

uint64_t PipelineBytes(uint32_t width, uint32_t height, const tolvex::ScalePlan& plan)
{
	const tolvex::SourceFormat format = LentFormat(width, height);
	const uint32_t band = BandRowsFor(format, plan);
	if (tolvex::BandScaler::WindowBytesFor(format, plan, band) == 0)
		return 0;
	// The window's rows are the chunks' own.
	const uint32_t chunkRows = ChunkRowsFor(width);
	return ChunksFor(format, plan, band, chunkRows) * uint64_t{chunkRows} * width * 4
		   + kBands * uint64_t{band} * plan.size.columns * 4;
}

PipelineResult RunBandPipeline(ImageRows& rows, const tolvex::ScalePlan& plan,
	const tolvex::ScaleControl& control, const BandSteps& steps, RowEncoder& encoder,
	EngineThread& engine)
{
	const uint32_t width = rows.Width(), height = rows.Height();
	const size_t rowBytes = size_t{width} * 4;
	const tolvex::SourceFormat format = LentFormat(width, height);
	const uint32_t bandRows = BandRowsFor(format, plan);
	tolvex::BandScaler scaler(format, plan, bandRows, control);
	if (scaler.Status() == tolvex::ScaleResult::kOutOfMemory)
		return {PipelineOutcome::kScaleFailed, "out of memory"};
	if (scaler.Status() != tolvex::ScaleResult::kDone)
		return {PipelineOutcome::kScaleFailed, "the engine refuses this size"};
	const uint32_t chunkRows = ChunkRowsFor(width);
	const size_t bandStride = size_t{scaler.Columns()} * 4;

	Queue<Rows> freeChunks, fullChunks, freeBands, fullBands;
	const size_t chunks = ChunksFor(format, plan, bandRows, chunkRows);
	try {
		for (size_t i = 0; i < chunks; i++)
			freeChunks.Push(
				{std::make_unique_for_overwrite<unsigned char[]>(chunkRows * rowBytes), 0});
		for (size_t i = 0; i < kBands; i++)
			freeBands.Push(
				{std::make_unique_for_overwrite<unsigned char[]>(bandRows * bandStride), 0});
	} catch (const std::bad_alloc&) {
		return {PipelineOutcome::kScaleFailed, "out of memory for the bands of rows"};
	}

	// Set by the first stage that fails; the others then stop.
	std::mutex resultLock;
	PipelineResult result;
	const auto fail = [&](PipelineOutcome outcome, const std::string& reason) {
		{
			const std::lock_guard<std::mutex> hold(resultLock);
			if (result.outcome == PipelineOutcome::kDone)
				result = {outcome, reason};
		}
		freeChunks.Close();
		fullChunks.Close();
		freeBands.Close();
		fullBands.Close();
	};
	// Read by each stage before its next chunk or band.
	const auto cancelled = [&] {
		if (control.cancel == nullptr || !control.cancel->load())
			return false;
		fail(PipelineOutcome::kCancelled, "cancelled");
		return true;
	};
	// A stage that throws (out of memory, a thread that cannot start) fails as `outcome`, so
	// that the other stages stop and are joined.
	const auto guarded = [&](PipelineOutcome outcome, const auto& body) {
		try {
			body();
		} catch (const std::bad_alloc&) {
			fail(outcome, "out of memory");
		} catch (const std::exception& error) {
			fail(outcome, error.what());
		} catch (...) {
			// A library's own kind of exception: it must not end the thread, and the process.
			fail(outcome, "failed for a reason the program does not know");
		}
	};

	const auto decode = [&] {
		for (uint32_t next = 0; next < height;) {
			if (cancelled())
				return;
			std::optional<Rows> chunk = freeChunks.Pop();
			if (!chunk)
				return;
			chunk->count = std::min(chunkRows, height - next);
			if (!rows.Read(chunk->bytes.get(), rowBytes, chunk->count)) {
				fail(PipelineOutcome::kInputFailed, rows.Header().reason);
				return;
			}
			next += chunk->count;
			if (steps.source)
				steps.source(chunk->bytes.get(), size_t{chunk->count} * width);
			fullChunks.Push(std::move(*chunk));
		}
		if (cancelled())
			return;
		if (!rows.Finish())
			fail(PipelineOutcome::kInputFailed, rows.Header().reason);
		fullChunks.Finish();
	};
	const auto write = [&] {
		std::string error;
		while (std::optional<Rows> band = fullBands.PopUntilFinished()) {
			if (cancelled())
				return;
			if (!encoder.WriteRows(band->bytes.get(), bandStride, band->count, error)) {
				fail(PipelineOutcome::kOutputFailed, error);
				return;
			}
			freeBands.Push(std::move(*band));
		}
	};
	// Declared after everything the stages use, so that it joins them before any of it goes.
	StageThreads stages([&] { fail(PipelineOutcome::kOutputFailed, "stopped"); });
	// A stage that cannot start fails the file, not its output: the encoder has written nothing.
	guarded(PipelineOutcome::kScaleFailed, [&] {
		try {
			stages.Start([&] { guarded(PipelineOutcome::kInputFailed, decode); });
			stages.Start([&] { guarded(PipelineOutcome::kOutputFailed, write); });
		} catch (const std::system_error& error) {
			fail(PipelineOutcome::kScaleFailed,
				std::string("cannot start a thread: ") + error.what());
		}
	});

	// The scaler's side, on this thread: chunks in, bands out, then the chunks that no band
	// needed, read all the same. Chunks whose rows are lent to the scaler are held, oldest
	// first, each with its first row (used counts the rows lent of the newest), and go back
	// to the decoder once the scaler reads none of their rows any more.
	std::deque<std::pair<Rows, uint32_t>> held;
	uint32_t used = 0;
	const auto release = [&] {
		while (!held.empty() && (held.size() > 1 || used == held.front().first.count)
			   && held.front().second + held.front().first.count <= scaler.FirstRowKept()) {
			freeChunks.Push(std::move(held.front().first));
			held.pop_front();
		}
	};
	guarded(PipelineOutcome::kOutputFailed, [&] {
		while (scaler.RowsTaken() < scaler.Rows()) {
			while (scaler.RowsGiven() < scaler.SourceRowsNeeded()) {
				if (held.empty() || used == held.back().first.count) {
					std::optional<Rows> chunk = fullChunks.PopUntilFinished();
					if (!chunk)
						return;
					held.emplace_back(std::move(*chunk), scaler.RowsGiven());
					used = 0;
				}
				Rows& chunk = held.back().first;
				const uint32_t lent = scaler.LendRows(
					chunk.bytes.get() + used * rowBytes, rowBytes, chunk.count - used);
				if (lent == 0) {
					fail(PipelineOutcome::kOutputFailed, "the engine took no more rows");
					return;
				}
				used += lent;
				release();
			}
			if (cancelled())
				return;
			std::optional<Rows> band = freeBands.Pop();
			if (!band)
				return;
			tolvex::ScaleResult scaled = tolvex::ScaleResult::kRefused;
			engine.Run(
				[&] { scaled = scaler.TakeRows(band->bytes.get(), bandStride, band->count); });
			if (scaled == tolvex::ScaleResult::kCancelled) {
				fail(PipelineOutcome::kCancelled, "cancelled");
				return;
			}
			if (scaled == tolvex::ScaleResult::kOutOfMemory) {
				fail(PipelineOutcome::kScaleFailed, "out of memory");
				return;
			}
			if (scaled != tolvex::ScaleResult::kDone) {
				fail(PipelineOutcome::kScaleFailed, "the engine refused a band");
				return;
			}
			const size_t pixels = size_t{band->count} * scaler.Columns();
			if (steps.band)
				steps.band(band->bytes.get(), pixels);
			if (steps.check && !steps.check(band->bytes.get(), pixels)) {
				fail(PipelineOutcome::kStopped, "");
				return;
			}
			fullBands.Push(std::move(*band));
			release();
		}
	});
	fullBands.Finish();
	// Rows past the last one a band reads still have to be decoded: the file may be cut there.
	guarded(PipelineOutcome::kOutputFailed, [&] {
		for (auto& [chunk, first] : held)
			freeChunks.Push(std::move(chunk));
		held.clear();
		while (std::optional<Rows> rest = fullChunks.PopUntilFinished())
			freeChunks.Push(std::move(*rest));
	});
	stages.Join();

	if (result.outcome == PipelineOutcome::kDone && scaler.RowsTaken() < scaler.Rows())
		result = {PipelineOutcome::kInputFailed, "truncated"};
	// A cancel after the last band still leaves the encoder unfinished.
	if (result.outcome == PipelineOutcome::kDone && !cancelled()) {
		std::string error;
		if (!encoder.Finish(error))
			result = {PipelineOutcome::kOutputFailed, error};
	}
	return result;
}
