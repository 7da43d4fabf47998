// One checksum for every build: the seeded cases folded on the reference engine and on each
// vector target the processor runs, threads as a user gets them, must all give the value kept
// in same_bits_checksums.h, on x86-64, 32-bit x86 and 64-bit ARM alike; with blank edges and
// with extended ones, each with its own stored values. (The differential
// test compares thread counts; tiny passes forced onto many threads would only make this slow.)
//   TOLVEX_CHECKSUM_CASES=N  checks only the stored counts up to N (emulated builds run a few)
#include "random_cases.h"
#include "same_bits_checksums.h"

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

uint32_t MostCases()
{
	const char* text = std::getenv("TOLVEX_CHECKSUM_CASES");
	if (text == nullptr || *text == '\0')
		return kDefaultCases;
	return static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
}

template <size_t kCount>
std::vector<same_bits::StoredChecksum> StoredUpTo(
	const same_bits::StoredChecksum (&kept)[kCount], uint32_t most)
{
	std::vector<same_bits::StoredChecksum> checked;
	for (const same_bits::StoredChecksum& stored : kept)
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
		hwy::SetSupportedTargetsForTest(0);
	}
};

struct Engine {
	std::string name;
	bool reference;
	int64_t target;
};

// The reference, then every vector target this processor runs.
std::vector<Engine> EnginesHere()
{
	std::vector<Engine> engines{{"reference", true, 0}};
	for (const int64_t target : hwy::SupportedAndGeneratedTargets())
		engines.push_back({hwy::TargetName(target), false, target});
	return engines;
}

void ExpectStoredChecksums(const std::vector<same_bits::StoredChecksum>& checked,
	tolvex::Edges edges, const char* edgesName)
{
	const EngineSettings settings;
	for (const Engine& engine : EnginesHere()) {
		SetReferenceEngine(engine.reference);
		hwy::SetSupportedTargetsForTest(engine.target);
		for (const same_bits::StoredChecksum& stored : checked) {
			const uint64_t checksum =
				random_cases::FoldCases(same_bits::kSeed, stored.cases, edges);
			std::printf("%u cases, %s%s: %s\n", stored.cases, edgesName, engine.name.c_str(),
				Hex(checksum).c_str());
			std::fflush(stdout);
			EXPECT_EQ(Hex(checksum), Hex(stored.checksum))
				<< stored.cases << " cases, " << edgesName << engine.name;
		}
	}
}

TEST(SameBitsTest, EveryEngineFoldsTheStoredChecksum)
{
	const uint32_t most = MostCases();
	const std::vector<same_bits::StoredChecksum> checked = StoredUpTo(same_bits::kStored, most);
	ASSERT_FALSE(checked.empty()) << "no checksum is kept for " << most
								  << " cases or fewer (TOLVEX_CHECKSUM_CASES)";
	ExpectStoredChecksums(checked, tolvex::Edges::kBlank, "");
}

TEST(SameBitsTest, EveryEngineFoldsTheStoredChecksumWithExtendedEdges)
{
	const uint32_t most = MostCases();
	const std::vector<same_bits::StoredChecksum> checked =
		StoredUpTo(same_bits::kStoredExtended, most);
	ASSERT_FALSE(checked.empty()) << "no checksum is kept for " << most
								  << " cases or fewer (TOLVEX_CHECKSUM_CASES)";
	ExpectStoredChecksums(checked, tolvex::Edges::kExtend, "extended edges, ");
}

}  // namespace
