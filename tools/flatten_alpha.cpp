// The one formula for flattening, applied to every pixel in turn.
#include "flatten_alpha.h"

// The sum peaks at 255 * 255 = 65025, well within unsigned. Sample 100 at alpha 128 over 255 gives
// 12800 + 32385 = 45185, and (45185 + 127) / 255 is 177.
uint8_t Flattened(uint8_t sample, uint8_t alpha, uint8_t background)
{
	const unsigned sum = unsigned{sample} * alpha + unsigned{background} * (255u - alpha);
	return static_cast<uint8_t>((sum + 127u) / 255u);
}

void FlattenPixels(unsigned char* pixels, size_t count, Background background)
{
	for (size_t at = 0; at < count * 4; at += 4) {
		const uint8_t alpha = pixels[at + 3];
		// The formula would return the same bytes at alpha 255, so skipping only saves work.
		if (alpha == 255)
			continue;
		pixels[at] = Flattened(pixels[at], alpha, background.blue);
		pixels[at + 1] = Flattened(pixels[at + 1], alpha, background.green);
		pixels[at + 2] = Flattened(pixels[at + 2], alpha, background.red);
		pixels[at + 3] = 255;
	}
}

void FlattenOnto(BBitmap& bitmap, Background background)
{
	auto* bits = static_cast<unsigned char*>(bitmap.Bits());
	// Without a block the bitmap is left as it is. The count comes from the block's length, so any
	// padding at the row ends is composed too.
	if (bits != nullptr)
		FlattenPixels(bits, static_cast<size_t>(bitmap.BitsLength()) / 4, background);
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
	// The length test comes first, so digits[i + 1] stays in range. "#ff8000" gives 255, 128, 0.
	for (size_t i = 0; valid && i < 6; i += 2) {
		const int high = value(digits[i]), low = value(digits[i + 1]);
		valid = high >= 0 && low >= 0;
		// A bad digit's -1 may land here, but valid is already false and the channels are then
		// dropped.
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
