// The zoom step and the scaled bounds against exact products rounded once.
#include "zoom_rule.h"
#include "zoom_walk.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <random>
#include <sstream>
#include <string>

namespace {

// A type that holds the product of a float and a double (24 + 53 bits) exactly, so that one
// conversion to float is the reference rounding.
#if defined(__SIZEOF_FLOAT128__)
__extension__ typedef __float128 Exact;
#define TOLVEX_HAVE_EXACT 1
#elif LDBL_MANT_DIG >= 113
typedef long double Exact;
#define TOLVEX_HAVE_EXACT 1
#endif

#ifdef TOLVEX_HAVE_EXACT
float ReferenceStep(float factor, double step)
{
	return static_cast<float>(static_cast<Exact>(factor) * static_cast<Exact>(step));
}

// Exact as long as right and left are within 2^80 of each other's scale, as in these tests.
float ReferenceSpan(float last, float first, float factor)
{
	return static_cast<float>(
		(static_cast<Exact>(last) - static_cast<Exact>(first)) * static_cast<Exact>(factor));
}
#endif

struct WalkCase {
	const char* keys;
	float factor;
};

void PrintTo(const WalkCase& c, std::ostream* out)
{
	*out << '"' << c.keys << '"';
}

// "+-" is InOut, no key at all NoKey.
std::string WalkName(const testing::TestParamInfo<WalkCase>& info)
{
	std::string name;
	for (const char* key = info.param.keys; *key != '\0'; key++)
		name += *key == '+' ? "In" : "Out";
	return name.empty() ? "NoKey" : name;
}

class ZoomWalk : public testing::TestWithParam<WalkCase> {};

TEST_P(ZoomWalk, GivesExactFactor)
{
	EXPECT_EQ(FactorAfterKeys(GetParam().keys), GetParam().factor) << "keys " << GetParam().keys;
}

INSTANTIATE_TEST_SUITE_P(KeySequences, ZoomWalk,
	testing::Values(WalkCase{"", 1.0f}, WalkCase{"+", 1.10000002384185791015625f},
		WalkCase{"++", 1.21000003814697265625f}, WalkCase{"-", 0.89999997615814208984375f},
		WalkCase{"--", 0.810000002384185791015625f},
		// A step and its opposite do not return to 1.
		WalkCase{"+-", 0.9900000095367431640625f}, WalkCase{"-+", 0.989999949932098388671875f}),
	WalkName);

// Factors whose product, rounded to a double first, lands on a float halfway point or just past
// it, so that a second rounding to float picks the wrong neighbour.
struct TrapCase {
	float factor;
	double step;
	float once;
	float twice;
};

void PrintTo(const TrapCase& c, std::ostream* out)
{
	*out << std::hexfloat << c.factor << " x " << c.step;
}

// The step's direction and the factor in hexadecimal, 0x1.e6e82ap-1 as OutFrom0x1_e6e82ap_1.
std::string TrapName(const testing::TestParamInfo<TrapCase>& info)
{
	std::ostringstream factor;
	factor << std::hexfloat << info.param.factor;
	std::string name = (info.param.step > 1 ? "InFrom" : "OutFrom") + factor.str();
	for (char& c : name)
		if (c == '.' || c == '-' || c == '+')
			c = '_';
	return name;
}

class ZoomDoubleRoundingTrap : public testing::TestWithParam<TrapCase> {};

TEST_P(ZoomDoubleRoundingTrap, RoundsOnce)
{
	const TrapCase& c = GetParam();
	ASSERT_NE(static_cast<float>(static_cast<double>(c.factor) * c.step), c.once)
		<< "not a trap for rounding twice";
	EXPECT_EQ(static_cast<float>(static_cast<double>(c.factor) * c.step), c.twice);
	EXPECT_EQ(ZoomStep(c.factor, c.step), c.once);
}

INSTANTIATE_TEST_SUITE_P(Traps, ZoomDoubleRoundingTrap,
	testing::Values(TrapCase{0x1.e6e82ap-1f, kZoomOutStep, 0x1.b6375ap-1f, 0x1.b63758p-1f},
		TrapCase{0x1.45f302p-2f, kZoomOutStep, 0x1.255ab6p-2f, 0x1.255ab4p-2f},
		TrapCase{0x1.db3becp-3f, kZoomInStep, 0x1.0560f6p-2f, 0x1.0560f4p-2f}),
	TrapName);

TEST(ZoomStep, PassesNonFiniteAndZeroThrough)
{
	constexpr float inf = std::numeric_limits<float>::infinity();
	EXPECT_TRUE(std::isnan(ZoomStep(std::numeric_limits<float>::quiet_NaN(), kZoomInStep)));
	EXPECT_EQ(ZoomStep(inf, kZoomOutStep), inf);
	EXPECT_EQ(ZoomStep(-inf, kZoomInStep), -inf);
	EXPECT_EQ(ZoomStep(0.0f, kZoomInStep), 0.0f);
	// The largest float times 1.1 is past the float range and rounds to infinity.
	EXPECT_EQ(ZoomStep(FLT_MAX, kZoomInStep), inf);
	// The smallest subnormal times 0.9 rounds back to itself.
	EXPECT_EQ(ZoomStep(FLT_TRUE_MIN, kZoomOutStep), FLT_TRUE_MIN);
}

#ifdef TOLVEX_HAVE_EXACT
TEST(ZoomStep, LongRandomWalkMatchesExactProduct)
{
	std::mt19937 random(20261222);
	float factor = 1.0f;
	for (int i = 0; i < 200000; i++) {
		double step = (random() & 1) != 0 ? kZoomInStep : kZoomOutStep;
		// Stay between 2^-40 and 2^40 so the walk keeps crossing binades in both directions.
		if (factor > 0x1p40f)
			step = kZoomOutStep;
		if (factor < 0x1p-40f)
			step = kZoomInStep;
		const float expected = ReferenceStep(factor, step);
		ASSERT_EQ(ZoomStep(factor, step), expected) << "step " << i << " from " << factor;
		factor = expected;
	}
}

TEST(ZoomStep, AnyFloatMatchesExactProduct)
{
	std::mt19937 random(7);
	std::uniform_int_distribution<uint32_t> bits(0, 0x7f7fffffu);  // positive finite floats
	for (int i = 0; i < 200000; i++) {
		const float factor = std::bit_cast<float>(bits(random));
		for (double step : {kZoomInStep, kZoomOutStep})
			ASSERT_EQ(ZoomStep(factor, step), ReferenceStep(factor, step)) << factor;
	}
}
#endif

struct BoundsCase {
	const char* name;
	BRect source;
	float factor;
	BRect expected;
};

void PrintTo(const BoundsCase& c, std::ostream* out)
{
	*out << c.name;
}

class ZoomBounds : public testing::TestWithParam<BoundsCase> {};

TEST_P(ZoomBounds, ScalesSpansWithoutPlusOne)
{
	const BoundsCase& c = GetParam();
	const BRect got = ZoomedBounds(c.source, c.factor);
	EXPECT_TRUE(got == c.expected)
		<< "got (" << got.left << ", " << got.top << ", " << got.right << ", " << got.bottom << ")";
}

INSTANTIATE_TEST_SUITE_P(Sources, ZoomBounds,
	testing::Values(BoundsCase{"Unzoomed", BRect(0, 0, 639, 479), 1.0f, BRect(0, 0, 639, 479)},
		BoundsCase{"OneStepIn", BRect(0, 0, 639, 479), 1.10000002384185791015625f,
			BRect(0, 0, 702.9000244140625f, 526.9000244140625f)},
		BoundsCase{"OneStepOut", BRect(0, 0, 639, 479), 0.89999997615814208984375f,
			BRect(0, 0, 575.0999755859375f, 431.0999755859375f)},
		// Only the spans count: an offset source gives the same copy.
		BoundsCase{"OffsetSource", BRect(10, -20, 649, 459), 1.10000002384185791015625f,
			BRect(0, 0, 702.9000244140625f, 526.9000244140625f)},
		BoundsCase{
			"OnePixelStaysOnePixel", BRect(0, 0, 0, 0), 1.21000003814697265625f, BRect(0, 0, 0, 0)},
		// right - left rounded to a float first would be 1, and 1 x 3 is 3; the exact span
		// 1 + 2^-24 times 3 rounds up to the next float above 3.
		BoundsCase{
			"SpanNotRoundedFirst", BRect(-0x1p-24f, 0, 1, 0), 3.0f, BRect(0, 0, 0x1.800002p+1f, 0)},
		// A tiny negative left edge: the double sum of right x f and -left x f lands on a
		// float halfway point, and only the remainder it dropped decides the rounding.
		BoundsCase{"TinyEdgeRoundsOnce", BRect(-0x1.26b22ap-54f, 0, 0x1.6p+7f, 0), 0x1.bfb33p+1f,
			BRect(0, 0, 0x1.33cb32p+9f, 0)},
		BoundsCase{"TinyEdgeRoundsOnceDown", BRect(0, -0x1.51e9a6p-63f, 0, 0x1.8p+3f),
			0x1.c8863cp-1f, BRect(0, 0, 0, 0x1.5664aep+3f)}),
	[](const testing::TestParamInfo<BoundsCase>& param) { return std::string(param.param.name); });

#ifdef TOLVEX_HAVE_EXACT
TEST(ZoomedBounds, RandomBoundsMatchExactProduct)
{
	std::mt19937 random(99);
	std::uniform_real_distribution<float> edge(-5000.0f, 5000.0f);
	std::uniform_real_distribution<float> span(0.0f, 20000.0f);
	std::uniform_real_distribution<float> factor(0.001f, 40.0f);
	std::uniform_real_distribution<float> mantissa(1.0f, 2.0f);
	std::uniform_int_distribution<int> tinyExponent(-70, -20);
	// Half the sources start a tiny step left of and above the origin, where the exact span
	// needs more bits than a double holds.
	auto start = [&](int i) {
		return (i & 1) != 0 ? edge(random) : -std::ldexp(mantissa(random), tinyExponent(random));
	};
	for (int i = 0; i < 200000; i++) {
		const float left = start(i);
		const float top = start(i);
		const BRect source(left, top, left + span(random), top + span(random));
		const float f = factor(random);
		const BRect got = ZoomedBounds(source, f);
		ASSERT_EQ(got.right, ReferenceSpan(source.right, source.left, f)) << i;
		ASSERT_EQ(got.bottom, ReferenceSpan(source.bottom, source.top, f)) << i;
		ASSERT_EQ(got.left, 0.0f);
		ASSERT_EQ(got.top, 0.0f);
	}
}
#endif

}  // namespace
