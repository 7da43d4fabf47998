// Bytes that the files in flight of a batch may hold at once.
#ifndef TOLVEX_MEMORY_BUDGET_H
#define TOLVEX_MEMORY_BUDGET_H

#include <condition_variable>
#include <cstdint>
#include <mutex>

// Grants bytes in the order they are asked for: a large file waits until enough is released
// rather than being passed over by smaller ones behind it, and a file larger than the whole
// budget still runs, alone. The budget stays whole however many threads ask.
class MemoryBudget {
  public:
	explicit MemoryBudget(uint64_t bytes);

	// Blocks until `bytes` fit beside what is held, or nothing is held; returns the grant.
	uint64_t Acquire(uint64_t bytes);
	void Release(uint64_t bytes);

	// Requests not granted yet.
	uint64_t Waiting();

	// A default for this machine: a quarter of its memory, at least 256 MiB.
	static uint64_t ForThisMachine();

  private:
	std::mutex fLock;
	std::condition_variable fChanged;
	const uint64_t fTotal;
	uint64_t fHeld = 0;
	uint64_t fNextTicket = 0;
	uint64_t fServing = 0;
};

// Holds a grant for as long as it lives.
class MemoryGrant {
  public:
	MemoryGrant(MemoryBudget& budget, uint64_t bytes)
		: fBudget(budget), fBytes(budget.Acquire(bytes))
	{
	}
	~MemoryGrant() { fBudget.Release(fBytes); }
	MemoryGrant(const MemoryGrant&) = delete;
	MemoryGrant& operator=(const MemoryGrant&) = delete;

  private:
	MemoryBudget& fBudget;
	const uint64_t fBytes;
};

#endif
