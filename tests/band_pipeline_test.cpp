// The band pipeline's ways of ending: all the way through (the bytes of the whole-image call), a
// cancel seen before the first band, in the middle and after the last band, a decoder and an
// encoder that fail, and stages that throw. Each must come back with every thread joined, the
// encoder unfinished unless every row went through, and nothing more read or written than the
// band or chunk in progress once the cancel was seen.
#include <gtest/gtest.h>

#include "band_pipeline.h"
#include "temp_files.h"

#include <ImageRows.h>
#include <scale_image.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Rows are handed to the encoder in bands of this many, and decoded in chunks of this many
// for images as narrow as these.
constexpr uint32_t kBandRows = 32;
constexpr uint32_t kChunkRows = 64;

// Opaque blue, green, red, alpha pixels that differ from row to row and column to column.
std::vector<unsigned char> Pattern(uint32_t width, uint32_t height)
{
	std::vector<unsigned char> pixels(size_t{width} * height * 4);
	for (uint32_t y = 0; y < height; y++)
		for (uint32_t x = 0; x < width; x++) {
			unsigned char* pixel = &pixels[(size_t{y} * width + x) * 4];
			pixel[0] = static_cast<unsigned char>(x * 7 + y);
			pixel[1] = static_cast<unsigned char>(x * 3 + y * 5);
			pixel[2] = static_cast<unsigned char>(x ^ y);
			pixel[3] = 255;
		}
	return pixels;
}

// The pattern as an uncompressed PNG, cut to `keep` bytes when that is not 0.
void WritePng(const std::filesystem::path& path, uint32_t width, uint32_t height, size_t keep = 0)
{
	std::vector<unsigned char> bytes;
	const ByteSink sink = [&bytes](std::span<const unsigned char> more, std::string&) {
		bytes.insert(bytes.end(), more.begin(), more.end());
		return true;
	};
	EncodeOptions options;
	options.pngLevel = 0;
	std::string error;
	const std::unique_ptr<RowEncoder> encoder =
		RowEncoder::Start(ImageFormat::Png, width, height, false, options, sink, error);
	ASSERT_TRUE(encoder) << error;
	const std::vector<unsigned char> pixels = Pattern(width, height);
	ASSERT_TRUE(encoder->WriteRows(pixels.data(), size_t{width} * 4, height, error)) << error;
	ASSERT_TRUE(encoder->Finish(error)) << error;
	if (keep > 0)
		bytes.resize(keep);
	std::ofstream(path, std::ios::binary)
		.write(reinterpret_cast<const char*>(bytes.data()),
			static_cast<std::streamsize>(bytes.size()));
}

// Keeps what it is given, and does what the case asks at its n-th band (counted from 1).
class RecordingEncoder : public RowEncoder {
  public:
	uint32_t columns = 0;
	std::function<bool(int band, std::string& error)> onBand;
	std::vector<unsigned char> pixels;
	uint32_t rows = 0;
	int bands = 0;
	bool finished = false;

	bool WriteRows(
		const unsigned char* first, size_t stride, uint32_t count, std::string& error) override
	{
		bands++;
		for (uint32_t y = 0; y < count; y++)
			pixels.insert(pixels.end(), first + y * stride, first + y * stride + columns * 4);
		rows += count;
		return !onBand || onBand(bands, error);
	}

	bool Finish(std::string&) override
	{
		finished = true;
		return true;
	}
};

struct PipelineRun {
	PipelineResult result;
	RecordingEncoder encoder;
	uint32_t sourceRows = 0;  // rows decoded and handed to the source step
	tolvex::ScalePlan plan;
};

// What a case does to the pipeline, given its cancel flag; each may be left empty.
struct Meddling {
	bool cancelFirst = false;
	std::function<void(uint32_t rowsDecoded, std::atomic<bool>& cancel)> source = {};
	std::function<void(int band, std::atomic<bool>& cancel)> band = {};
	std::function<bool(int band, uint32_t rows, std::atomic<bool>& cancel, std::string& error)>
		encoder = {};
};

