// The vector enlargement's float filter against inputs built to defeat it: channel values planted
// next to k + 1/2, exact ties that the reference itself rounds down, weights on both sides of
// the few-bit limit where the filter's test is skipped. Every case runs on every vector target the
// processor offers and on 1, 2 and 7 threads, with and without streamed stores, and must give the
// reference's bytes; a filter whose bound is narrowed tenfold must not.
#include <Bitmap.h>
#include <ScreenPalette.h>
#include <filter_stats.h>
#include <scale_job.h>
#include <tolvex_engine.h>
#include <tolvex_resizer.h>

#include "engine_settings.h"
#include "seeded_random.h"

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

constexpr uint8_t kUntouched = 0xA5;
constexpr int kThreadCounts[] = {1, 2, 7};

using Random = SeededRandom;

// One enlargement: a source (32-bit, or palette indices into a grey ramp) and the bounds wanted.
struct Scene {
	std::string name;
	BRect source;
	BRect destination;
	color_space space = B_RGBA32;
	int width = 0, height = 0;  // whole source pixels that the block holds
	std::vector<uint8_t> bytes;
	uint32_t planted = 0;  // channels planted next to a tie
	struct Tie {
		int x, y, channel;
		int roundedDown;  // the reference's byte, one below the exact value's rounding
	};
	std::vector<Tie> ties;  // rounding-decided ties

	int PixelBytes() const { return space == B_CMAP8 ? 1 : 4; }
	uint8_t& At(int column, int row, int channel)
	{
		return bytes[(size_t(row) * size_t(width) + size_t(column)) * size_t(PixelBytes())
					 + size_t(channel)];
	}
};

Scene Blank(
	const std::string& name, int width, int height, BRect destination, color_space space = B_RGBA32)
{
	Scene s;
	s.name = name;
	s.source = BRect(0, 0, float(width - 1), float(height - 1));
	s.destination = destination;
	s.space = space;
	s.width = width;
	s.height = height;
	s.bytes.assign(size_t(width) * size_t(height) * size_t(s.PixelBytes()), 0);
	return s;
}

void FillNoise(Scene& s, uint64_t seed)
{
	Random random{seed};
	for (uint8_t& b : s.bytes)
		b = static_cast<uint8_t>(random.Next() >> 56);
}

// A grey palette: entry i is (i, i, i), so that planted indices are the colour bytes; index 0 is
// the transparent one.
void UseGreyPalette()
{
	rgb_color colors[256];
	for (int i = 0; i < 256; i++)
		colors[i] = {uint8_t(i), uint8_t(i), uint8_t(i), 255};
	screen_palette::SetColors(colors);
	screen_palette::SetTransparentIndex(0);
}

// Where destination pixel (x, y) samples, formed as the engine forms it, and the reference's
// weights of its four samples.
struct Weights {
	int fx, fy;
	float tx, ty, uy;
	double upperLeft, lowerRight, upperRight, lowerLeft;
};

Weights WeightsAt(const Scene& s, int x, int y)
{
	const bool palette = s.space == B_CMAP8;
	const BRect& r = s.source;
	const BRect& d = s.destination;
	const float dw = palette ? d.right + 1.0f : d.right - d.left + 1.0f;
	const float dh = palette ? d.bottom + 1.0f : d.bottom - d.top + 1.0f;
	const float kx = (r.right + 1.0f) / dw;
	const float ky = (r.bottom + 1.0f) / dh;
	const float x0 = kx * float(x), y0 = ky * float(y);
	const float fx = std::floor(x0), fy = std::floor(y0);
	const float tx = x0 - fx, ty = y0 - fy, uy = 1.0f - ty;
	const double ux = 1.0 - double(tx);
	return {int(fx), int(fy), tx, ty, uy, ux * double(uy), double(tx) * double(ty),
		double(tx) * double(uy), ux * double(ty)};
}

double DistanceToHalf(double v)
{
	return std::fabs(v - std::floor(v) - 0.5);
}

