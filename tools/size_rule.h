// How the command turns an input's bounds into the output's, and the parsing of its size options.
#ifndef TOLVEX_SIZE_RULE_H
#define TOLVEX_SIZE_RULE_H

#include <Rect.h>
#include <SupportDefs.h>

#include <optional>
#include <string>
#include <string_view>
#include <variant>

// Scale by the viewer's zoom factor: the bounds the viewer gives its scaled copy.
struct ZoomFactor {
	float factor;
};

// A size in whole pixels, independent of the input's.
struct FixedSize {
	int32 width;
	int32 height;
};

using SizeRule = std::variant<ZoomFactor, FixedSize>;

// (0, 0, (right - left) x factor, (bottom - top) x factor) rounded once to floats for a factor,
// (0, 0, width - 1, height - 1) for a fixed size.
BRect ScaledBounds(const SizeRule& rule, BRect source);

// The largest side --size takes: every whole number up to it is exact as a float.
inline constexpr int32 kLargestSide = 1 << 24;

// Each parser gives its value, or nothing with a one-line reason in `error`.
//  - a zoom factor: a decimal number, positive and finite, rounded once to a float ("1.5");
//  - a size: WIDTHxHEIGHT in whole pixels from 1 to kLargestSide ("640x480");
//  - keypad steps: a string of + and - applied from factor 1.0 in the viewer's way ("++-");
//  - a JPEG quality: a whole number from 1 to 100.
std::optional<float> ParseZoomFactor(std::string_view text, std::string& error);
std::optional<FixedSize> ParseSize(std::string_view text, std::string& error);
std::optional<float> ParseSteps(std::string_view text, std::string& error);
std::optional<int> ParseWholeNumber(
	std::string_view text, int lowest, int highest, std::string& error);

#endif
