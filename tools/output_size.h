// An output's size in whole pixels from its input's: the rules that keep the aspect (inside a
// box, to a width or a height, by a factor), the one that does not, and the rounding they share.
// Plain integers and the standard library only, so every front end sizes images the same way.
#ifndef TOLVEX_OUTPUT_SIZE_H
#define TOLVEX_OUTPUT_SIZE_H

#include <cstdint>
#include <variant>

struct Extent {
	int64_t width = 0;
	int64_t height = 0;
	bool operator==(const Extent&) const = default;
};

// The largest picture of the input's aspect inside a box. A bound of 0 leaves that side free,
// so {W, 0} is "W wide" and {0, H} is "H tall".
struct FitInside {
	int64_t width = 0;
	int64_t height = 0;
};

// Each side times a factor, kept exact as numerator / denominator (0.5 is 5 / 10, 50% 50 / 100).
struct ScaleBy {
	uint64_t numerator = 1;
	uint64_t denominator = 1;
};

// Exactly this size, whatever the input's aspect.
struct ExactSize {
	int64_t width = 0;
	int64_t height = 0;
};

using WholeSizeRule = std::variant<FitInside, ScaleBy, ExactSize>;

// The rounding every rule uses: side x numerator / denominator rounded to the nearest whole
// number, halves up, and never below 1 pixel; exact whenever the three are below 2^31 (as every
// value the command's options give is). A result too large for any image stays far above every
// limit (it is capped at 2^62).
int64_t ScaledSide(int64_t side, uint64_t numerator, uint64_t denominator);

// The output's size for an input of `input` pixels (each side from 1). Inside a box, the side
// that meets the box takes the box's size and the other is scaled by the same ratio and rounded;
// when both meet it, both take it. With `enlarge` false no side comes out larger than the
// input's (an output that would grow keeps the input's size on that side).
Extent OutputExtent(const WholeSizeRule& rule, Extent input, bool enlarge = true);

#endif