// Near ties, planted per pixel: at destination pixels on a coarse grid whose four samples no
// other planted pixel uses, each channel's upper samples are random and its lower two are the
// pair of bytes that brings the value closest to k + 1/2 (within about 1e-5, inside the filter's
// bound, so that its verdict and the fallback decide). The grid's step is 3 rows and `every`
// columns.
void PlantNearTies(Scene& s, int columns, int rows, uint64_t seed, int most = 60, int every = 3)
{
	int pixels = 0;
	Random random{seed};
	std::vector<bool> claimed(size_t(s.width) * size_t(s.height), false);
	const int channels = s.space == B_CMAP8 ? 1 : 4;
	for (int y = 1; y < rows; y += 3)
		for (int x = 1; x < columns; x += every) {
			const Weights w = WeightsAt(s, x, y);
			if (w.fx + 1 >= s.width || w.fy + 1 >= s.height)
				continue;
			const size_t at[4] = {size_t(w.fy) * size_t(s.width) + size_t(w.fx),
				size_t(w.fy) * size_t(s.width) + size_t(w.fx) + 1,
				size_t(w.fy + 1) * size_t(s.width) + size_t(w.fx),
				size_t(w.fy + 1) * size_t(s.width) + size_t(w.fx) + 1};
			if (pixels == most || claimed[at[0]] || claimed[at[1]] || claimed[at[2]]
				|| claimed[at[3]])
				continue;
			pixels++;
			for (const size_t i : at)
				claimed[i] = true;
			for (int k = 0; k < channels; k++) {
				const int a = random.Between(100, 255), b = random.Between(100, 255);
				const double upper = w.upperLeft * a + w.upperRight * b;
				double best = 1.0;
				int bestC = 0, bestD = 0;
				for (int c = 0; c < 256; c++)
					for (int d = 0; d < 256; d++) {
						const double distance =
							DistanceToHalf(upper + w.lowerLeft * c + w.lowerRight * d);
						if (distance < best) {
							best = distance;
							bestC = c;
							bestD = d;
						}
					}
				s.At(w.fx, w.fy, k) = uint8_t(a);
				s.At(w.fx + 1, w.fy, k) = uint8_t(b);
				s.At(w.fx, w.fy + 1, k) = uint8_t(bestC);
				s.At(w.fx + 1, w.fy + 1, k) = uint8_t(bestD);
				if (best < 1e-5)
					s.planted++;
			}
		}
}

Scene NearTies(const std::string& name, int width, int height, BRect destination, color_space space,
	uint64_t seed)
{
	Scene s = Blank(name, width, height, destination, space);
	FillNoise(s, seed);
	PlantNearTies(s, int(std::ceil(destination.right + 1.0f)),
		int(std::ceil(destination.bottom + 1.0f)), seed + 1);
	return s;
}

// The float filter as the vector kernel computes it, with and without fused multiply-adds, and
// the bound it compares against (the kernel's constants: 770 and 1280 units of 2^-24, + 2^-40).
float FilterFused(const Weights& w, int a, int b, int c, int d)
{
	const float upper = std::fma(w.tx, float(b - a), float(a));
	const float lower = std::fma(w.tx, float(d - c), float(c));
	return std::fma(w.uy, upper, std::fma(w.ty, lower, 0.5f));
}

float FilterUnfused(const Weights& w, int a, int b, int c, int d)
{
	// Each step rounded on its own, whatever the compiler would contract.
	volatile float p = w.tx * float(b - a);
	const float upper = float(a) + p;
	p = w.tx * float(d - c);
	const float lower = float(c) + p;
	p = w.ty * lower;
	volatile float q = p + 0.5f;
	p = w.uy * upper;
	return p + q;
}

float TenthOfBound(double units)
{
	const double bound = units / 16777216.0 + 1.0 / 1099511627776.0;
	return float(bound * (1.0 + 1.0 / 1048576.0)) * 0.1f;
}

// Traps for a bound ten times too small: byte sets whose exact value lies within 4e-6 of
// k + 1/2 while the float value, fused or not, lands on the other side of the integer, farther
// from it than a tenth of the bound. With the true bound the filter recomputes them; with a
// tenth it keeps a wrong byte.
constexpr uint32_t kTraps = 6;

