// Draws the test pattern pixel by pixel and writes it as a PPM file.
#include "sample_pattern.h"

#include <cmath>
#include <cstdio>
#include <numbers>

namespace {

// Computes each pixel from its coordinates alone, with no state kept between pixels.
// MakeTestPattern picks a quarter, turns the position into one local to that quarter, asks that
// quarter's function for a colour, then lays the grid and border over it. WritePpm puts the
// finished bytes out unchanged behind a text header.
struct Rgb {
	uint8 red;
	uint8 green;
	uint8 blue;
};

uint8 Level(double value)
{
	return static_cast<uint8>(std::lround(std::fmin(std::fmax(value, 0.0), 255.0)));
}

// With R the distance from centre to corner, the phase is pi/2 * r * r / R, so it grows by pi * r
// / R a pixel: half a cycle a pixel at r = R.
Rgb ZonePlate(int32 x, int32 y, int32 width, int32 height)
{
	// The ring frequency grows linearly with the radius and reaches one cycle per two pixels
	// at the quarter's corner.
	const double dx = x - width / 2.0;
	const double dy = y - height / 2.0;
	const double corner = (width * width + height * height) / 4.0;
	const double phase = std::numbers::pi / 2.0 * (dx * dx + dy * dy) / std::sqrt(corner);
	const uint8 grey = Level(127.5 + 127.5 * std::cos(phase));
	return {grey, grey, grey};
}

Rgb LineBands(int32 x, int32 y, int32 height)
{
	// y stays below height, so band is 0 to 3; in band 2, x 0 to 2 is lit and 3 to 5 dark.
	const int32 band = y * 4 / height;  // lines 1, 2, 3 and 4 pixels apart, top to bottom
	const int32 period = band + 1;
	const bool on = x % (2 * period) < period;
	const uint8 level = on ? 255 : 0;
	return {level, level, static_cast<uint8>(on ? 255 : 40)};
}

Rgb Ramps(int32 x, int32 y, int32 width, int32 height)
{
	const uint8 ramp = Level(255.0 * x / (width > 1 ? width - 1 : 1));
	const int32 band = y * 4 / height;
	switch (band) {
		case 0:
			return {ramp, 0, 0};
		case 1:
			return {0, ramp, 0};
		case 2:
			return {0, 0, ramp};
		default: {
			const uint8 check = (x + y) % 2 == 0 ? 255 : 0;
			return {check, static_cast<uint8>(255 - check), ramp};
		}
	}
}

Rgb Diagonals(int32 x, int32 y)
{
	const int32 d = (x + y) % 12;
	// x - y may be negative, and % keeps the sign: -1 gives -1, then 8 after the second step.
	const int32 e = ((x - y) % 9 + 9) % 9;
	return {static_cast<uint8>(d == 0 ? 255 : 30), static_cast<uint8>(e == 0 ? 230 : 60),
		static_cast<uint8>(d < 6 ? 200 : 90)};
}

}  // namespace

RgbImage MakeTestPattern(int32 width, int32 height)
{
	RgbImage image;
	if (width <= 0 || height <= 0)
		return image;
	image.width = width;
	image.height = height;
	image.rgb.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
	const int32 halfWidth = width / 2;
	const int32 halfHeight = height / 2;
	for (int32 y = 0; y < height; y++) {
		for (int32 x = 0; x < width; x++) {
			const bool right = x >= halfWidth;
			const bool lower = y >= halfHeight;
			const int32 qx = right ? x - halfWidth : x;
			const int32 qy = lower ? y - halfHeight : y;
			// The right and lower quarters take the odd pixel: width 5 splits into 2 and 3. At
			// width 1 the left quarters get no pixels, so no function divides by a zero size.
			const int32 qw = right ? width - halfWidth : halfWidth;
			const int32 qh = lower ? height - halfHeight : halfHeight;
			Rgb pixel = !right && !lower  ? ZonePlate(qx, qy, qw, qh)
						: right && !lower ? LineBands(qx, qy, qh)
						: !right          ? Ramps(qx, qy, qw, qh)
										  : Diagonals(qx, qy);
			if (x % 64 == 63 || y % 64 == 63)
				pixel = {255, 0, 0};
			// Comes after the grid so that white wins where both fall, as at x = 639 of 640.
			if (x == 0 || y == 0 || x == width - 1 || y == height - 1)
				pixel = {255, 255, 255};
			uint8* out =
				image.rgb.data()
				+ (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x))
					  * 3;
			out[0] = pixel.red;
			out[1] = pixel.green;
			out[2] = pixel.blue;
		}
	}
	return image;
}

bool WritePpm(const RgbImage& image, const std::string& path)
{
	std::FILE* file = std::fopen(path.c_str(), "wb");
	if (file == nullptr)
		return false;
	bool ok = std::fprintf(file, "P6\n%d %d\n255\n", image.width, image.height) > 0;
	ok = ok && std::fwrite(image.rgb.data(), 1, image.rgb.size(), file) == image.rgb.size();
	// Closes even after a failed write, and counts a failed close, since buffered bytes may only
	// reach the disk here.
	ok = std::fclose(file) == 0 && ok;
	return ok;
}
