// The seeded case generator: sizes, bounds, colour spaces and contents of random scaling cases.
#include "random_cases.h"

#include "seeded_random.h"
#include "zoom_rule.h"

#include <ScreenPalette.h>
#include <resize_edges.h>
#include <tolvex_resizer.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace random_cases {

namespace {

using Random = SeededRandom;

// A fractional part for fractional bounds: simple fractions and arbitrary floats.
float Fraction(Random& random)
{
	static constexpr float kSimple[] = {0.5f, 0.25f, 0.75f, 0.1f, 0.9f, 0.3333333f, 0.999f};
	if (random.OneIn(3))
		return static_cast<float>(random.Next() >> 40) / 16777216.0f;
	return kSimple[random.Next() % std::size(kSimple)];
}

BRect Sized(float width, float height, float left = 0.0f, float top = 0.0f)
{
	return BRect(left, top, left + width - 1.0f, top + height - 1.0f);
}

// The draws are separate statements: the arguments of one call are evaluated in an order that
// differs between compilers and processors (GCC takes them right to left on x86-64 and left to
// right on ARM), and the cases must be the same on every build.
BRect RandomSized(Random& random, int widthLow, int widthHigh, int heightLow, int heightHigh)
{
	const int width = random.Between(widthLow, widthHigh);
	const int height = random.Between(heightLow, heightHigh);
	return Sized(float(width), float(height));
}

// Up to most pixels each way, left and top both in [low, high].
BRect RandomPlaced(Random& random, int most, int low, int high)
{
	const int width = random.Between(1, most);
	const int height = random.Between(1, most);
	const int left = random.Between(low, high);
	const int top = random.Between(low, high);
	return Sized(float(width), float(height), float(left), float(top));
}

color_space SourceSpace(Random& random)
{
	const int pick = random.Between(0, 9);
	return pick < 4 ? B_RGBA32 : pick < 7 ? B_RGB32 : B_CMAP8;
}

// The viewer's bounds after steps key presses in one direction from factor 1.
BRect ViewerBounds(const BRect& source, int steps, bool zoomIn, float& factor)
{
	factor = 1.0f;
	for (int i = 0; i < steps; i++)
		factor = ZoomStep(factor, zoomIn ? kZoomInStep : kZoomOutStep);
	return ZoomedBounds(source, factor);
}

void Shape(ScalingCase& c, Random& random)
{
	const int kind = random.Between(0, 99);
	c.operation = random.OneIn(2) ? Operation::Decrease : Operation::Increase;
	if (kind < 15) {
		// Tiny: 1x1 up, every ratio between them.
		c.source = RandomSized(random, 1, 6, 1, 6);
		c.destination = RandomSized(random, 1, 6, 1, 6);
	} else if (kind < 35) {
		c.source = RandomSized(random, 1, 40, 1, 40);
		c.destination = RandomSized(random, 1, 40, 1, 40);
	} else if (kind < 50) {
		// Ratios just around 1.
		const int w = random.Between(2, 60), h = random.Between(2, 60);
		c.source = Sized(float(w), float(h));
		const int dw = random.Between(-2, 2);
		const int dh = random.Between(-2, 2);
		c.destination = Sized(float(std::max(1, w + dw)), float(std::max(1, h + dh)));
		c.operation = c.destination.right > c.source.right || c.destination.bottom > c.source.bottom
						  ? Operation::Increase
						  : Operation::Decrease;
	} else if (kind < 62) {
		// Whole ratios: reductions of n x m blocks, enlargements by whole factors.
		const int w = random.Between(1, 16), h = random.Between(1, 16);
		const int n = random.Between(1, 5), m = random.Between(1, 5);
		if (random.OneIn(2)) {
			c.operation = Operation::Decrease;
			c.source = Sized(float(w * n), float(h * m));
			c.destination = Sized(float(w), float(h));
		} else {
			c.operation = Operation::Increase;
			c.source = Sized(float(w), float(h));
			c.destination = Sized(float(w * n), float(h * m));
		}
	} else if (kind < 72) {
		// Fractional destination (and now and then source) bounds.
		c.source = RandomSized(random, 1, 30, 1, 30);
		const float width = float(random.Between(1, 30));
		const float widthFraction = Fraction(random);
		const float height = float(random.Between(1, 30));
		const float heightFraction = Fraction(random);
		c.destination = Sized(width + widthFraction, height + heightFraction);
		if (random.OneIn(4))
			c.source.right += Fraction(random);
	} else if (kind < 80) {
		// Bounds that do not start at 0, on either bitmap, negative ones included.
		c.source = RandomPlaced(random, 24, -4, 6);
		c.destination = RandomPlaced(random, 24, -8, 8);
	} else if (kind < 92) {
		// The viewer's own step: factors reached by key presses, its bounds.
		c.source = RandomSized(random, 4, 120, 4, 90);
		float factor = 1.0f;
		const int steps = random.Between(1, 14);
		const bool zoomIn = random.OneIn(2);
		c.destination = ViewerBounds(c.source, steps, zoomIn, factor);
		c.operation = factor > 1.0f ? Operation::Increase : Operation::Decrease;
	} else if (kind < 97) {
		// Larger passes, so that many threads each get several rows.
		c.source = RandomSized(random, 60, 260, 60, 200);
		c.destination = RandomSized(random, 60, 260, 60, 200);
	} else {
		// Same bounds: the copy, or the pass at ratio 1 when the colour spaces differ.
		c.source = RandomSized(random, 1, 20, 1, 20);
		c.destination = c.source;
	}
}

void Fill(const ScalingCase& c, BBitmap& bitmap)
{
	Random random{c.contentSeed};
	auto* bytes = static_cast<uint8_t*>(bitmap.Bits());
	const auto length = static_cast<size_t>(bitmap.BitsLength());
	const size_t perPixel = c.sourceSpace == B_CMAP8 ? 1 : 4;
	const size_t perRow = std::max<size_t>(1, static_cast<size_t>(bitmap.BytesPerRow()));
	uint8_t base[4], slope[4];
	for (int k = 0; k < 4; k++) {
		base[k] = random.Byte();
		slope[k] = static_cast<uint8_t>(random.Between(0, 3));
	}
	for (size_t i = 0; i < length; i++) {
		const size_t k = i % perPixel;
		const size_t x = (i % perRow) / perPixel, y = i / perRow;
		switch (c.content) {
			case Content::Noise:
				bytes[i] = random.Byte();
				break;
			case Content::Smooth:
				bytes[i] = static_cast<uint8_t>(base[k] + slope[k] * x + slope[(k + 1) % 4] * y);
				break;
			case Content::TwoLevel:
				bytes[i] = static_cast<uint8_t>(std::min(254, int{base[k]}) + ((x + y) & 1));
				break;
			case Content::Extremes:
				bytes[i] = random.OneIn(2) ? 0 : 255;
				break;
		}
	}
}

}  // namespace