Scene MakeTraps()
{
	Scene s = Blank("TrapsForANarrowBound", 97, 61, BRect(0, 0, 130.3f, 82.7f));
	FillNoise(s, 0x7a95);
	Random random{0x7a96};
	const float fused = TenthOfBound(770.0), unfused = TenthOfBound(1280.0);
	const auto misleads = [](float r, int truth, float tenth) {
		return int(r) != truth && std::fabs(r - std::nearbyint(r)) > tenth;
	};
	for (int y = 1; y < 83; y += 3)
		for (int x = 1; x < 131; x += 3) {
			const Weights w = WeightsAt(s, x, y);
			if (w.fx + 1 >= s.width || w.fy + 1 >= s.height || s.planted >= kTraps)
				continue;
			for (int k = 0; k < 4; k++)
				for (int attempt = 0; attempt < 8; attempt++) {
					const int a = random.Between(180, 255), b = random.Between(180, 255);
					bool found = false;
					for (int c = 0; c < 256 && !found; c++)
						for (int d = 0; d < 256 && !found; d++) {
							const double v = w.upperLeft * a + w.lowerRight * d + w.upperRight * b
											 + w.lowerLeft * c;
							const double off = DistanceToHalf(v);
							if (off > 4e-6 || off < 1e-9)
								continue;
							const int truth = int(std::floor(v + 0.5));
							found = misleads(FilterFused(w, a, b, c, d), truth, fused)
									&& misleads(FilterUnfused(w, a, b, c, d), truth, unfused);
							if (found) {
								s.At(w.fx, w.fy, k) = uint8_t(a);
								s.At(w.fx + 1, w.fy, k) = uint8_t(b);
								s.At(w.fx, w.fy + 1, k) = uint8_t(c);
								s.At(w.fx + 1, w.fy + 1, k) = uint8_t(d);
								s.planted++;
							}
						}
					if (found)
						break;
				}
			// The next planted pixel must not share these samples: skip to two columns on.
			x += 3;
		}
	return s;
}

Scene Traps()
{
	static const Scene traps = MakeTraps();  // a search worth doing once
	return traps;
}

// The number of bits after the binary point of a fraction in [0, 1).
int FractionBits(double fraction)
{
	int bits = 0;
	while (fraction != std::floor(fraction)) {
		fraction *= 2.0;
		bits++;
	}
	return bits;
}

// The reference's channel formula, restated for the search below: four terms, each
// (sample x horizontal) x vertical, added in this order in double precision; and two faults it
// must tell apart, the terms in reading order and the sums fused with the products.
int ReferenceByte(int a, int b, int c, int d, float tx, float ty, float uy)
{
	const double ux = 1.0 - double(tx);
	volatile double v = (double(a) * ux) * double(uy);
	v = v + (double(d) * double(tx)) * double(ty);
	v = v + (double(b) * double(tx)) * double(uy);
	v = v + (double(c) * ux) * double(ty);
	return int(v + 0.5);
}

int ReadingOrderByte(int a, int b, int c, int d, float tx, float ty, float uy)
{
	const double ux = 1.0 - double(tx);
	volatile double v = (double(a) * ux) * double(uy);
	v = v + (double(b) * double(tx)) * double(uy);
	v = v + (double(c) * ux) * double(ty);
	v = v + (double(d) * double(tx)) * double(ty);
	return int(v + 0.5);
}

int FusedByte(int a, int b, int c, int d, float tx, float ty, float uy)
{
	const double ux = 1.0 - double(tx);
	double v = (double(a) * ux) * double(uy);
	v = std::fma(double(d) * double(tx), double(ty), v);
	v = std::fma(double(b) * double(tx), double(uy), v);
	v = std::fma(double(c) * ux, double(ty), v);
	return int(v + 0.5);
}

// The inverse of an odd number modulo 2^64 (each Newton step doubles the correct low bits).
uint64_t OddInverse(uint64_t odd)
{
	uint64_t inverse = odd;
	for (int i = 0; i < 6; i++)
		inverse *= 2 - odd * inverse;
	return inverse;
}

