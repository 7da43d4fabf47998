// Test bitmaps from inline pixel grids, guard bytes around what a call may write, the test
// palette, and blocks printed as pixel grids when a comparison fails.
#ifndef TOLVEX_TESTS_BITMAP_GRID_H
#define TOLVEX_TESTS_BITMAP_GRID_H

#include <Bitmap.h>
#include <ScreenPalette.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace grid {

using Bytes = std::vector<uint8>;
using BitmapPointer = std::unique_ptr<BBitmap>;

inline constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
inline constexpr float kInf = std::numeric_limits<float>::infinity();

// One 32-bit pixel as its bytes 0 to 3 in memory order: blue, green, red, alpha.
struct Px {
	uint8 b, g, r, a;
};

inline Bytes Of(std::initializer_list<Px> pixels)
{
	Bytes bytes;
	for (const Px& p : pixels)
		bytes.insert(bytes.end(), {p.b, p.g, p.r, p.a});
	return bytes;
}

// A columns x rows grid of 32-bit pixels, pixel (c, r) given by rule(c, r).
template <class Rule>
Bytes Grid(int columns, int rows, Rule rule)
{
	Bytes bytes;
	for (int r = 0; r < rows; r++)
		for (int c = 0; c < columns; c++) {
			const Px p = rule(c, r);
			bytes.insert(bytes.end(), {p.b, p.g, p.r, p.a});
		}
	return bytes;
}

// The same value in all four bytes.
inline Px Grey(int value)
{
	const auto v = static_cast<uint8>(value);
	return {v, v, v, v};
}

// Only byte 0 set: the examples that follow one channel.
inline Px First(int value)
{
	return {static_cast<uint8>(value), 0, 0, 0};
}

// Byte i of a block that nothing may write: a pattern that no result repeats by chance.
inline uint8 GuardByte(size_t i)
{
	return static_cast<uint8>(0xA5u ^ (i * 29u));
}

// Content that a source starts with when its own bytes do not matter: no two neighbours equal.
inline uint8 PatternByte(size_t i)
{
	return static_cast<uint8>(i * 37u + 11u);
}

inline Bytes BlockOf(const BBitmap& bitmap)
{
	const auto* bits = static_cast<const uint8*>(bitmap.Bits());
	if (bits == nullptr)
		return {};
	return Bytes(bits, bits + bitmap.BitsLength());
}

// `written` followed by the guard bytes that a block of `length` bytes keeps after it.
inline Bytes ThenGuard(Bytes written, size_t length)
{
	for (size_t i = written.size(); i < length; i++)
		written.push_back(GuardByte(i));
	return written;
}

inline Bytes Untouched(size_t length)
{
	return ThenGuard({}, length);
}

// Block length: as the bounds lay the block out.
inline constexpr int32 kLayout = -1;

// A bitmap whose block starts with `content`; the bytes after it are the guard pattern. The
// block is laid out from the bounds (kLayout) or exactly `length` bytes long (0: no block).
inline BitmapPointer Make(
	BRect bounds, color_space space, const Bytes& content, int32 length = kLayout)
{
	BitmapPointer bitmap = length == kLayout
							   ? std::make_unique<BBitmap>(bounds, space)
							   : std::make_unique<BBitmap>(bounds, space, bits_length{length});
	auto* bits = static_cast<uint8*>(bitmap->Bits());
	const auto blockLength = static_cast<size_t>(bitmap->BitsLength());
	if (content.size() > blockLength)
		ADD_FAILURE() << "content of " << content.size() << " bytes for a block of " << blockLength;
	const Bytes filled = ThenGuard(content, blockLength);
	if (bits != nullptr)
		std::memcpy(bits, filled.data(), blockLength);
	return bitmap;
}

// A destination whose whole block holds the guard pattern.
inline BitmapPointer Guarded(BRect bounds, int32 length = kLayout, color_space space = B_RGBA32)
{
	return Make(bounds, space, {}, length);
}

// A source filled with the pattern, so every pixel differs from its neighbours.
inline BitmapPointer Patterned(BRect bounds, color_space space, int32 length = kLayout)
{
	BitmapPointer bitmap = Make(bounds, space, {}, length);
	auto* bits = static_cast<uint8*>(bitmap->Bits());
	for (int32 i = 0; i < bitmap->BitsLength(); i++)
		bits[i] = PatternByte(static_cast<size_t>(i));
	return bitmap;
}

inline void PrintGrid(
	std::ostream& out, const Bytes& bytes, const Bytes& other, int perRow, int bytesPerPixel)
{
	const auto pixel = static_cast<size_t>(bytesPerPixel);
	const size_t row = static_cast<size_t>(perRow) * pixel;
	for (size_t start = 0; start < bytes.size(); start += pixel) {
		if (row > 0 && start % row == 0)
			out << "\n  ";
		const bool differs =
			start + pixel > other.size() || std::memcmp(&bytes[start], &other[start], pixel) != 0;
		out << (differs ? " !(" : "  (");
		for (size_t k = 0; k < pixel && start + k < bytes.size(); k++)
			out << (k ? "," : "") << static_cast<int>(bytes[start + k]);
		out << ")";
	}
	out << "\n";
}