class BandPipeline : public testing::Test {
  protected:
	// The file of width x height through the pipeline to columns x rows.
	std::unique_ptr<PipelineRun> RunOn(const std::filesystem::path& file, uint32_t columns,
		uint32_t rows, const Meddling& meddling)
	{
		auto run = std::make_unique<PipelineRun>();
		ImageHeader header;
		const std::unique_ptr<ImageRows> input = ImageRows::Open(file.c_str(), {}, header);
		EXPECT_TRUE(input) << header.reason;
		if (!input)
			return run;
		run->plan = tolvex::PlanWholeSizes(input->Width(), input->Height(), columns, rows);
		std::atomic<bool> cancel{meddling.cancelFirst};
		BandSteps steps;
		steps.source = [&](unsigned char*, size_t count) {
			run->sourceRows += static_cast<uint32_t>(count / input->Width());
			if (meddling.source)
				meddling.source(run->sourceRows, cancel);
		};
		int bands = 0;
		if (meddling.band)
			steps.band = [&](unsigned char*, size_t) { meddling.band(++bands, cancel); };
		run->encoder.columns = columns;
		if (meddling.encoder)
			run->encoder.onBand = [&](int band, std::string& error) {
				return meddling.encoder(band, run->encoder.rows, cancel, error);
			};
		run->result = RunBandPipeline(
			*input, run->plan, {tolvex::Edges::kExtend, &cancel}, steps, run->encoder, fEngine);
		return run;
	}

	temp_files::TempDir fDir;
	EngineThread fEngine;
};

// The whole-image call's bytes for the pattern.
std::vector<unsigned char> WholeImage(
	uint32_t width, uint32_t height, const tolvex::ScalePlan& plan)
{
	const std::vector<unsigned char> source = Pattern(width, height);
	std::vector<unsigned char> destination(size_t{plan.size.columns} * plan.size.rows * 4);
	tolvex::SourcePlane from;
	from.first = source.data();
	from.columns = width;
	from.rows = height;
	from.stride = size_t{width} * 4;
	const tolvex::DestinationPlane into{
		destination.data(), plan.size.columns, plan.size.rows, size_t{plan.size.columns} * 4};
	EXPECT_EQ(tolvex::ScaleImage(from, into, plan, {tolvex::Edges::kExtend, nullptr}),
		tolvex::ScaleResult::kDone);
	return destination;
}

TEST_F(BandPipeline, UncancelledRunGivesTheWholeImagesBytes)
{
	WritePng(fDir.Path() / "tall.png", 16, 40);
	const auto run = RunOn(fDir.Path() / "tall.png", 16, 320, {});
	EXPECT_EQ(run->result.outcome, PipelineOutcome::kDone) << run->result.reason;
	EXPECT_TRUE(run->encoder.finished);
	EXPECT_EQ(run->encoder.rows, 320u);
	EXPECT_EQ(run->encoder.pixels, WholeImage(16, 40, run->plan));
}

// A cancel stops each stage at its next chunk or band: nothing after it is encoded, the
// encoder is never finished, and the decoder stops too.
TEST_F(BandPipeline, CancelStopsEveryStageWhereverItIsSeen)
{
	WritePng(fDir.Path() / "small.png", 16, 40);   // enlarged: 10 bands of 32 rows
	WritePng(fDir.Path() / "long.png", 16, 4096);  // 64 chunks, all in the one band of 4 rows
	struct Case {
		const char* name;
		const char* file;
		uint32_t columns, rows;
		Meddling meddling;
		uint32_t mostRowsEncoded;
		uint32_t mostRowsDecoded;
	};
	const Case cases[] = {
		{"before the first band", "small.png", 16, 320, {.cancelFirst = true}, 0, 0},
		{"by the decoder's first chunk, of a band that needs every row", "long.png", 4, 4,
			{.source = [](uint32_t, std::atomic<bool>& cancel) { cancel = true; }}, 0, kChunkRows},
		{"as the third band is scaled", "small.png", 16, 320,
			{.band =
					[](int band, std::atomic<bool>& cancel) {
						if (band == 3)
							cancel = true;
					}},
			2 * kBandRows, 40},
		{"as the encoder takes the second band", "small.png", 16, 320,
			{.encoder =
					[](int band, uint32_t, std::atomic<bool>& cancel, std::string&) {
						// A slow first band lets the scaler queue the next ones, which a
						// writer that missed the cancel would then write.
						if (band == 1)
							std::this_thread::sleep_for(std::chrono::milliseconds(20));
						if (band == 2)
							cancel = true;
						return true;
					}},
			2 * kBandRows, 40},
		{"as the encoder takes the last band", "small.png", 16, 320,
			{.encoder =
					[](int, uint32_t rows, std::atomic<bool>& cancel, std::string&) {
						if (rows == 320)
							cancel = true;
						return true;
					}},
			320, 40},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		const auto run = RunOn(fDir.Path() / c.file, c.columns, c.rows, c.meddling);
		EXPECT_EQ(run->result.outcome, PipelineOutcome::kCancelled) << run->result.reason;
		EXPECT_FALSE(run->encoder.finished);
		EXPECT_LE(run->encoder.rows, c.mostRowsEncoded);
		EXPECT_LE(run->sourceRows, c.mostRowsDecoded);
	}
	// What was encoded before the cancel is the start of the whole image, unchanged.
	const auto run = RunOn(fDir.Path() / "small.png", 16, 320, cases[3].meddling);
	const std::vector<unsigned char> whole = WholeImage(16, 40, run->plan);
	EXPECT_EQ(run->encoder.rows, 2 * kBandRows);
	EXPECT_TRUE(std::equal(run->encoder.pixels.begin(), run->encoder.pixels.end(), whole.begin()));
}

