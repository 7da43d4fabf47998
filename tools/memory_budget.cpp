// Tickets keep the grants in order; one condition wakes every waiter to look at its turn.
#include "memory_budget.h"

#include <algorithm>
#include <unistd.h>

// Callers take a numbered ticket and are served strictly in that order, all under one lock.
// Acquire adds to the held bytes and Release subtracts them, so each grant must be released once
// with the same amount.
MemoryBudget::MemoryBudget(uint64_t bytes) : fTotal(bytes) {}

uint64_t MemoryBudget::Acquire(uint64_t bytes)
{
	std::unique_lock<std::mutex> hold(fLock);
	const uint64_t ticket = fNextTicket++;
	fChanged.wait(
		hold, [&] { return ticket == fServing && (fHeld == 0 || fHeld + bytes <= fTotal); });
	fHeld += bytes;
	fServing++;
	// The next ticket may fit as well, and without this wake it would sleep until some release.
	fChanged.notify_all();
	return bytes;
}

void MemoryBudget::Release(uint64_t bytes)
{
	{
		const std::lock_guard<std::mutex> hold(fLock);
		fHeld -= bytes;
	}
	fChanged.notify_all();
}

uint64_t MemoryBudget::ForThisMachine()
{
	const long pages = sysconf(_SC_PHYS_PAGES);
	const long pageSize = sysconf(_SC_PAGE_SIZE);
	const uint64_t memory = pages > 0 && pageSize > 0
								? static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize)
								: 0;
	return std::max<uint64_t>(memory / 4, uint64_t{256} << 20);
}

uint64_t MemoryBudget::Waiting()
{
	const std::lock_guard<std::mutex> hold(fLock);
	return fNextTicket - fServing;
}
