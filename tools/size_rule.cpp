// The command's size rules, built on the viewer's own zoom rules so files match its screen.
#include "size_rule.h"

#include "output_limits.h"

#include <zoom_rule.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace {

// Turns an input's bounds into the output's, and option text into the values that steer this.
// ScaledBounds visits the sizing rule with BoundsOf, which leaves a zoom factor to ZoomedBounds in
// floats and sends the other rules through OutputExtent in whole pixels. The parsers keep no state
// and return a value, or nothing after setting the error. Those for whole numbers share
// ParseDigits, and those for sides then check the range apart, so bad text and a bad range get
// different messages.
BRect WholePixels(Extent extent)
{
	// A BRect's right and bottom name the last pixel, so 640x480 becomes (0, 0, 639, 479).
	return BRect(
		0.0f, 0.0f, static_cast<float>(extent.width - 1), static_cast<float>(extent.height - 1));
}

struct BoundsOf {
	BRect source;
	bool enlarge;

	BRect operator()(const ZoomFactor& zoom) const
	{
		return ZoomedBounds(source, enlarge ? zoom.factor : std::min(zoom.factor, 1.0f));
	}
	// A ZoomFactor prefers the plain overload above, so this one takes the other alternatives of
	// SizeRule; a rule added there lands here and needs an OutputExtent that accepts it.
	template <typename Rule>
	BRect operator()(const Rule& rule) const
	{
		const PixelSize pixels = PixelsOf(source);
		return WholePixels(OutputExtent(rule, {pixels.width, pixels.height}, enlarge));
	}
};

std::string Quoted(std::string_view text)
{
	// Built by appending: GCC 12 warns falsely about "'" + std::string.
	std::string quoted(1, '\'');
	quoted.append(text).push_back('\'');
	return quoted;
}

std::optional<int64> ParseDigits(std::string_view text)
{
	int64 value = 0;
	const char* end = text.data() + text.size();
	const auto [stop, failure] = std::from_chars(text.data(), end, value);
	// from_chars takes a leading minus, so "-0" would pass as 0 without the last test. "64a" stops
	// short of the end, and a number past int64 sets the failure. The empty test comes first
	// because front() needs a character.
	if (text.empty() || failure != std::errc() || stop != end || text.front() == '-')
		return std::nullopt;
	return value;
}

bool IsDigit(char c)
{
	return c >= '0' && c <= '9';
}

bool InSideRange(int64 side)
{
	return side >= 1 && side <= kLargestSide;
}

std::string SideRangeError(std::string_view text)
{
	return Quoted(text) + ": each side must be from 1 to " + std::to_string(kLargestSide)
		   + " pixels";
}

}  // namespace

BRect ScaledBounds(const OutputSizing& sizing, BRect source)
{
	return std::visit(BoundsOf{source, sizing.enlarge}, sizing.rule);
}

std::optional<float> ParseZoomFactor(std::string_view text, std::string& error)
{
	// strtof reads up to a terminating null, which a string_view need not have.
	const std::string copy(text);
	char* end = nullptr;
	errno = 0;
	// strtof rounds the decimal once, to the nearest float.
	const float factor = copy.empty() ? 0.0f : std::strtof(copy.c_str(), &end);
	// strtof skips leading white space, so the end pointer alone would let " 1.5" through.
	const bool whole = !copy.empty() && end == copy.c_str() + copy.size()
					   && copy.find_first_of(" \t\n") == std::string::npos;
	if (!whole) {
		error = Quoted(text) + " is not a number";
		return std::nullopt;
	}
	// This refuses "inf", "nan" and numbers too large for a float, and also those so small that
	// they round to 0.
	if (!std::isfinite(factor) || !(factor > 0.0f)) {
		error = Quoted(text) + " is not a positive factor a float can hold";
		return std::nullopt;
	}
	return factor;
}

std::optional<ExactSize> ParseSize(std::string_view text, std::string& error)
{
	// A second x stays in the height's text, where ParseDigits refuses it, as in 640x480x2.
	const size_t cross = text.find_first_of("xX");
	const auto width =
		cross == std::string_view::npos ? std::nullopt : ParseDigits(text.substr(0, cross));
	const auto height =
		cross == std::string_view::npos ? std::nullopt : ParseDigits(text.substr(cross + 1));
	if (!width || !height) {
		error = Quoted(text) + " is not WIDTHxHEIGHT in whole pixels, such as 640x480";
		// The hint is added where a side is missing, as in 640, x480 or 640x.
		if (cross == std::string_view::npos || cross == 0 || cross + 1 == text.size())
			error += " (--fit, --width and --height keep the aspect)";
		return std::nullopt;
	}
	if (!InSideRange(*width) || !InSideRange(*height)) {
		error = SideRangeError(text);
		return std::nullopt;
	}
	return ExactSize{*width, *height};
}

