// The vector reduction (single-precision filter, integer boxes, exact per-pixel sums) on inputs
// built to be hard for it: near-ties planted per pixel, exact ties that only the reference's
// order of roundings decides, deep footprints and round ratios. Every case runs on every vector
// target the processor offers and on 1, 2 and 7 threads, byte for byte against the reference.
#include <Bitmap.h>
#include <filter_stats.h>
#include <footprint.h>
#include <scale_job.h>
#include <tolvex_engine.h>
#include <tolvex_resizer.h>

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include "engine_settings.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using tolvex::Footprint;
using tolvex::FootprintAxis;

constexpr int kThreadCounts[] = {1, 2, 7};

BRect Sized(uint32_t width, uint32_t height)
{
	return BRect(0.0f, 0.0f, static_cast<float>(width) - 1.0f, static_cast<float>(height) - 1.0f);
}

std::unique_ptr<BBitmap> Source(BRect bounds, color_space space = B_RGBA32)
{
	auto bitmap = std::make_unique<BBitmap>(bounds, space);
	std::memset(bitmap->Bits(), 0, static_cast<size_t>(bitmap->BitsLength()));
	return bitmap;
}

uint8_t* Bytes(BBitmap& bitmap)
{
	return static_cast<uint8_t*>(bitmap.Bits());
}

uint32_t Columns(const BBitmap& bitmap)
{
	const BRect b = bitmap.Bounds();
	return static_cast<uint32_t>(std::ceil(static_cast<double>(b.right - b.left + 1.0f)));
}

std::vector<uint8_t> Reduce(BBitmap& source, BRect destination)
{
	BBitmap out(destination, B_RGBA32);
	std::memset(out.Bits(), 0xA5, static_cast<size_t>(out.BitsLength()));
	DecreaseBitmap(&source, &out);
	return {Bytes(out), Bytes(out) + out.BitsLength()};
}

std::vector<uint8_t> ReferenceBytes(BBitmap& source, BRect destination)
{
	SetReferenceEngine(true);
	std::vector<uint8_t> want = Reduce(source, destination);
	SetReferenceEngine(false);
	return want;
}

// Runs the reduction on every target and thread count; the first difference from the
// reference, with where it happened, or empty when every run matched.
std::string DifferenceAnywhere(BBitmap& source, BRect destination)
{
	const std::vector<uint8_t> want = ReferenceBytes(source, destination);
	for (const int64_t target : hwy::SupportedAndGeneratedTargets()) {
		hwy::SetSupportedTargetsForTest(target);
		for (const int threads : kThreadCounts) {
			SetScalingThreads(threads);
			const std::vector<uint8_t> got = Reduce(source, destination);
			for (size_t i = 0; i < want.size(); i++)
				if (got[i] != want[i]) {
					hwy::SetSupportedTargetsForTest(0);
					return std::string(hwy::TargetName(target)) + ", " + std::to_string(threads)
						   + " thread(s): byte " + std::to_string(i) + " (pixel "
						   + std::to_string(i / 4) + ") want " + std::to_string(want[i]) + ", got "
						   + std::to_string(got[i]);
				}
		}
	}
	hwy::SetSupportedTargetsForTest(0);
	SetScalingThreads(0);
	return {};
}

// Channels that the filter handed to the exact sums in one run on the best target, one thread.
uint64_t RecomputedChannels(BBitmap& source, BRect destination)
{
	SetScalingThreads(1);
	tolvex::ResetFilterCounts();
	Reduce(source, destination);
	SetScalingThreads(0);
	return tolvex::ReadFilterCounts().recomputed;
}

// The filter needs vectors; the scalar target takes the exact sums throughout.
bool FilterRunsHere()
{
	return std::string(hwy::TargetName(hwy::SupportedAndGeneratedTargets().front())) != "SCALAR";
}

uint32_t NextRandom(uint32_t& state)
{
	state = state * 1664525u + 1013904223u;
	return state >> 8;
}

void FillNoise(BBitmap& bitmap, uint32_t seed, uint8_t low = 0, uint8_t high = 255)
{
	uint8_t* bytes = Bytes(bitmap);
	for (int32 i = 0; i < bitmap.BitsLength(); i++)
		bytes[i] = static_cast<uint8_t>(low + NextRandom(seed) % (uint32_t{high} - low + 1u));
}

// The footprint of one destination pixel and the source geometry it reads.
struct PixelFootprint {
	FootprintAxis x, y;
	uint32_t columns, rows;  // taps along each axis
	double area;             // the reference's weight total

