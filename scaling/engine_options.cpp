// The engine's run-time settings: thread count and the reference switch, from the environment
// unless a caller has set them.
#include "tolvex_engine.h"

#include <omp.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kUnset = -1;

// Atomic, so that passes started at once from several threads (the C API allows it) may read
// them while the first of them sets them from the environment.
std::atomic<int> gThreads{kUnset};  // 0: one per core
std::atomic<int> gReference{kUnset};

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
	int threads = gThreads.load(std::memory_order_relaxed);
	if (threads == kUnset) {
		int unset = kUnset;
		threads = ThreadsFromEnvironment();
		if (!gThreads.compare_exchange_strong(unset, threads, std::memory_order_relaxed))
			threads = unset;
	}
	return threads > 0 ? threads : omp_get_num_procs();
}

void SetReferenceEngine(bool forced)
{
	gReference = forced ? 1 : 0;
}

bool ReferenceEngineForced()
{
	int reference = gReference.load(std::memory_order_relaxed);
	if (reference == kUnset) {
		int unset = kUnset;
		reference = ReferenceFromEnvironment() ? 1 : 0;
		if (!gReference.compare_exchange_strong(unset, reference, std::memory_order_relaxed))
			reference = unset;
	}
	return reference == 1;
}