std::optional<FitInside> ParseBox(std::string_view text, std::string& error)
{
	const size_t cross = text.find_first_of("xX");
	// Without an x, substr takes the whole text, and "800" serves as both sides.
	const std::string_view widthText = text.substr(0, cross);
	const std::string_view heightText =
		cross == std::string_view::npos ? widthText : text.substr(cross + 1);
	// An empty side is free (0); a side given is a whole number.
	const auto side = [](std::string_view digits) {
		return digits.empty() ? std::optional<int64>(0) : ParseDigits(digits);
	};
	const auto width = side(widthText), height = side(heightText);
	// Empty text and a lone "x" leave both sides free, which bounds nothing.
	if (!width || !height || (*width == 0 && *height == 0)) {
		error = Quoted(text)
				+ " is not a box in whole pixels, such as 800x600, 800 (a square), 800x or x600";
		return std::nullopt;
	}
	// The text decides, not the value: "x600" keeps its 0 as a free side, but the typed 0 in
	// "0x600" is out of range.
	if ((!widthText.empty() && !InSideRange(*width))
		|| (!heightText.empty() && !InSideRange(*height))) {
		error = SideRangeError(text);
		return std::nullopt;
	}
	return FitInside{*width, *height};
}

std::optional<int64_t> ParseSide(std::string_view text, std::string& error)
{
	const auto side = ParseDigits(text);
	if (!side) {
		error = Quoted(text) + " is not a whole number of pixels";
		return std::nullopt;
	}
	if (!InSideRange(*side)) {
		error = SideRangeError(text);
		return std::nullopt;
	}
	return *side;
}

std::optional<ScaleBy> ParseScale(std::string_view text, std::string& error)
{
	const bool percent = !text.empty() && text.back() == '%';
	const std::string_view number = percent ? text.substr(0, text.size() - 1) : text;
	const size_t point = number.find('.');
	const std::string_view whole = number.substr(0, point);
	const std::string_view fraction =
		point == std::string_view::npos ? std::string_view() : number.substr(point + 1);
	const bool digitsOnly = std::all_of(whole.begin(), whole.end(), IsDigit)
							&& std::all_of(fraction.begin(), fraction.end(), IsDigit);
	// "5." and ".5" pass, while "." and "%" have no digit to read.
	if (number.empty() || !digitsOnly || (whole.empty() && fraction.empty())) {
		error = Quoted(text) + " is not a factor such as 0.5, or a percentage such as 50%";
		return std::nullopt;
	}
	// Digits kept as an integer over a power of ten, both below 2^31 so the rounding is exact.
	constexpr uint64_t kLargest = (uint64_t{1} << 31) - 1;
	// "12.5%" ends as 125/1000 and "0.5" as 5/10, not reduced. A percentage starts at 100, so it
	// has room for 7 decimal places instead of 9.
	uint64_t numerator = 0, denominator = percent ? 100 : 1;
	const auto tooPrecise = [&] {
		error = Quoted(text) + " has more digits than a scale takes (up to 9 decimal places)";
		return std::nullopt;
	};
	// Checking after each digit keeps the numerator below 2^31 before the next, so the
	// multiplication cannot overflow 64 bits however long the text is.
	for (const char digit : whole) {
		numerator = 10 * numerator + static_cast<uint64_t>(digit - '0');
		if (numerator > kLargest)
			return tooPrecise();
	}
	for (const char digit : fraction) {
		numerator = 10 * numerator + static_cast<uint64_t>(digit - '0');
		denominator *= 10;
		if (numerator > kLargest || denominator > kLargest)
			return tooPrecise();
	}
	if (numerator == 0) {
		error = Quoted(text) + " is not a positive scale";
		return std::nullopt;
	}
	return ScaleBy{numerator, denominator};
}

// Each sign steps the factor left by the one before it, so empty text gives 1.0.
std::optional<float> ParseSteps(std::string_view text, std::string& error)
{
	float factor = 1.0f;
	for (const char step : text) {
		if (step == '+') {
			factor = ZoomStep(factor, kZoomInStep);
		} else if (step == '-') {
			factor = ZoomStep(factor, kZoomOutStep);
		} else {
			error = Quoted(text) + " may hold only + (zoom in) and - (zoom out)";
			return std::nullopt;
		}
	}
	return factor;
}

std::optional<int> ParseWholeNumber(
	std::string_view text, int lowest, int highest, std::string& error)
{
	const auto value = ParseDigits(text);
	// The comparison is made in 64 bits, before the value is narrowed to int.
	if (!value || *value < lowest || *value > highest) {
		error = Quoted(text) + " is not a whole number from " + std::to_string(lowest) + " to "
				+ std::to_string(highest);
		return std::nullopt;
	}
	return static_cast<int>(*value);
}
