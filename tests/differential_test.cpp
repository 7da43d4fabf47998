// The vector passes, on every instruction set the processor offers and on 1, 2 and many
// threads, against the reference, byte for byte, over thousands of seeded random cases, each
// with blank edges and with extended ones (samples past the source reading its last column or
// row).
//   TOLVEX_DIFFERENTIAL_CASES=N  runs the first N cases instead of the default count
//   TOLVEX_DIFFERENTIAL_CASE=N   replays case N alone and prints what it is
#include "engine_settings.h"
#include "random_cases.h"

#include <Screen.h>
#include <ScreenPalette.h>
#include <bitmap_planes.h>
#include <scale_job.h>
#include <tolvex_engine.h>

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using random_cases::CaseBitmaps;
using random_cases::Operation;
using random_cases::ScalingCase;

constexpr uint64_t kSeed = 0x7011e5c0ffee2026ull;
constexpr uint32_t kDefaultCaseCount = 4000;
// An odd count, so that bands of rows rarely come out even.
constexpr int kManyThreads = 7;
constexpr size_t kGuardBytes = 64;
constexpr int kMaxReported = 10;
constexpr tolvex::Edges kEdges[] = {tolvex::Edges::kBlank, tolvex::Edges::kExtend};

long EnvironmentNumber(const char* name, long fallback)
{
	const char* text = std::getenv(name);
	if (text == nullptr || *text == '\0')
		return fallback;
	return std::strtol(text, nullptr, 10);
}

// The pass that the case's public call runs, if it runs one (rather than a copy or nothing).
bool PlanCasePass(const ScalingCase& c, const CaseBitmaps& bitmaps, const color_map* palette,
	tolvex::BitmapScale& scale)
{
	const BBitmap* source = bitmaps.source.get();
	const BBitmap* destination = bitmaps.destination.get();
	const bool rgb = c.sourceSpace == B_RGB32 || c.sourceSpace == B_RGBA32;
	const color_map* map = c.sourceSpace == B_CMAP8 ? palette : nullptr;
	if (!rgb && map == nullptr)
		return false;
	if (c.operation == Operation::Decrease)
		return tolvex::PlanBitmapDecrease(source, destination, map, scale);
	if (c.source == c.destination && c.sourceSpace == c.destinationSpace)
		return false;
	return tolvex::PlanBitmapIncrease(source, destination, map, scale);
}

// Where two blocks first differ, as "byte i: want x, got y", or empty when they are equal.
std::string FirstDifference(const uint8_t* want, const uint8_t* got, size_t length)
{
	for (size_t i = 0; i < length; i++)
		if (want[i] != got[i])
			return "byte " + std::to_string(i) + " (pixel " + std::to_string(i / 4) + "): want "
				   + std::to_string(want[i]) + ", got " + std::to_string(got[i]);
	return {};
}

bool Threaded(const ScalingCase& c)
{
	return c.index % 16 == 0;
}

struct Checker {
	std::vector<std::string> failures;
	size_t failureCount = 0;

	void Fail(const ScalingCase& c, const std::string& where, const std::string& what)
	{
		if (failureCount++ < kMaxReported)
			failures.push_back(random_cases::Describe(c) + "\n  " + where + ": " + what
							   + "\n  replay: TOLVEX_DIFFERENTIAL_CASE=" + std::to_string(c.index));
	}

