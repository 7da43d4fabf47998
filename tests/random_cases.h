// Seeded random scaling cases, the same on every machine and build, for checks that compare
// engines, vector targets, thread counts and builds byte for byte.
#ifndef TOLVEX_RANDOM_CASES_H
#define TOLVEX_RANDOM_CASES_H

#include <Bitmap.h>
#include <scale_image.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace random_cases {

enum class Operation { Decrease, Increase };

// How the source's bytes are made.
enum class Content {
	Noise,     // independent random bytes
	Smooth,    // gentle gradients, as in photographs
	TwoLevel,  // a checkerboard of v and v + 1: block averages land on or next to .5
	Extremes,  // 0 and 255 only
};

struct ScalingCase {
	uint32_t index;
	Operation operation;
	BRect source;
	BRect destination;
	color_space sourceSpace;
	color_space destinationSpace;
	Content content;
	uint32_t contentSeed;
	uint8_t transparentIndex;  // for palette sources; the palette comes from contentSeed
};

// Case index of the sequence that seed starts; the same (seed, index) always gives the same case.
ScalingCase MakeCase(uint64_t seed, uint32_t index);

// One line that says what the case is, for failure messages and replays.
std::string Describe(const ScalingCase& c);

// The case's bitmaps: the source filled, the destination's block set to kUntouchedByte.
struct CaseBitmaps {
	std::unique_ptr<BBitmap> source;
	std::unique_ptr<BBitmap> destination;
};
inline constexpr uint8_t kUntouchedByte = 0xA5;

// Sets the main screen's palette and transparent index for the case (screen_palette::Reset
// restores them).
void UseCasePalette(const ScalingCase& c);
CaseBitmaps MakeBitmaps(const ScalingCase& c);

// Runs the case's operation through the engine's bitmap functions, with the given edges.
void RunCase(
	const ScalingCase& c, CaseBitmaps& bitmaps, tolvex::Edges edges = tolvex::Edges::kBlank);

// The destination block after the case, every byte (untouched ones too).
std::vector<uint8_t> DestinationBytes(const CaseBitmaps& bitmaps);

// FNV-1a over the bytes, continuing from checksum (start with kFoldStart).
inline constexpr uint64_t kFoldStart = 0xcbf29ce484222325ull;
uint64_t Fold(uint64_t checksum, const uint8_t* bytes, size_t length);

// Runs count cases of seed through the bitmap functions with the given edges (or through run,
// which must give their bytes) with the engine as it is configured, and folds every
// destination block, with its length, into one checksum.
using CaseRunner = void (*)(const ScalingCase& c, CaseBitmaps& bitmaps, tolvex::Edges edges);
uint64_t FoldCases(uint64_t seed, uint32_t count, tolvex::Edges edges = tolvex::Edges::kBlank,
	CaseRunner run = RunCase);

}  // namespace random_cases

#endif