// Plants at destination pixel (x, y), channel k, a byte set whose exact value is k + 1/2, which
// the reference rounds down to k and either fault up to k + 1; false when there is none. With tx =
// m / 2^a, ty = n / 2^b (m, n odd), uy = 1 - ty exactly and D = B + C - A, the exact value is A +
// tx (B - A) + ty (C - A), a half exactly when m (B - A) 2^b + n (C - A) 2^a = 2^(a+b-1) modulo
// 2^(a+b): each B - A leaves at most one C - A, by one modular inverse.
bool PlantRoundingTie(Scene& s, int x, int y, const Weights& w, int k)
{
	if (double(w.uy) + double(w.ty) != 1.0 || w.tx == 0.0f || w.ty == 0.0f)
		return false;
	const int a = FractionBits(w.tx), b = FractionBits(w.ty);
	if (8 + a + b <= 53 || a + b > 60)
		return false;  // every product exact: the reference cannot round a tie
	const uint64_t m = uint64_t(std::ldexp(double(w.tx), a));
	const uint64_t n = uint64_t(std::ldexp(double(w.ty), b));
	const uint64_t mask = (uint64_t{1} << (a + b)) - 1, half = uint64_t{1} << (a + b - 1);
	const uint64_t inverse = OddInverse(n);
	for (int dB = -255; dB <= 255; dB++) {
		// n (C - A) 2^a = half - m dB 2^b: the right side must be a multiple of 2^a.
		const uint64_t rest = (half - m * uint64_t(int64_t(dB)) * (uint64_t{1} << b)) & mask;
		if (rest & ((uint64_t{1} << a) - 1))
			continue;
		const uint64_t low = ((rest >> a) * inverse) & ((uint64_t{1} << b) - 1);
		const int64_t dC =
			low < (uint64_t{1} << (b - 1)) ? int64_t(low) : int64_t(low) - (int64_t{1} << b);
		if (dC < -255 || dC > 255)
			continue;
		for (int A = 0; A < 256; A++) {
			const int B = A + dB, C = A + int(dC), D = B + C - A;
			if (B < 0 || B > 255 || C < 0 || C > 255 || D < 0 || D > 255)
				continue;
			// The exact value is a half, k + 1/2 with k = floor(A + tx dB + ty dC).
			const int floorValue =
				int(std::floor(double(A) + double(w.tx) * double(dB) + double(w.ty) * double(dC)));
			// Kept when the reference rounds the tie down and both faults would round it up.
			if (ReferenceByte(A, B, C, D, w.tx, w.ty, w.uy) != floorValue
				|| ReadingOrderByte(A, B, C, D, w.tx, w.ty, w.uy) != floorValue + 1
				|| FusedByte(A, B, C, D, w.tx, w.ty, w.uy) != floorValue + 1)
				continue;
			s.At(w.fx, w.fy, k) = uint8_t(A);
			s.At(w.fx + 1, w.fy, k) = uint8_t(B);
			s.At(w.fx, w.fy + 1, k) = uint8_t(C);
			s.At(w.fx + 1, w.fy + 1, k) = uint8_t(D);
			s.ties.push_back({x, y, k, floorValue});
			return true;
		}
	}
	return false;
}

// Exact ties that only the reference's own rounding order decides, near the top-left corner:
// there sample positions are below 4, tx and ty carry 22 to 27 fraction bits, and the
// reference's products (8 + a + b bits) exceed a double's 53. Quads of samples two apart take
// one tie per channel each, so no two share a source pixel. Such bytes catch a fallback that
// fuses a multiply-add or adds the terms in another order.
Scene RoundingDecidedTies(const std::string& name, int width, int height, BRect destination)
{
	Scene s = Blank(name, width, height, destination);
	FillNoise(s, uint64_t(width) * 7919 + uint64_t(height));
	const int columns = int(std::ceil(destination.right + 1.0f));
	const int rows = int(std::ceil(destination.bottom + 1.0f));
	for (int fy = 0; fy + 1 < std::min(height, 4); fy += 2)
		for (int fx = 0; fx + 1 < std::min(width, 4); fx += 2)
			for (int k = 0; k < 4; k++) {
				bool found = false;
				for (int y = 0; y < rows && !found; y++)
					for (int x = 0; x < columns && !found; x++) {
						const Weights w = WeightsAt(s, x, y);
						found = w.fx == fx && w.fy == fy && PlantRoundingTie(s, x, y, w, k);
					}
			}
	return s;
}

