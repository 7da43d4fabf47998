// The one formula for flattening, applied to every pixel in turn.
#include "flatten_alpha.h"

#include <cstddef>

uint8_t Flattened(uint8_t sample, uint8_t alpha, uint8_t background)
{
	const unsigned sum = unsigned{sample} * alpha + unsigned{background} * (255u - alpha);
	return static_cast<uint8_t>((sum + 127u) / 255u);
}

void FlattenOnto(BBitmap& bitmap, Background background)
{
	auto* bits = static_cast<unsigned char*>(bitmap.Bits());
	if (bits == nullptr)
		return;
	const size_t length = static_cast<size_t>(bitmap.BitsLength()) / 4 * 4;
	for (size_t at = 0; at < length; at += 4) {
		const uint8_t alpha = bits[at + 3];
		if (alpha == 255)
			continue;
		bits[at] = Flattened(bits[at], alpha, background.blue);
		bits[at + 1] = Flattened(bits[at + 1], alpha, background.green);
		bits[at + 2] = Flattened(bits[at + 2], alpha, background.red);
		bits[at + 3] = 255;
	}
}

std::optional<Background> ParseBackground(std::string_view text, std::string& error)
{
	std::string_view digits = text;
	if (!digits.empty() && digits.front() == '#')
		digits.remove_prefix(1);
	const auto value = [](char c) -> int {
		if (c >= '0' && c <= '9')
			return c - '0';
		if (c >= 'a' && c <= 'f')
			return c - 'a' + 10;
		if (c >= 'A' && c <= 'F')
			return c - 'A' + 10;
		return -1;
	};
	uint8_t channels[3] = {};
	bool valid = digits.size() == 6;
	for (size_t i = 0; valid && i < 6; i += 2) {
		const int high = value(digits[i]), low = value(digits[i + 1]);
		valid = high >= 0 && low >= 0;
		channels[i / 2] = static_cast<uint8_t>(high * 16 + low);
	}
	if (!valid) {
		std::string message(1, '\'');
		message.append(text);
		message += "' is not a colour RRGGBB in hexadecimal (e.g. ffffff)";
		error = std::move(message);
		return std::nullopt;
	}
	return Background{channels[0], channels[1], channels[2]};
}
