// One checksum for every build: the seeded cases folded on the reference engine and on each
// vector target the processor runs (on one thread and on many) must all give the value kept in
// same_bits_checksums.h, on x86-64, 32-bit x86 and 64-bit ARM alike.
//   TOLVEX_CHECKSUM_CASES=N  checks only the stored counts up to N (emulated builds run a few)
#include "random_cases.h"
#include "same_bits_checksums.h"

#include <scale_job.h>
#include <tolvex_engine.h>

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kDefaultCases = 4000;
constexpr int kManyThreads = 7;

uint32_t MostCases()
{
	const char* text = std::getenv("TOLVEX_CHECKSUM_CASES");
	if (text == nullptr || *text == '\0')
		return kDefaultCases;
	return static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
}

std::vector<same_bits::StoredChecksum> StoredUpTo(uint32_t most)
{
	std::vector<same_bits::StoredChecksum> checked;
	for (const same_bits::StoredChecksum& stored : same_bits::kStored)
		if (stored.cases <= most)
			checked.push_back(stored);
	return checked;
}

std::string Hex(uint64_t value)
{
	char text[24];
	std::snprintf(text, sizeof text, "%016" PRIx64, value);
	return text;
}

// Leaves the engine as every other test expects it.
struct EngineSettings {
	~EngineSettings()
	{
		SetReferenceEngine(false);
		SetScalingThreads(0);
		tolvex::SetPixelsPerThread(0);
		hwy::SetSupportedTargetsForTest(0);
	}
};

struct Engine {
	std::string name;
	bool reference;
	int64_t target;
	int threads;
};

// The reference, then every vector target this processor runs, on 1 and on many threads
// (rows split even for small passes, so that threads do share them).
std::vector<Engine> EnginesHere()
{
	std::vector<Engine> engines{{"reference", true, 0, 1}};
	for (const int64_t target : hwy::SupportedAndGeneratedTargets())
		for (const int threads : {1, kManyThreads})
			engines.push_back({std::string(hwy::TargetName(target)) + ", " + std::to_string(threads)
								   + " thread(s)",
				false, target, threads});
	return engines;
}

TEST(SameBitsTest, EveryEngineFoldsTheStoredChecksum)
{
	const uint32_t most = MostCases();
	const std::vector<same_bits::StoredChecksum> checked = StoredUpTo(most);
	ASSERT_FALSE(checked.empty()) << "no checksum is kept for " << most
								  << " cases or fewer (TOLVEX_CHECKSUM_CASES)";

	const EngineSettings settings;
	tolvex::SetPixelsPerThread(1);
	for (const Engine& engine : EnginesHere()) {
		SetReferenceEngine(engine.reference);
		hwy::SetSupportedTargetsForTest(engine.target);
		SetScalingThreads(engine.threads);
		for (const same_bits::StoredChecksum& stored : checked) {
			const uint64_t checksum = random_cases::FoldCases(same_bits::kSeed, stored.cases);
			std::printf(
				"%u cases, %s: %s\n", stored.cases, engine.name.c_str(), Hex(checksum).c_str());
			std::fflush(stdout);
			EXPECT_EQ(Hex(checksum), Hex(stored.checksum))
				<< stored.cases << " cases, " << engine.name;
		}
	}
}

}  // namespace
