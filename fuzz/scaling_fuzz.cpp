// Feeds arbitrary bounds, colour spaces, block lengths and palettes to the three scaling
// functions: under the sanitizers no input may read or write outside a block, the source is
// never written, and the vector engine gives the reference engine's bytes.
#include <Bitmap.h>
#include <ScreenPalette.h>
#include <tolvex_engine.h>
#include <tolvex_resizer.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace {

// The harness builds blocks of at most this many bytes, so that every call the engine accepts
// is small.
constexpr int32 kBlockCap = 4096;

// Reductions cost about destination pixels x footprint edge length; calls above this many
// steps are skipped (only when the engine could accept them: refused calls cost nothing).
constexpr double kWorkBudget = 1 << 21;

// The fuzzer's bytes, read in order; zero once they run out.
class Input {
  public:
	Input(const uint8_t* data, size_t size) : fData(data), fSize(size) {}

	uint8_t Byte() { return fPosition < fSize ? fData[fPosition++] : 0; }

	uint32_t Word()
	{
		uint32_t word = 0;
		for (int i = 0; i < 4; i++)
			word = (word << 8) | Byte();
		return word;
	}

	// Bounds worth trying: edges of what the engine counts, non-finite values, small whole
	// numbers and fractions, and any bit pattern at all.
	float Bound()
	{
		static constexpr float kEdges[] = {0.0f, -0.0f, 1.0f, -1.0f, -2.0f, 0.5f, -0.5f, 3.0f, 7.5f,
			99.5f, 16777215.0f, 16777216.0f, 16777218.0f, -16777216.0f, 3e38f, -3e38f,
			std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
			std::numeric_limits<float>::quiet_NaN(), -0.99999994f, -1.00000012f, 1e-7f, 0x1p-60f,
			-0x1p-60f, 1e-30f};
		switch (Byte() % 4) {
			case 0:
				return kEdges[Byte() % (sizeof kEdges / sizeof kEdges[0])];
			case 1:
				return static_cast<float>(static_cast<int>(Byte() % 72) - 8);
			case 2:
				return static_cast<float>(static_cast<int8_t>(Byte())) / 8.0f;
			default: {
				const uint32_t bits = Word();
				float value;
				std::memcpy(&value, &bits, sizeof value);
				return value;
			}
		}
	}

	color_space Space()
	{
		switch (Byte() % 6) {
			case 0:
				return B_RGB32;
			case 1:
				return B_RGBA32;
			case 2:
			case 3:
				return B_CMAP8;
			case 4:
				return B_NO_COLOR_SPACE;
			default:
				return static_cast<color_space>(Word());
		}
	}

  private:
	const uint8_t* fData;
	size_t fSize;
	size_t fPosition = 0;
};

// The block length that the bounds lay out, as the bitmap layer computes it, or 0.
int64_t LaidOutLength(BRect bounds, color_space space)
{
	const int bytesPerPixel = space == B_CMAP8 ? 1 : space == B_RGB32 || space == B_RGBA32 ? 4 : 0;
	const float columns = bounds.right - bounds.left + 1.0f;
	const float rows = bounds.bottom - bounds.top + 1.0f;
	if (!(columns > 0.0f) || !(rows > 0.0f) || !std::isfinite(columns) || !std::isfinite(rows))
		return 0;
	const double length = std::ceil(static_cast<double>(columns))
						  * std::ceil(static_cast<double>(rows)) * bytesPerPixel;
	return length <= kBlockCap ? static_cast<int64_t>(length) : 0;
}

// A bitmap with fuzzed bounds and colour space whose block is what the bounds lay out, a little
// shorter or longer, of any length up to the cap, or missing; its bytes come from the input.
std::unique_ptr<BBitmap> MakeBitmap(Input& input)
{
	BRect bounds;
	bounds.left = input.Bound();
	bounds.top = input.Bound();
	bounds.right = input.Bound();
	bounds.bottom = input.Bound();
	const color_space space = input.Space();
	const int64_t laidOut = LaidOutLength(bounds, space);
	int64_t length = 0;
	switch (input.Byte() % 5) {
		case 0:
			length = laidOut;
			break;
		case 1:
			length = laidOut - 1 - input.Byte() % 8;
			break;
		case 2:
			length = laidOut + input.Byte() % 64;
			break;
		case 3:
			length = static_cast<int64_t>(input.Word() % (kBlockCap + 1));
			break;
		default:
			length = 0;
	}
	if (length < 0)
		length = 0;
	auto bitmap = std::make_unique<BBitmap>(bounds, space, bits_length{static_cast<int32>(length)});
	auto* bits = static_cast<uint8_t*>(bitmap->Bits());
	const uint8_t seed = input.Byte();
	for (int32 i = 0; i < bitmap->BitsLength(); i++)
		bits[i] = static_cast<uint8_t>(seed + i * 73);
	return bitmap;
}

