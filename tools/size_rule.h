// How the command turns an input's bounds into the output's, and the parsing of its size options.
#ifndef TOLVEX_SIZE_RULE_H
#define TOLVEX_SIZE_RULE_H

#include "output_size.h"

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

using SizeRule = std::variant<ZoomFactor, FitInside, ScaleBy, ExactSize>;

struct OutputSizing {
	SizeRule rule = ZoomFactor{1.0f};
	// False: no side is made larger than the input's (a zoom factor above 1 counts as 1).
	bool enlarge = true;
};

// (0, 0, (right - left) x factor, (bottom - top) x factor) rounded once to floats for a zoom
// factor, as the viewer sizes its copy; (0, 0, width - 1, height - 1) of OutputExtent for the
// rules in whole pixels, from the source's whole pixels.
BRect ScaledBounds(const OutputSizing& sizing, BRect source);

// The largest side the size options take: every whole number up to it is exact as a float.
inline constexpr int32 kLargestSide = 1 << 24;

// Each parser gives its value, or nothing with a one-line reason in `error`.
//  - a zoom factor: a decimal number, positive and finite, rounded once to a float ("1.5");
//  - an exact size: WIDTHxHEIGHT in whole pixels from 1 to kLargestSide ("640x480");
//  - a box: WIDTHxHEIGHT, one number for a square ("800"), or one side free ("800x", "x600");
//  - one side: a whole number of pixels from 1 to kLargestSide ("640");
//  - a scale: a plain decimal or a percentage, positive, with up to 9 decimal places ("0.5",
//    "50%"), kept exact;
//  - keypad steps: a string of + and - applied from factor 1.0 in the viewer's way ("++-");
//  - a whole number from `lowest` to `highest`.
std::optional<float> ParseZoomFactor(std::string_view text, std::string& error);
std::optional<ExactSize> ParseSize(std::string_view text, std::string& error);
std::optional<FitInside> ParseBox(std::string_view text, std::string& error);
std::optional<int64_t> ParseSide(std::string_view text, std::string& error);
std::optional<ScaleBy> ParseScale(std::string_view text, std::string& error);
std::optional<float> ParseSteps(std::string_view text, std::string& error);
std::optional<int> ParseWholeNumber(
	std::string_view text, int lowest, int highest, std::string& error);

#endif