ScalingCase MakeCase(uint64_t seed, uint32_t index)
{
	Random random{seed ^ (uint64_t{index} * 0xd1342543de82ef95ull)};
	random.Next();
	ScalingCase c{};
	c.index = index;
	Shape(c, random);
	c.sourceSpace = SourceSpace(random);
	c.destinationSpace = random.OneIn(5) ? B_RGB32 : B_RGBA32;
	if (c.source == c.destination && random.OneIn(2))
		c.destinationSpace = c.sourceSpace;
	c.content = static_cast<Content>(random.Between(0, 3));
	c.contentSeed = static_cast<uint32_t>(random.Next());
	c.transparentIndex = random.OneIn(2) ? 255 : random.Byte();
	return c;
}

std::string Describe(const ScalingCase& c)
{
	static constexpr const char* kContent[] = {"noise", "smooth", "two-level", "extremes"};
	const auto space = [](color_space s) {
		return s == B_CMAP8 ? "CMAP8" : s == B_RGB32 ? "RGB32" : "RGBA32";
	};
	char text[320];
	std::snprintf(text, sizeof text,
		"case %u: %s %s (%.9g, %.9g, %.9g, %.9g) -> %s (%.9g, %.9g, %.9g, %.9g), %s content "
		"seed %u, transparent index %u",
		c.index, c.operation == Operation::Decrease ? "DecreaseBitmap" : "IncreaseBitmap",
		space(c.sourceSpace), double(c.source.left), double(c.source.top), double(c.source.right),
		double(c.source.bottom), space(c.destinationSpace), double(c.destination.left),
		double(c.destination.top), double(c.destination.right), double(c.destination.bottom),
		kContent[static_cast<int>(c.content)], c.contentSeed, unsigned{c.transparentIndex});
	return text;
}