// Whether a reduction of this pair, if the engine accepts it, stays within the work budget.
// Refused calls (non-finite or negative values, short blocks) are always run.
bool ReductionAffordable(const BBitmap& source, const BBitmap& destination)
{
	const BRect s = source.Bounds();
	const BRect d = destination.Bounds();
	const float sw = s.right - s.left + 1.0f;
	const float sh = s.bottom - s.top + 1.0f;
	const float dw = d.right - d.left + 1.0f;
	const float dh = d.bottom - d.top + 1.0f;
	const double columns = std::ceil(static_cast<double>(dw));
	const double rows = std::ceil(static_cast<double>(dh));
	const double kx = static_cast<double>(sw / dw);
	const double ky = static_cast<double>(sh / dh);
	const double work = columns * rows * (kx + ky + 4.0);
	const bool fits = columns * rows * 4.0 <= static_cast<double>(destination.BitsLength());
	return !(std::isfinite(work) && work > kWorkBudget && fits);
}

std::vector<uint8_t> BlockOf(const BBitmap& bitmap)
{
	const auto* bits = static_cast<const uint8_t*>(bitmap.Bits());
	return bits != nullptr ? std::vector<uint8_t>(bits, bits + bitmap.BitsLength())
						   : std::vector<uint8_t>();
}

void Restore(BBitmap& bitmap, const std::vector<uint8_t>& bytes)
{
	if (!bytes.empty())
		std::memcpy(bitmap.Bits(), bytes.data(), bytes.size());
}

void SetPalette(Input& input)
{
	switch (input.Byte() % 4) {
		case 0:
			screen_palette::Reset();
			break;
		case 1:
			screen_palette::Remove();
			break;
		default: {
			rgb_color colors[256];
			const uint8_t seed = input.Byte();
			for (int i = 0; i < 256; i++)
				colors[i] = {static_cast<uint8_t>(seed * i), static_cast<uint8_t>(i + seed),
					static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 7)};
			screen_palette::SetColors(colors);
			screen_palette::SetTransparentIndex(input.Byte());
		}
	}
}

using ScaleFunction = void (*)(BBitmap*, BBitmap*);

// Runs one function on both engines from the same destination bytes; they must agree, and a
// separate source must come out unchanged.
void RunBothEngines(ScaleFunction scale, BBitmap* source, BBitmap* destination)
{
	const std::vector<uint8_t> sourceBefore = BlockOf(*source);
	const std::vector<uint8_t> destinationBefore = BlockOf(*destination);

	SetReferenceEngine(true);
	scale(source, destination);
	const std::vector<uint8_t> byReference = BlockOf(*destination);

	Restore(*destination, destinationBefore);
	if (source == destination)
		Restore(*source, sourceBefore);
	SetReferenceEngine(false);
	scale(source, destination);
	if (BlockOf(*destination) != byReference)
		__builtin_trap();
	if (source != destination && BlockOf(*source) != sourceBefore)
		__builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	Input input(data, size);
	const uint8_t choice = input.Byte();
	SetPalette(input);
	std::unique_ptr<BBitmap> source = MakeBitmap(input);
	std::unique_ptr<BBitmap> destination = MakeBitmap(input);
	// Now and then one bitmap is both source and destination.
	BBitmap* target = (choice & 0x80) != 0 ? source.get() : destination.get();

	const bool reductionAffordable = ReductionAffordable(*source, *target);
	switch (choice % 3) {
		case 0:
			RunBothEngines(IncreaseBitmap, source.get(), target);
			break;
		case 1:
			if (reductionAffordable)
				RunBothEngines(DecreaseBitmap, source.get(), target);
			break;
		default:
			if (reductionAffordable)
				RunBothEngines(ResizeBitmap, source.get(), target);
	}
	screen_palette::Reset();
	return 0;
}
