// Scales one image file into another: decode, size, scale with the engine, encode, write.
#ifndef TOLVEX_RESIZE_FILE_H
#define TOLVEX_RESIZE_FILE_H

#include "engine_thread.h"
#include "image_encoder.h"
#include "memory_budget.h"
#include "size_rule.h"

#include <filesystem>
#include <string>

struct ResizeSettings {
	OutputSizing size;
	EncodeOptions encode;
	// False: an existing output is left as it is and counts as done.
	bool replace = true;
};

// Scales `input` into `output`, whose format its extension names. Files may be read and
// written on many threads at once; the scaling itself goes to `engine`, and the memory the
// file needs while it is decoded, scaled and encoded is held from `budget`. Returns an empty
// string on success, or one line naming the file at fault and why ("photo.png: not an image
// ..."); on failure no file is left at `output` that was not there before.
std::string ResizeFile(const std::filesystem::path& input, const std::filesystem::path& output,
	const ResizeSettings& settings, EngineThread& engine, MemoryBudget& budget);

#endif