	PixelFootprint(float kx, float ky, uint32_t column, uint32_t row)
		: x(Footprint(kx, static_cast<float>(column))), y(Footprint(ky, static_cast<float>(row)))
	{
		columns = static_cast<uint32_t>(x.last - x.first) + 1;
		rows = static_cast<uint32_t>(y.last - y.first) + 1;
		area = tolvex::ReferenceArea(x, y);
	}

	double Weight(uint32_t i, uint32_t j) const
	{
		return tolvex::TapWeight(x, i) * tolvex::TapWeight(y, j);
	}
};

// Sets one channel of the footprint's samples so that the footprint's exact average lies as
// close to some k + 1/2 as two of its bytes can bring it (long double estimate); returns how
// close it came.
long double PlantNearTie(BBitmap& source, uint32_t sw, const PixelFootprint& f, size_t channel)
{
	uint8_t* bytes = Bytes(source);
	const auto at = [&](uint32_t i, uint32_t j) -> uint8_t& {
		return bytes[((static_cast<size_t>(f.y.first) + j) * sw + static_cast<size_t>(f.x.first)
						 + i)
						 * 4
					 + channel];
	};
	// The two heaviest taps: the one that sweeps and the one that is solved for.
	std::vector<std::pair<double, uint32_t>> taps;
	for (uint32_t j = 0; j < f.rows; j++)
		for (uint32_t i = 0; i < f.columns; i++)
			taps.push_back({f.Weight(i, j), j * f.columns + i});
	std::sort(taps.rbegin(), taps.rend());
	if (taps.size() < 2 || taps[1].first <= 0.0)
		return 1.0L;
	const uint32_t a = taps[0].second, b = taps[1].second;
	const long double wa = taps[0].first, wb = taps[1].first;
	long double rest = 0.0L;
	for (const auto& [w, t] : taps)
		if (t != a && t != b)
			rest += static_cast<long double>(w) * at(t % f.columns, t / f.columns);
	long double best = 1.0L;
	uint8_t bestA = 0, bestB = 0;
	const long double area = static_cast<long double>(f.area);
	const long double middle = std::nearbyint((rest + 127.5L * (wa + wb)) / area - 0.5L);
	for (int va = 0; va < 256; va++) {
		const long double partial = rest + wa * va;
		for (long double k = middle - 1.0L; k <= middle + 1.0L; k += 1.0L) {
			const long double vb = ((k + 0.5L) * area - partial) / wb;
			const long double rounded = std::nearbyint(vb);
			if (rounded < 0.0L || rounded > 255.0L)
				continue;
			const long double value = (partial + wb * rounded) / area;
			const long double distance = std::fabs(value - (k + 0.5L));
			if (distance < best) {
				best = distance;
				bestA = static_cast<uint8_t>(va);
				bestB = static_cast<uint8_t>(rounded);
			}
		}
	}
	at(a % f.columns, a / f.columns) = bestA;
	at(b % f.columns, b / f.columns) = bestB;
	return best;
}

struct Geometry {
	const char* name;
	uint32_t width, height;  // source
	BRect destination;
};

// Ratios of at least 1 that the filter takes: round ones, where exact ties are common, the
// viewer's zoom-out steps with their fractional bounds, and a few in between.
const Geometry kFilterGeometries[] = {
	{"TenNinths", 120, 90, Sized(108, 81)},
	{"ZoomOutOnce", 100, 80, BRect(0, 0, 89.1f, 71.1f)},
	{"ZoomOutFiveTimes", 100, 80, BRect(0, 0, 58.4649f, 46.7127f)},
	{"ZoomOutTwentyTimes", 300, 200, BRect(0, 0, 36.3613f, 24.1724f)},
	{"ThreeHalves", 90, 60, Sized(60, 40)},
	{"FiveHalvesByFourThirds", 100, 80, Sized(40, 60)},
	{"AlmostOne", 200, 50, Sized(199, 49)},
};

void PrintTo(const Geometry& g, std::ostream* os)
{
	*os << g.name;
}

class FilterGeometry : public testing::TestWithParam<Geometry> {};