// Compares a whole block with `expected`; on failure prints both as grids of `perRow` pixels
// of `bytesPerPixel` bytes, pixels that differ marked with '!'.
inline testing::AssertionResult BlockIs(
	const BBitmap& bitmap, const Bytes& expected, int perRow, int bytesPerPixel = 4)
{
	const Bytes actual = BlockOf(bitmap);
	if (actual == expected)
		return testing::AssertionSuccess();
	std::ostringstream out;
	out << "block of " << actual.size() << " bytes differs from the " << expected.size()
		<< " expected\n expected:";
	PrintGrid(out, expected, actual, perRow, bytesPerPixel);
	out << " actual:";
	PrintGrid(out, actual, expected, perRow, bytesPerPixel);
	return testing::AssertionFailure() << out.str();
}

// The palette the engine's palette tests use: entry i is (i, i, i, 255) as red, green, blue,
// alpha, except entry 5 = (200, 100, 50, 7) and entry 255 = (10, 20, 30, 99). Entries' own
// alpha bytes are not 255 there, so a result that leaks them shows. Set for the object's life,
// then the built-in palette and transparent index are back.
class TestPalette {
  public:
	explicit TestPalette(uint8 transparent = 255)
	{
		rgb_color colors[256];
		for (int i = 0; i < 256; i++) {
			const auto v = static_cast<uint8>(i);
			colors[i] = {v, v, v, 255};
		}
		colors[5] = {200, 100, 50, 7};
		colors[255] = {10, 20, 30, 99};
		screen_palette::SetColors(colors);
		screen_palette::SetTransparentIndex(transparent);
	}
	~TestPalette() { screen_palette::Reset(); }

	TestPalette(const TestPalette&) = delete;
	TestPalette& operator=(const TestPalette&) = delete;
};

// No palette at all for the object's life, as on a screen without one.
class NoPalette {
  public:
	NoPalette() { screen_palette::Remove(); }
	~NoPalette() { screen_palette::Reset(); }

	NoPalette(const NoPalette&) = delete;
	NoPalette& operator=(const NoPalette&) = delete;
};

// A table row for a call that must be refused: the destination keeps its guard bytes and the
// source its pattern.
struct BitmapSpec {
	BRect bounds;
	color_space space;
	int32 length = kLayout;
};

struct RefusedCase {
	const char* name;
	BitmapSpec source;
	BitmapSpec destination;
};

inline void PrintTo(const RefusedCase& c, std::ostream* out)
{
	*out << c.name;
}

// Names the instances of a parameterised table after their rows' `name`.
struct ByName {
	template <class Case>
	std::string operator()(const testing::TestParamInfo<Case>& info) const
	{
		return info.param.name;
	}
};

template <class Function>
void ExpectRefused(const RefusedCase& c, Function function)
{
	BitmapPointer source = Patterned(c.source.bounds, c.source.space, c.source.length);
	BitmapPointer destination =
		Guarded(c.destination.bounds, c.destination.length, c.destination.space);
	const Bytes sourceBefore = BlockOf(*source);
	function(source.get(), destination.get());
	EXPECT_TRUE(
		BlockIs(*destination, Untouched(static_cast<size_t>(destination->BitsLength())), 8));
	EXPECT_EQ(BlockOf(*source), sourceBefore) << "the source was written";
}

// A worked example: a packed 32-bit source, the destination's bounds, and every byte the call
// must write, `columns` pixels a row.
struct ScaleCase {
	const char* name;
	BRect sourceBounds;
	Bytes source;
	BRect destinationBounds;
	int columns;
	Bytes expected;
};

inline void PrintTo(const ScaleCase& c, std::ostream* out)
{
	*out << c.name;
}

// Runs `scale` on the case in both 32-bit spaces, whose fourth byte is a channel like the
// others: the destination holds the expected bytes followed by untouched guard bytes, and the
// source is unchanged.
inline void ExpectScaledInBothSpaces(void (*scale)(BBitmap*, BBitmap*), const ScaleCase& c)
{
	constexpr size_t kSpareGuard = 16;
	for (const color_space space : {B_RGBA32, B_RGB32}) {
		SCOPED_TRACE(space == B_RGB32 ? "B_RGB32" : "B_RGBA32");
		BitmapPointer source = Make(c.sourceBounds, space, c.source);
		const size_t length = c.expected.size() + kSpareGuard;
		BitmapPointer destination = Guarded(c.destinationBounds, static_cast<int32>(length));
		scale(source.get(), destination.get());
		EXPECT_TRUE(BlockIs(*destination, ThenGuard(c.expected, length), c.columns));
		EXPECT_EQ(BlockOf(*source), c.source);
	}
}

}  // namespace grid

#endif