// A stage that fails or throws ends the pipeline as its failure, the others stop and are
// joined, and the encoder is not finished.
TEST_F(BandPipeline, FailingOrThrowingStageEndsThePipeline)
{
	WritePng(fDir.Path() / "small.png", 16, 40);
	// Cut in the middle of the pixel data: about half of the rows can be decoded.
	WritePng(fDir.Path() / "cut.png", 16, 4096, 100000);
	struct Case {
		const char* name;
		const char* file;
		Meddling meddling;
		PipelineOutcome outcome;
		std::string reason;  // empty: any
	};
	const Case cases[] = {
		{"a cut file", "cut.png", {}, PipelineOutcome::kInputFailed, ""},
		{"an encoder that fails", "small.png",
			{.encoder =
					[](int band, uint32_t, std::atomic<bool>&, std::string& error) {
						error = "disk full";
						return band < 2;
					}},
			PipelineOutcome::kOutputFailed, "disk full"},
		{"an encoder that throws", "small.png",
			{.encoder = [](int band, uint32_t, std::atomic<bool>&, std::string&) -> bool {
				if (band == 2)
					throw std::runtime_error("the encoder's library gave up");
				return true;
			}},
			PipelineOutcome::kOutputFailed, "the encoder's library gave up"},
		{"an encoder out of memory", "small.png",
			{.encoder = [](int, uint32_t, std::atomic<bool>&, std::string&) -> bool {
				throw std::bad_alloc();
			}},
			PipelineOutcome::kOutputFailed, "out of memory"},
		{"a source step that throws, on the decoder's thread", "small.png",
			{.source =
					[](uint32_t, std::atomic<bool>&) {
						throw std::runtime_error("cannot convert the rows");
					}},
			PipelineOutcome::kInputFailed, "cannot convert the rows"},
		{"a source step that throws what is no std::exception", "small.png",
			{.source = [](uint32_t, std::atomic<bool>&) { throw 42; }},
			PipelineOutcome::kInputFailed, ""},
		{"a band step that throws, on the scaler's thread", "small.png",
			{.band =
					[](int band, std::atomic<bool>&) {
						if (band == 4)
							throw std::runtime_error("cannot flatten the band");
					}},
			PipelineOutcome::kOutputFailed, "cannot flatten the band"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		const auto run = RunOn(fDir.Path() / c.file, 16, 320, c.meddling);
		EXPECT_EQ(run->result.outcome, c.outcome);
		if (!c.reason.empty()) {
			EXPECT_EQ(run->result.reason, c.reason);
		}
		EXPECT_FALSE(run->encoder.finished);
		EXPECT_LT(run->encoder.rows, 320u);
	}
}

// Work that throws on the engine's thread is thrown to the thread that asked for it, and the
// engine's thread serves the next call.
TEST(EngineThreadCalls, ExceptionReachesTheCallerAndTheThreadGoesOn)
{
	EngineThread engine;
	EXPECT_THROW(engine.Run([] { throw std::runtime_error("no"); }), std::runtime_error);
	bool ran = false;
	engine.Run([&] { ran = true; });
	EXPECT_TRUE(ran);
}

}  // namespace