// Near-ties at every third destination pixel each way, so that no two planted footprints
// share a source pixel; every channel planted on its own.
TEST_P(FilterGeometry, PlantedNearTiesMatchTheReference)
{
	const EngineSettings settings;
	const Geometry& g = GetParam();
	auto source = Source(Sized(g.width, g.height));
	FillNoise(*source, g.width * 7919u + g.height);
	const float kx =
		static_cast<float>(g.width) / (g.destination.right - g.destination.left + 1.0f);
	const float ky =
		static_cast<float>(g.height) / (g.destination.bottom - g.destination.top + 1.0f);
	const BBitmap probe(g.destination, B_RGBA32);
	const uint32_t columns = Columns(probe);
	const auto rows = static_cast<uint32_t>(probe.BitsLength() / 4) / columns;
	// Ratios whose weights have few bits keep every average far from k + 1/2 (at 3/2 it is a
	// multiple of 1/9): only the channels planted this close must reach the exact sums.
	constexpr long double kClose = 1e-6L;
	uint64_t close = 0;
	for (uint32_t y = 1; y < rows; y += 3)
		for (uint32_t x = 1; x < columns; x += 3) {
			const PixelFootprint f(kx, ky, x, y);
			if (f.x.last >= static_cast<float>(g.width) || f.y.last >= static_cast<float>(g.height))
				continue;
			for (size_t channel = 0; channel < 4; channel++)
				close += PlantNearTie(*source, g.width, f, channel) < kClose;
		}
	EXPECT_EQ(DifferenceAnywhere(*source, g.destination), "");
	// The planting must do its work: the filter cannot settle most channels planted this close
	// to a tie (a filter that settled them all would be wrong on some).
	if (FilterRunsHere()) {
		EXPECT_GE(RecomputedChannels(*source, g.destination), close / 2);
	}
}

// Noise, and two levels a unit apart, whose footprint averages land on or next to k + 1/2.
TEST_P(FilterGeometry, NoiseAndTwoLevelsMatchTheReference)
{
	const EngineSettings settings;
	const Geometry& g = GetParam();
	auto source = Source(Sized(g.width, g.height));
	FillNoise(*source, g.width + 31u * g.height);
	EXPECT_EQ(DifferenceAnywhere(*source, g.destination), "") << "noise";
	uint8_t* bytes = Bytes(*source);
	for (uint32_t r = 0; r < g.height; r++)
		for (uint32_t c = 0; c < g.width; c++)
			for (uint32_t k = 0; k < 4; k++)
				bytes[(size_t{r} * g.width + c) * 4 + k] =
					static_cast<uint8_t>((k < 2 ? 254 : 127) + ((c + (k % 2 == 0 ? r : 0)) % 2));
	EXPECT_EQ(DifferenceAnywhere(*source, g.destination), "") << "two levels";
}

// A palette source goes through the same kernels as its colours.
TEST_P(FilterGeometry, PaletteSourceMatchesTheReference)
{
	const EngineSettings settings;
	const Geometry& g = GetParam();
	auto source = Source(Sized(g.width, g.height), B_CMAP8);
	FillNoise(*source, g.width * 3u + g.height);
	EXPECT_EQ(DifferenceAnywhere(*source, g.destination), "");
}

INSTANTIATE_TEST_SUITE_P(Ratios, FilterGeometry, testing::ValuesIn(kFilterGeometries),
	[](const testing::TestParamInfo<Geometry>& param) { return std::string(param.param.name); });

// Rounding-decided ties: a footprint of four columns, the two edge columns of equal weight a
// and two full columns, over two rows of many-bit weights c and d (no full rows). With the
// edge columns at u and v, u + v = 2k + 1, and the full ones at m and n, m + n = 2k + 1, the
// exact average is k + 1/2, but the reference rounds its corner products and its running sum
// and lands below, on byte k; the filter's value lies next to k + 1, so only a recomputation
// in the reference's own order gives k. Found by an exact search near the top-left corner,
// where positions are small and weights have the most bits; kept are the ties whose byte
// changes when the corners are added in another order or before the edge terms.
struct TieCase {
	uint32_t width, height;
	BRect destination;
	uint32_t x, y;
	int u, v, m, n, k;
};

// Both edges count, the footprint spans `span` indices past its first, and the float edge
// weight is the exact sum of the two edge weights.
bool EdgesCount(const FootprintAxis& a, float span)
{
	return a.last == a.first + span && a.firstWeight > tolvex::kWeightThreshold
		   && a.lastWeight > tolvex::kWeightThreshold
		   && static_cast<double>(a.firstWeight) + static_cast<double>(a.lastWeight)
				  == static_cast<double>(a.edgeWeight);
}

enum class Order { Reference, CornersSwapped, CornersFirst };

