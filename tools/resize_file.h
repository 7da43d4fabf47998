// Scales one image file into another: decode, size, scale with the engine, encode, write.
#ifndef TOLVEX_RESIZE_FILE_H
#define TOLVEX_RESIZE_FILE_H

#include "engine_thread.h"
#include "flatten_alpha.h"
#include "image_encoder.h"
#include "memory_budget.h"
#include "output_limits.h"
#include "size_rule.h"

#include <ImageRows.h>
#include <scale_image.h>

#include <cstdint>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

struct ResizeSettings {
	OutputSizing size;
	EncodeOptions encode;
	// False: an existing output is left as it is and counts as done.
	bool replace = true;
	// True: everything up to the decoding is checked, and nothing is decoded or written.
	bool dryRun = false;
	// Past the image's last column or row: its nearest pixel (an opaque photo stays opaque), or
	// the engine's blank pixel, which gives exactly what the viewer shows.
	tolvex::Edges edges = tolvex::Edges::kExtend;
	// Photos are turned upright by their EXIF orientation before they are sized and scaled,
	// and written with orientation 1; false keeps the stored pixels and the stored tag.
	bool rotate = true;
	// True: the output carries no colour profile, EXIF or XMP.
	bool strip = false;
	// What alpha is composed onto for a format without alpha.
	Background background;
	// Inputs of more pixels are refused before they are decoded.
	uint64_t maxPixels = kDefaultRowPixelLimit;
	// The most memory one file may hold at once: what has to be held whole (a file that is not
	// decoded row by row, one turned upright, the scaled rows of one read from a pipe) and the
	// rows in flight.
	uint64_t maxMemory = MemoryBudget::ForThisMachine();
	// Set from any thread to stop the file: between its steps (decoded, scaled, encoded), and
	// inside the scaling and a streamed file's rows within about a band of rows. It fails as
	// "cancelled" and leaves no output. Null: never cancelled.
	const std::atomic<bool>* cancel = nullptr;
};

// One input and where it goes. "-" (kStandardStream) is standard input as the input and
// standard output as the output.
struct FileJob {
	std::filesystem::path input;
	std::filesystem::path output;
	ImageFormat format;
};

// What became of a job: the sizes when they were known, and the error when it failed.
struct ResizeOutcome {
	enum class Result { Written, Kept, Planned, Failed };
	Result result = Result::Failed;
	PixelSize input{0, 0}, output{0, 0};
	// One line naming the file at fault and why ("photo.png: not an image ..."), when failed.
	std::string error;
	// Lines named the same way for what was written but not as the input had it ("photo.jpg:
	// warning: its CMYK colour profile is left out ...").
	std::vector<std::string> warnings;
};

// Scales the job's input into its output: a file that its decoder gives row by row (PNG, JPEG)
// goes through in bands of rows, from the decoder through the engine to the encoder and a
// temporary file (or standard output), so that any size takes a bounded amount of memory; a
// pipe on standard input is decoded as it arrives. The others and photos turned upright are
// held whole. Files may be read and written on many threads at once; the scaling itself goes to
// `engine`, and the memory the file needs while it is decoded, scaled and encoded is held from
// `budget`. On failure no file is left at the output that was not there before; what went into
// a stream output (standard output, a pipe) before a failure stays there, and the failure is
// reported all the same.
ResizeOutcome ResizeFile(
	const FileJob& job, const ResizeSettings& settings, EngineThread& engine, MemoryBudget& budget);

#endif
