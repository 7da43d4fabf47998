// The engine's run-time settings: thread count and the reference switch, from the environment
// unless a caller has set them.
#include "tolvex_engine.h"

#include <omp.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr int kUnset = -1;

// The engine is entered from one thread at a time, so plain statics suffice.
int gThreads = kUnset;  // 0: one per core
int gReference = kUnset;

int ThreadsFromEnvironment()
{
	const char* text = std::getenv("TOLVEX_THREADS");
	if (text == nullptr || *text == '\0')
		return 0;
	char* end = nullptr;
	const long value = std::strtol(text, &end, 10);
	if (*end != '\0' || value < 0 || value > 4096)
		return 0;
	return static_cast<int>(value);
}

bool ReferenceFromEnvironment()
{
	const char* text = std::getenv("TOLVEX_REFERENCE");
	return text != nullptr && std::strcmp(text, "1") == 0;
}

}  // namespace

void SetScalingThreads(int count)
{
	gThreads = count < 0 ? 0 : count;
}

int ScalingThreads()
{
	if (gThreads == kUnset)
		gThreads = ThreadsFromEnvironment();
	return gThreads > 0 ? gThreads : omp_get_num_procs();
}

void SetReferenceEngine(bool forced)
{
	gReference = forced ? 1 : 0;
}

bool ReferenceEngineForced()
{
	if (gReference == kUnset)
		gReference = ReferenceFromEnvironment() ? 1 : 0;
	return gReference == 1;
}