	// Runs one case every way with the given edges and returns the reference's destination
	// block.
	std::vector<uint8_t> Check(
		const ScalingCase& c, const std::vector<int64_t>& targets, tolvex::Edges edges)
	{
		random_cases::UseCasePalette(c);
		// Every other case writes its destination as the large ones are, with streamed stores
		// from each row's first 64-byte boundary on, on the targets that have them.
		tolvex::SetStreamedBytes(c.index % 2 == 1 ? 1 : 0);
		const BScreen screen(B_MAIN_SCREEN_ID);
		const std::string edgesName = edges == tolvex::Edges::kExtend ? "extended edges, " : "";

		SetReferenceEngine(true);
		CaseBitmaps reference = random_cases::MakeBitmaps(c);
		random_cases::RunCase(c, reference, edges);
		const std::vector<uint8_t> want = random_cases::DestinationBytes(reference);
		SetReferenceEngine(false);

		// The public call on the vector engine: the whole block, untouched bytes included.
		SetScalingThreads(Threaded(c) ? kManyThreads : 1);
		CaseBitmaps fast = random_cases::MakeBitmaps(c);
		random_cases::RunCase(c, fast, edges);
		const std::string difference =
			want == random_cases::DestinationBytes(fast)
				? std::string()
				: FirstDifference(
					want.data(), random_cases::DestinationBytes(fast).data(), want.size());
		if (!difference.empty())
			Fail(c, edgesName + "public call", difference);

		tolvex::BitmapScale scale;
		if (!PlanCasePass(c, fast, screen.ColorMap(), scale))
			return want;
		const size_t written = size_t{scale.plan.size.columns} * scale.plan.size.rows * 4;
		std::vector<uint8_t> block(written + kGuardBytes);
		// Every target on one thread. The split into bands of rows does not depend on the
		// target, so 2 and many threads run on the best one (the first), for every sixteenth case:
		// on a busy machine a team of threads costs far more than a small case.
		for (const int64_t target : targets) {
			hwy::SetSupportedTargetsForTest(target);
			const std::vector<int> threadCounts = target == targets.front() && Threaded(c)
													  ? std::vector<int>{1, 2, kManyThreads}
													  : std::vector<int>{1};
			for (const int threads : threadCounts) {
				SetScalingThreads(threads);
				block.assign(block.size(), random_cases::kUntouchedByte);
				scale.destination.first = block.data();
				tolvex::ScaleImage(scale.source, scale.destination, scale.plan, {edges});
				const std::string where = edgesName + hwy::TargetName(target) + ", "
										  + std::to_string(threads) + " thread(s)";
				const std::string wrong = FirstDifference(want.data(), block.data(), written);
				if (!wrong.empty())
					Fail(c, where, wrong);
				for (size_t i = written; i < block.size(); i++)
					if (block[i] != random_cases::kUntouchedByte) {
						Fail(c, where, "wrote guard byte " + std::to_string(i - written));
						break;
					}
			}
		}
		hwy::SetSupportedTargetsForTest(0);
		return want;
	}
};

TEST(DifferentialTest, VectorTargetsAndThreadsMatchTheReference)
{
	const EngineSettings settings;
	const std::vector<int64_t> targets = hwy::SupportedAndGeneratedTargets();
	ASSERT_FALSE(targets.empty());
	std::string names;
	for (const int64_t target : targets)
		names += std::string(" ") + hwy::TargetName(target);

	Checker checker;
	const long replay = EnvironmentNumber("TOLVEX_DIFFERENTIAL_CASE", -1);
	if (replay >= 0) {
		const ScalingCase c = random_cases::MakeCase(kSeed, static_cast<uint32_t>(replay));
		std::printf("%s\n", random_cases::Describe(c).c_str());
		for (const tolvex::Edges edges : kEdges)
			checker.Check(c, targets, edges);
	} else {
		const auto count = static_cast<uint32_t>(
			EnvironmentNumber("TOLVEX_DIFFERENTIAL_CASES", kDefaultCaseCount));
		uint64_t checksums[2] = {random_cases::kFoldStart, random_cases::kFoldStart};
		for (uint32_t i = 0; i < count; i++) {
			const ScalingCase c = random_cases::MakeCase(kSeed, i);
			for (size_t e = 0; e < 2; e++) {
				const std::vector<uint8_t> want = checker.Check(c, targets, kEdges[e]);
				checksums[e] = random_cases::Fold(checksums[e], want.data(), want.size());
			}
		}
		std::printf(
			"%u cases on%s (1 thread; the first also on 2 and %d for every sixteenth case); "
			"reference checksums %016llx (blank edges), %016llx (extended)\n",
			count, names.c_str(), kManyThreads, static_cast<unsigned long long>(checksums[0]),
			static_cast<unsigned long long>(checksums[1]));
	}
	for (const std::string& failure : checker.failures)
		ADD_FAILURE() << failure;
	EXPECT_EQ(checker.failureCount, 0u) << "cases differ from the reference";
}

// Threads and targets must not make a run depend on anything but its cases.
TEST(DifferentialTest, FoldingTwiceGivesTheSameChecksum)
{
	const EngineSettings settings;
	SetScalingThreads(kManyThreads);
	EXPECT_EQ(random_cases::FoldCases(kSeed, 100), random_cases::FoldCases(kSeed, 100));
}

}  // namespace
