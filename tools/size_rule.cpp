// The command's size rules, built on the viewer's own zoom rules so files match its screen.
#include "size_rule.h"

#include <zoom_rule.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace {

struct BoundsOf {
	BRect source;
	BRect operator()(const ZoomFactor& zoom) const { return ZoomedBounds(source, zoom.factor); }
	BRect operator()(const FixedSize& size) const
	{
		return BRect(
			0.0f, 0.0f, static_cast<float>(size.width - 1), static_cast<float>(size.height - 1));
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
	if (text.empty() || failure != std::errc() || stop != end || text.front() == '-')
		return std::nullopt;
	return value;
}

}  // namespace

BRect ScaledBounds(const SizeRule& rule, BRect source)
{
	return std::visit(BoundsOf{source}, rule);
}

std::optional<float> ParseZoomFactor(std::string_view text, std::string& error)
{
	const std::string copy(text);
	char* end = nullptr;
	errno = 0;
	// strtof rounds the decimal once, to the nearest float.
	const float factor = copy.empty() ? 0.0f : std::strtof(copy.c_str(), &end);
	const bool whole = !copy.empty() && end == copy.c_str() + copy.size()
					   && copy.find_first_of(" \t\n") == std::string::npos;
	if (!whole) {
		error = Quoted(text) + " is not a number";
		return std::nullopt;
	}
	if (!std::isfinite(factor) || !(factor > 0.0f)) {
		error = Quoted(text) + " is not a positive factor a float can hold";
		return std::nullopt;
	}
	return factor;
}

std::optional<FixedSize> ParseSize(std::string_view text, std::string& error)
{
	const size_t cross = text.find_first_of("xX");
	const auto width =
		cross == std::string_view::npos ? std::nullopt : ParseDigits(text.substr(0, cross));
	const auto height =
		cross == std::string_view::npos ? std::nullopt : ParseDigits(text.substr(cross + 1));
	if (!width || !height) {
		error = Quoted(text) + " is not WIDTHxHEIGHT in whole pixels, such as 640x480";
		return std::nullopt;
	}
	if (*width < 1 || *height < 1 || *width > kLargestSide || *height > kLargestSide) {
		error = Quoted(text) + ": each side must be from 1 to " + std::to_string(kLargestSide)
				+ " pixels";
		return std::nullopt;
	}
	return FixedSize{static_cast<int32>(*width), static_cast<int32>(*height)};
}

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
	if (!value || *value < lowest || *value > highest) {
		error = Quoted(text) + " is not a whole number from " + std::to_string(lowest) + " to "
				+ std::to_string(highest);
		return std::nullopt;
	}
	return static_cast<int>(*value);
}