// The pixel's byte with its terms added in the given order: the reference's is the four edge
// terms of the full columns (top, bottom of each), then the corners top-left, bottom-left,
// top-right, bottom-right, each (byte x wx) x wy.
int TieByte(
	Order order, const TieCase& t, const FootprintAxis& fx, const FootprintAxis& fy, double area)
{
	const double a = fx.firstWeight, c = fy.firstWeight, d = fy.lastWeight;
	const double ua = t.u * a, va = t.v * a;
	const double edges[4] = {t.m * c, t.m * d, t.n * c, t.n * d};
	const double corners[4] = {ua * c, ua * d, va * c, va * d};
	const int cornerOrder[2][4] = {{0, 1, 2, 3}, {0, 2, 1, 3}};
	const int* orderOfCorners = cornerOrder[order == Order::CornersSwapped ? 1 : 0];
	double s = 0.0;
	if (order != Order::CornersFirst)
		for (const double e : edges)
			s += e;
	for (int i = 0; i < 4; i++)
		s += corners[orderOfCorners[i]];
	if (order == Order::CornersFirst)
		for (const double e : edges)
			s += e;
	return static_cast<int>(s / area + 0.5);
}

// True when a + b is exact in double, so that the reference's area has no rounding.
bool ExactSum(double a, double b)
{
	const double s = a + b;
	const double bPart = s - a;
	return (a - (s - bPart)) + (b - bPart) == 0.0;
}

std::vector<TieCase> FindRoundingDecidedTies(size_t wanted)
{
	std::vector<TieCase> found;
	size_t swapped = 0, first = 0;
	for (uint32_t width = 8; width <= 24 && found.size() < wanted; width++)
		for (int xStep = 32; xStep < static_cast<int>(width) * 32 && found.size() < wanted;
			 xStep++) {
			const float right = static_cast<float>(xStep) / 32.0f;
			const float kx = static_cast<float>(width) / (right + 1.0f);
			for (uint32_t x = 1; x <= 4 && static_cast<float>(x) < right; x++) {
				const FootprintAxis fx = Footprint(kx, static_cast<float>(x));
				if (!EdgesCount(fx, 3.0f) || fx.firstWeight != fx.lastWeight
					|| fx.last >= static_cast<float>(width))
					continue;
				for (uint32_t height = 3; height <= 6 && found.size() < wanted; height++)
					for (int yStep = 32; yStep < static_cast<int>(height) * 32; yStep++) {
						const float bottom = static_cast<float>(yStep) / 32.0f;
						const float ky = static_cast<float>(height) / (bottom + 1.0f);
						const FootprintAxis fy = Footprint(ky, 1.0f);
						if (!EdgesCount(fy, 1.0f) || fy.last >= static_cast<float>(height))
							continue;
						// Two full columns: the weight total is WY + WY, then + WX x WY.
						const float total = fy.edgeWeight + fy.edgeWeight;
						const double corner =
							static_cast<double>(fx.edgeWeight) * static_cast<double>(fy.edgeWeight);
						if (!ExactSum(total, corner))
							continue;
						const double area = static_cast<double>(total) + corner;
						for (int k = 1; k < 254 && found.size() < wanted; k++)
							for (int p = 1; p <= 3; p++) {
								const TieCase t{width, height, BRect(0, 0, right, bottom), x, 1,
									k + p, k + 1 - p, k + 1, k, k};
								if (t.u > 255 || t.v < 0
									|| TieByte(Order::Reference, t, fx, fy, area) != k)
									continue;
								const bool bySwapping =
									TieByte(Order::CornersSwapped, t, fx, fy, area) != k;
								const bool byOrder =
									TieByte(Order::CornersFirst, t, fx, fy, area) != k;
								if ((bySwapping && swapped < wanted / 2)
									|| (byOrder && first < wanted / 2)) {
									swapped += bySwapping;
									first += byOrder;
									found.push_back(t);
									break;
								}
							}
						if (found.size() >= wanted)
							break;
					}
			}
		}
	return found;
}