// Exact ties where every tx is a multiple of 2^-p and every ty of 2^-q: planted by an exact
// integer search at sparse pixels. With p + q = 16 the kernel skips its test and must get the
// ties right by exact arithmetic alone; with p + q = 17 it tests, and the ties go to the
// reference's formula.
Scene DyadicTies(const std::string& name, int width, int height, int columns, int rows)
{
	constexpr int most = 60;
	int pixels = 0;
	Scene s = Blank(name, width, height, BRect(0, 0, float(columns - 1), float(rows - 1)));
	FillNoise(s, uint64_t(columns) * 977 + uint64_t(rows));
	Random random{uint64_t(rows) * 31 + uint64_t(columns)};
	// kx = width / columns = m / 2^p and ky = n / 2^q exactly: the scaled weights are integers.
	const int p = std::countr_zero(unsigned(columns)) - std::countr_zero(unsigned(width));
	const int q = std::countr_zero(unsigned(rows)) - std::countr_zero(unsigned(height));
	const int64_t one = int64_t{1} << (p + q), half = one / 2;
	std::vector<bool> claimed(size_t(width) * size_t(height), false);
	for (int y = 1; y < rows; y += 6)  // odd rows: all their ty have the most bits
		for (int x = 1; x < columns; x += 5) {
			const Weights w = WeightsAt(s, x, y);
			if (w.fx + 1 >= width || w.fy + 1 >= height
				|| claimed[size_t(w.fy) * size_t(width) + size_t(w.fx)]
				|| claimed[size_t(w.fy + 1) * size_t(width) + size_t(w.fx)]
				|| claimed[size_t(w.fy) * size_t(width) + size_t(w.fx) + 1]
				|| claimed[size_t(w.fy + 1) * size_t(width) + size_t(w.fx) + 1])
				continue;
			// The weights times 2^(p+q), exactly.
			const auto scaled = [&](double weight) { return int64_t(std::ldexp(weight, p + q)); };
			const int64_t wa = scaled(w.upperLeft), wb = scaled(w.upperRight);
			const int64_t wc = scaled(w.lowerLeft), wd = scaled(w.lowerRight);
			if (pixels++ == most)
				return s;
			for (int k = 0; k < 4; k++) {
				const int64_t a = random.Between(0, 255), b = random.Between(0, 255);
				// c and d with wa a + wb b + wc c + wd d = (2j + 1) 2^(p+q-1) for some j.
				const int64_t upper = wa * a + wb * b;
				bool found = false;
				for (int64_t c = 0; c < 256 && !found; c++)
					for (int64_t d = 0; d < 256 && !found; d++)
						if ((upper + wc * c + wd * d) % one == half) {
							s.At(w.fx, w.fy, k) = uint8_t(a);
							s.At(w.fx + 1, w.fy, k) = uint8_t(b);
							s.At(w.fx, w.fy + 1, k) = uint8_t(c);
							s.At(w.fx + 1, w.fy + 1, k) = uint8_t(d);
							s.planted++;
							found = true;
						}
			}
			for (const size_t at : {size_t(w.fy) * size_t(width) + size_t(w.fx),
					 size_t(w.fy + 1) * size_t(width) + size_t(w.fx),
					 size_t(w.fy) * size_t(width) + size_t(w.fx) + 1,
					 size_t(w.fy + 1) * size_t(width) + size_t(w.fx) + 1})
				claimed[at] = true;
		}
	return s;
}

struct Bitmaps {
	std::unique_ptr<BBitmap> source, destination;
};

Bitmaps MakeBitmaps(const Scene& s)
{
	Bitmaps b;
	b.source = std::make_unique<BBitmap>(s.source, s.space);
	b.destination = std::make_unique<BBitmap>(s.destination, B_RGBA32);
	EXPECT_GE(size_t(b.source->BitsLength()), s.bytes.size()) << s.name;
	std::memcpy(
		b.source->Bits(), s.bytes.data(), std::min(s.bytes.size(), size_t(b.source->BitsLength())));
	std::memset(b.destination->Bits(), kUntouched, size_t(b.destination->BitsLength()));
	return b;
}

std::vector<uint8_t> Enlarged(const Scene& s)
{
	if (s.space == B_CMAP8)
		UseGreyPalette();
	Bitmaps b = MakeBitmaps(s);
	IncreaseBitmap(b.source.get(), b.destination.get());
	const auto* bytes = static_cast<const uint8_t*>(b.destination->Bits());
	return {bytes, bytes + b.destination->BitsLength()};
}

class FilterTest : public testing::Test {
  protected:
	const EngineSettings fSettings;