void UseCasePalette(const ScalingCase& c)
{
	Random random{~uint64_t{c.contentSeed}};
	rgb_color colors[256];
	for (rgb_color& color : colors)
		color = {random.Byte(), random.Byte(), random.Byte(), random.Byte()};
	screen_palette::SetColors(colors);
	screen_palette::SetTransparentIndex(c.transparentIndex);
}

CaseBitmaps MakeBitmaps(const ScalingCase& c)
{
	CaseBitmaps bitmaps;
	bitmaps.source = std::make_unique<BBitmap>(c.source, c.sourceSpace);
	bitmaps.destination = std::make_unique<BBitmap>(c.destination, c.destinationSpace);
	if (bitmaps.source->Bits() != nullptr)
		Fill(c, *bitmaps.source);
	if (bitmaps.destination->Bits() != nullptr)
		std::memset(bitmaps.destination->Bits(), kUntouchedByte,
			static_cast<size_t>(bitmaps.destination->BitsLength()));
	return bitmaps;
}

void RunCase(const ScalingCase& c, CaseBitmaps& bitmaps, tolvex::Edges edges)
{
	BBitmap* source = bitmaps.source.get();
	BBitmap* destination = bitmaps.destination.get();
	// Blank edges through the public functions themselves.
	if (edges == tolvex::Edges::kBlank) {
		if (c.operation == Operation::Decrease)
			DecreaseBitmap(source, destination);
		else
			IncreaseBitmap(source, destination);
	} else if (c.operation == Operation::Decrease) {
		tolvex::DecreaseBitmap(source, destination, edges);
	} else {
		tolvex::IncreaseBitmap(source, destination, edges);
	}
}

std::vector<uint8_t> DestinationBytes(const CaseBitmaps& bitmaps)
{
	const auto* bytes = static_cast<const uint8_t*>(bitmaps.destination->Bits());
	if (bytes == nullptr)
		return {};
	return {bytes, bytes + bitmaps.destination->BitsLength()};
}

uint64_t Fold(uint64_t checksum, const uint8_t* bytes, size_t length)
{
	for (size_t i = 0; i < length; i++) {
		checksum ^= bytes[i];
		checksum *= 0x100000001b3ull;
	}
	return checksum;
}

uint64_t FoldCases(uint64_t seed, uint32_t count, tolvex::Edges edges, CaseRunner run)
{
	uint64_t checksum = kFoldStart;
	for (uint32_t i = 0; i < count; i++) {
		const ScalingCase c = MakeCase(seed, i);
		UseCasePalette(c);
		CaseBitmaps bitmaps = MakeBitmaps(c);
		run(c, bitmaps, edges);
		const std::vector<uint8_t> bytes = DestinationBytes(bitmaps);
		uint8_t length[8];
		for (int k = 0; k < 8; k++)
			length[k] = static_cast<uint8_t>(uint64_t{bytes.size()} >> (8 * k));
		checksum = Fold(checksum, length, sizeof length);
		checksum = Fold(checksum, bytes.data(), bytes.size());
	}
	screen_palette::Reset();
	return checksum;
}

}  // namespace random_cases
