// One image from its decoder through the engine's band scaler into an encoder, in bands of
// rows, with decoding, scaling and encoding overlapping on three threads: the memory held is a
// few chunks of source rows, the scaler's window and a few destination bands, whatever the
// image's size.
#ifndef TOLVEX_BAND_PIPELINE_H
#define TOLVEX_BAND_PIPELINE_H

#include "engine_thread.h"
#include "row_encoder.h"

#include <ImageRows.h>
#include <scale_image.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

enum class PipelineOutcome {
	kDone,          // every row decoded, scaled and encoded, and the encoder finished
	kStopped,       // stopped by the check of a band (see below)
	kCancelled,     // the control's cancel flag was seen: nothing more is read or written
	kInputFailed,   // the decoder failed: the reason is the file's
	kOutputFailed,  // the encoder or its sink failed
	kScaleFailed,   // the engine refused the plan or a band, or the memory or threads of the
					// engine or the pipeline could not be had: the reason is the file's
};

struct PipelineResult {
	PipelineOutcome outcome = PipelineOutcome::kDone;
	std::string reason;
};

// The memory that a pipeline of this source and plan holds at once (0 when the engine would
// refuse the plan); the encoder's own comes on top.
uint64_t PipelineBytes(uint32_t width, uint32_t height, const tolvex::ScalePlan& plan);

// What is done to the pixels on the way, each on `count` packed pixels; any may be empty.
struct BandSteps {
	// On each chunk of decoded rows, before it is scaled (on the decoder's thread).
	std::function<void(unsigned char* pixels, size_t count)> source;
	// On each scaled band, before it is checked and encoded.
	std::function<void(unsigned char* pixels, size_t count)> band;
	// False stops the pipeline with kStopped before the band reaches the encoder: for an encoder
	// started on a guess (no alpha, grey) that a band shows wrong.
	std::function<bool(const unsigned char* pixels, size_t count)> check;
};

// Scales every row of `rows` by `plan` (whose source is rows' width and height) under `control`
// into `encoder`, running each band's scaling on `engine`'s thread; every source row is
// decoded, so that a file cut after the rows the scaling needs is still found out. The cancel
// flag is read by each stage between its chunks and bands, so that a cancel stops the decoder
// and the encoder within about a band, and the encoder is then not finished. Every thread the
// pipeline starts has ended when it returns, whichever way it ends; an exception in a stage
// (out of memory, say) ends it as that stage's failure.
PipelineResult RunBandPipeline(ImageRows& rows, const tolvex::ScalePlan& plan,
	const tolvex::ScaleControl& control, const BandSteps& steps, RowEncoder& encoder,
	EngineThread& engine);

#endif
