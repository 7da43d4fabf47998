// Scales one image file into another: decode, size, scale with the engine, encode, write.
#ifndef TOLVEX_RESIZE_FILE_H
#define TOLVEX_RESIZE_FILE_H

#include "image_encoder.h"
#include "size_rule.h"

#include <filesystem>
#include <mutex>
#include <string>

struct ResizeSettings {
	SizeRule size;
	int quality = 90;  // JPEG only
};

// Scales `input` into `output`, whose format its extension names. Files are read and written
// in parallel, but the engine is entered from one thread at a time (it spreads its own work
// over the cores): every caller holds `engineLock` around the scaling. Returns an empty string on
// success, or one line naming the file at fault and why ("photo.png: not an image ..."); on
// failure no file is left at `output` that was not there before.
std::string ResizeFile(const std::filesystem::path& input, const std::filesystem::path& output,
	const ResizeSettings& settings, std::mutex& engineLock);

#endif