TEST(DecreaseFilterTest, RoundingDecidedTiesMatchTheReference)
{
	const EngineSettings settings;
	const std::vector<TieCase> ties = FindRoundingDecidedTies(16);
	ASSERT_GE(ties.size(), 8u) << "the search no longer finds such ties";
	for (const TieCase& t : ties) {
		auto source = Source(Sized(t.width, t.height));
		const float kx = static_cast<float>(t.width) / (t.destination.right + 1.0f);
		const float ky = static_cast<float>(t.height) / (t.destination.bottom + 1.0f);
		const FootprintAxis fx = Footprint(kx, static_cast<float>(t.x));
		const FootprintAxis fy = Footprint(ky, static_cast<float>(t.y));
		const int columnBytes[4] = {t.u, t.m, t.n, t.v};
		for (uint32_t r = 0; r < 2; r++)
			for (uint32_t i = 0; i < 4; i++)
				std::memset(Bytes(*source)
								+ ((static_cast<size_t>(fy.first) + r) * t.width
									  + static_cast<size_t>(fx.first) + i)
									  * 4,
					columnBytes[i], 4);
		const std::string where = std::to_string(t.width) + "x" + std::to_string(t.height)
								  + " into right " + std::to_string(t.destination.right)
								  + ", bottom " + std::to_string(t.destination.bottom) + ", pixel ("
								  + std::to_string(t.x) + ", " + std::to_string(t.y) + "), bytes "
								  + std::to_string(t.u) + " " + std::to_string(t.m) + " "
								  + std::to_string(t.n) + " " + std::to_string(t.v);
		const BBitmap probe(t.destination, B_RGBA32);
		const size_t at = (size_t{t.y} * Columns(probe) + t.x) * 4;
		ASSERT_EQ(ReferenceBytes(*source, t.destination)[at], t.k) << where;
		EXPECT_EQ(DifferenceAnywhere(*source, t.destination), "") << where;
	}
}

// Footprints deeper than any seeded case reaches: more rows than the table of row starts, more
// samples in one box than integer lanes hold without a flush, rows wider than many blocks of
// columns, and a box just inside the integer pass's limit.
TEST(DecreaseFilterTest, DeepFootprintsMatchTheReference)
{
	const EngineSettings settings;
	const Geometry cases[] = {
		{"HundredRowsDeep", 5, 300, Sized(2, 3)},
		{"HundredFortyRowsDeep", 3, 1000, Sized(1, 7)},
		{"WiderThanManyColumnBlocks", 33000, 3, Sized(14999, 2)},
		{"WholeRatioWiderThanManyColumnBlocks", 33000, 4, Sized(16500, 2)},
		{"BoxJustInsideTheIntegerPass", 2047, 2047, Sized(1, 1)},
	};
	for (const Geometry& g : cases) {
		auto source = Source(Sized(g.width, g.height));
		FillNoise(*source, g.width ^ g.height);
		EXPECT_EQ(DifferenceAnywhere(*source, g.destination), "") << g.name;
	}
	// More than 2^23 samples of 255 in one box overflow 32-bit lanes unless they are flushed.
	auto full = Source(Sized(4100, 2055));
	std::memset(full->Bits(), 255, static_cast<size_t>(full->BitsLength()));
	EXPECT_EQ(DifferenceAnywhere(*full, Sized(1, 1)), "") << "one box";
	EXPECT_EQ(DifferenceAnywhere(*full, BRect(0, 0, -0.1f, 0)), "") << "one box past the source";
}

// 2 x 2 boxes stored past the caches, as large destinations are: rows of an odd count of pixels
// start at every alignment, so the single pixels before the first aligned store vary.
TEST(DecreaseFilterTest, StreamedHalvesMatchTheReference)
{
	const EngineSettings settings;
	tolvex::SetStreamedBytes(1);
	for (const uint32_t width : {37u, 201u}) {
		auto source = Source(Sized(width * 2, 40));
		FillNoise(*source, width);
		EXPECT_EQ(DifferenceAnywhere(*source, Sized(width, 20)), "") << width;
	}
}

// The filter's bound does real work: with the margin scaled down tenfold it trusts values it
// must not, and some bytes differ from the reference. Values next to 255 have the coarsest
// float spacing, and two levels at 10/9 give exact ties.
TEST(DecreaseFilterTest, NarrowerMarginGivesWrongBytes)
{
	const EngineSettings settings;
	if (!FilterRunsHere())
		GTEST_SKIP() << "no vector target runs the filter here";
	auto source = Source(Sized(1000, 750));
	FillNoise(*source, 2026u, 200, 255);
	const BRect destination = Sized(900, 675);
	const std::vector<uint8_t> want = ReferenceBytes(*source, destination);
	SetScalingThreads(1);
	EXPECT_EQ(Reduce(*source, destination), want) << "with the proven margin";
	tolvex::SetFilterMarginScale(0.1f);
	const std::vector<uint8_t> got = Reduce(*source, destination);
	size_t wrong = 0;
	for (size_t i = 0; i < want.size(); i++)
		wrong += got[i] != want[i];
	EXPECT_GT(wrong, 0u) << "a margin a tenth of the proven one should let some ties through";
}

}  // namespace