	static std::vector<uint8_t> Reference(const Scene& s)
	{
		SetReferenceEngine(true);
		std::vector<uint8_t> want = Enlarged(s);
		SetReferenceEngine(false);
		EXPECT_NE(std::count(want.begin(), want.end(), kUntouched), std::ptrdiff_t(want.size()))
			<< s.name << ": the pair was refused, so the case tests nothing";
		return want;
	}

	static size_t Differences(const std::vector<uint8_t>& want, const std::vector<uint8_t>& got)
	{
		size_t wrong = 0;
		for (size_t i = 0; i < want.size(); i++)
			wrong += want[i] != got[i];
		return wrong;
	}
};

// A case by name, built only when its test runs (the searches take a moment).
struct SceneMaker {
	const char* name;
	Scene (*make)(const char* name);
};

void PrintTo(const SceneMaker& maker, std::ostream* out)
{
	*out << maker.name;
}

class AdversarialEnlargement : public FilterTest, public testing::WithParamInterface<SceneMaker> {};

TEST_P(AdversarialEnlargement, EveryTargetAndThreadCountGivesTheReferenceBytes)
{
	const Scene s = GetParam().make(GetParam().name);
	const std::vector<uint8_t> want = Reference(s);
	for (const int64_t target : hwy::SupportedAndGeneratedTargets()) {
		hwy::SetSupportedTargetsForTest(target);
		for (const int threads : kThreadCounts)
			for (const bool streamed : {false, true}) {
				// Rows streamed from their first 64-byte boundary on, as large destinations are.
				tolvex::SetStreamedBytes(streamed ? 1 : 0);
				SetScalingThreads(threads);
				EXPECT_EQ(Differences(want, Enlarged(s)), 0u)
					<< s.name << " on " << hwy::TargetName(target) << ", " << threads
					<< " thread(s)" << (streamed ? ", streamed" : "");
			}
	}
}

INSTANTIATE_TEST_SUITE_P(Cases, AdversarialEnlargement,
	testing::Values(
		// The viewer's bounds at its first step in and at its fifth, from smaller pictures.
		SceneMaker{"NearTiesAtTheViewersStep",
			+[](const char* name) {
				return NearTies(name, 200, 150, BRect(0, 0, 218.9f, 163.9f), B_RGBA32, 1);
			}},
		SceneMaker{"NearTiesAtFiveSteps",
			+[](const char* name) {
				return NearTies(name, 64, 48, BRect(0, 0, 102.0735f, 76.305f), B_RGBA32, 2);
			}},
		SceneMaker{"NearTiesAtRatioThreeSevenths",
			+[](const char* name) {
				return NearTies(name, 90, 60, BRect(0, 0, 209, 139), B_RGBA32, 3);
			}},
		SceneMaker{"NearTiesThroughThePalette",
			+[](const char* name) {
				return NearTies(name, 120, 90, BRect(0, 0, 131.5f, 98.5f), B_CMAP8, 4);
			}},
		// Rows wide enough to be blended and stored a part at a time, ties spread along them.
		SceneMaker{"NearTiesAlongAWideRow",
			+[](const char* name) {
				Scene s = Blank(name, 700, 12, BRect(0, 0, 1538.5f, 24.5f));
				FillNoise(s, 5);
				PlantNearTies(s, 1540, 26, 6, 60, 23);
				return s;
			}},
		SceneMaker{"TrapsForANarrowBound", +[](const char*) { return Traps(); }},
		SceneMaker{"RoundingDecidedTiesAtATenth",
			+[](const char* name) {
				return RoundingDecidedTies(name, 40, 30, BRect(0, 0, 399, 299));
			}},
		SceneMaker{"RoundingDecidedTiesAtATwentiethByAFourteenth",
			+[](const char* name) {
				return RoundingDecidedTies(name, 20, 14, BRect(0, 0, 399, 199));
			}},
		SceneMaker{"RoundingDecidedTiesAtThreeTenths",
			+[](const char* name) {
				return RoundingDecidedTies(name, 30, 20, BRect(0, 0, 99, 65.666664f));
			}},
		// kx = 51/256 (p = 8) with ky = 29/256 (q = 8) and 29/512 (q = 9).
		SceneMaker{"DyadicTiesAtSixteenBits",
			+[](const char* name) { return DyadicTies(name, 51, 29, 256, 256); }},
		SceneMaker{"DyadicTiesAtSeventeenBits",
			+[](const char* name) { return DyadicTies(name, 51, 29, 256, 512); }},
		SceneMaker{"DyadicTiesTwofold",
			+[](const char* name) { return DyadicTies(name, 40, 30, 80, 60); }},
		SceneMaker{"DyadicTiesAlongAWideRow",
			+[](const char* name) { return DyadicTies(name, 352, 8, 1408, 32); }},
		SceneMaker{"DyadicTiesFourByTwo",
			+[](const char* name) { return DyadicTies(name, 40, 30, 160, 60); }}),
	[](const testing::TestParamInfo<SceneMaker>& param) { return std::string(param.param.name); });

