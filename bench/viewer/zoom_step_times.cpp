// Times the viewer's zoom steps on their own, without a window: for the test pattern at a given
// size, each step allocates the copy at the next factor, fills it with the engine and frees the
// copy before it, as the view does; the frame timings of a held key are compared with these.
//
//   zoom_step_times WIDTH HEIGHT COUNT + | -
//
// Prints "step I MS" for each step and the median and the longest, in milliseconds.
#include "sample_pattern.h"
#include "zoom_rule.h"

#include <Bitmap.h>
#include <tolvex_resizer.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// The view's limit for one copy's block.
constexpr double kMaxScaledBytes = 256.0 * 1024 * 1024;

double BlockBytes(BRect bounds)
{
	return std::ceil(static_cast<double>(bounds.right - bounds.left + 1.0f))
		   * std::ceil(static_cast<double>(bounds.bottom - bounds.top + 1.0f)) * 4.0;
}

// The pattern as the viewer decodes it: blue, green, red, alpha 255.
std::unique_ptr<BBitmap> Source(int32 width, int32 height)
{
	const RgbImage image = MakeTestPattern(width, height);
	auto bitmap = std::make_unique<BBitmap>(
		BRect(0, 0, static_cast<float>(width - 1), static_cast<float>(height - 1)), B_RGBA32);
	auto* out = static_cast<uint8*>(bitmap->Bits());
	const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
	for (size_t i = 0; i < pixels; i++) {
		out[i * 4 + 0] = image.rgb[i * 3 + 2];
		out[i * 4 + 1] = image.rgb[i * 3 + 1];
		out[i * 4 + 2] = image.rgb[i * 3 + 0];
		out[i * 4 + 3] = 255;
	}
	return bitmap;
}

}  // namespace

int main(int argc, char** argv)
{
	if (argc != 5 || (std::strcmp(argv[4], "+") != 0 && std::strcmp(argv[4], "-") != 0)) {
		std::fprintf(stderr, "usage: %s WIDTH HEIGHT COUNT + | -\n", argv[0]);
		return 2;
	}
	const int32 width = std::atoi(argv[1]);
	const int32 height = std::atoi(argv[2]);
	const int count = std::atoi(argv[3]);
	if (width < 1 || height < 1 || count < 1) {
		std::fprintf(stderr, "%s: sizes and count must be positive\n", argv[0]);
		return 2;
	}
	const double step = argv[4][0] == '+' ? kZoomInStep : kZoomOutStep;
	const std::unique_ptr<BBitmap> source = Source(width, height);

	float factor = 1.0f;
	auto shown = std::make_unique<BBitmap>(ZoomedBounds(source->Bounds(), factor), B_RGB32);
	ResizeBitmap(source.get(), shown.get());
	std::vector<double> times;
	for (int i = 0; i < count; i++) {
		const float next = ZoomStep(factor, step);
		const BRect bounds = ZoomedBounds(source->Bounds(), next);
		if (!(BlockBytes(bounds) <= kMaxScaledBytes))
			break;  // refused: the view keeps the copy and the factor
		const auto start = std::chrono::steady_clock::now();
		auto scaled = std::make_unique<BBitmap>(bounds, B_RGB32);
		ResizeBitmap(source.get(), scaled.get());
		shown = std::move(scaled);
		const double ms =
			std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
				.count();
		factor = next;
		times.push_back(ms);
		std::printf("step %d %.1f\n", i, ms);
	}
	if (times.empty())
		return 0;
	std::vector<double> sorted = times;
	std::sort(sorted.begin(), sorted.end());
	std::printf("median-step-ms %.1f\n", sorted[sorted.size() / 2]);
	std::printf("longest-step-ms %.1f\n", sorted.back());
	return 0;
}