// The rounding-decided cases are adversarial only if the reference really rounds their exact
// ties down: its bytes there are k where the exact value k + 1/2 rounds to k + 1.
TEST_F(FilterTest, TheReferenceRoundsTheExactTiesDown)
{
	for (const Scene& s : {RoundingDecidedTies("Tenth", 40, 30, BRect(0, 0, 399, 299)),
			 RoundingDecidedTies("TwentiethByFourteenth", 20, 14, BRect(0, 0, 399, 199)),
			 RoundingDecidedTies("ThreeTenths", 30, 20, BRect(0, 0, 99, 65.666664f))}) {
		ASSERT_GE(s.ties.size(), 8u) << s.name;
		const std::vector<uint8_t> want = Reference(s);
		const size_t columns = size_t(std::ceil(s.destination.right + 1.0f));
		for (const Scene::Tie& tie : s.ties)
			EXPECT_EQ(
				int(want[(size_t(tie.y) * columns + size_t(tie.x)) * 4 + size_t(tie.channel)]),
				tie.roundedDown)
				<< s.name << " at (" << tie.x << ", " << tie.y << "), channel " << tie.channel;
	}
}

// Planted channels lie within the bound of a tie: the kernel must have recomputed about as many
// channels as were planted, on every target (counts are per run, all threads together).
TEST_F(FilterTest, PlantedNearTiesAreRecomputed)
{
	const Scene s = NearTies("NearTies", 200, 150, BRect(0, 0, 218.9f, 163.9f), B_RGBA32, 1);
	ASSERT_GT(s.planted, 120u);
	for (const int64_t target : hwy::SupportedAndGeneratedTargets()) {
		hwy::SetSupportedTargetsForTest(target);
		tolvex::ResetFilterCounts();
		Enlarged(s);
		const tolvex::FilterCounts counts = tolvex::ReadFilterCounts();
		EXPECT_EQ(counts.channels, uint64_t{220} * 165 * 4) << hwy::TargetName(target);
		EXPECT_GE(counts.recomputed, s.planted * 9 / 10) << hwy::TargetName(target);
	}
}

// Weights with at most 16 fraction bits in all are exact: no channel is tested or recomputed,
// although exact ties were planted; one bit more and the same kind of ties are recomputed.
TEST_F(FilterTest, TheTestIsSkippedUpToSixteenFractionBits)
{
	const Scene exact = DyadicTies("Sixteen", 51, 29, 256, 256);
	const Scene tested = DyadicTies("Seventeen", 51, 29, 256, 512);
	ASSERT_GT(exact.planted, 60u);
	ASSERT_GT(tested.planted, 60u);
	tolvex::ResetFilterCounts();
	Enlarged(exact);
	EXPECT_EQ(tolvex::ReadFilterCounts().recomputed, 0u);
	tolvex::ResetFilterCounts();
	Enlarged(tested);
	EXPECT_GE(tolvex::ReadFilterCounts().recomputed, tested.planted);
}

// The negative control: with the bound narrowed tenfold the filter trusts values it must not,
// and the case built for it shows wrong bytes on every target; so the cases above would notice
// a bound too small.
TEST_F(FilterTest, ATenthOfTheBoundGivesWrongBytes)
{
	const Scene s = Traps();
	ASSERT_EQ(s.planted, kTraps);
	const std::vector<uint8_t> want = Reference(s);
	tolvex::SetFilterMarginScale(0.1f);
	for (const int64_t target : hwy::SupportedAndGeneratedTargets()) {
		hwy::SetSupportedTargetsForTest(target);
		SetScalingThreads(1);
		EXPECT_GT(Differences(want, Enlarged(s)), 0u) << hwy::TargetName(target);
	}
}

}  // namespace
