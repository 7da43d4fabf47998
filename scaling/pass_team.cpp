// Helper threads kept between passes, which join a pass while its bands are being handed out.
//
// A pass of a millisecond or two is short next to the time a sleeping thread takes to wake (tens
// of microseconds each on a virtual machine, more when its processor is busy with other work).
// A team that waits at the end for every thread it woke, as a parallel region does, waits for
// the slowest wake-up even when that thread finds nothing left to do. Here the caller works from
// the start, and the helpers that wake in time share its bands; once the caller's share returns
// (every band handed out), the seats close and only the helpers that took one are waited for.
#include "pass_team.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <new>
#include <pthread.h>
#include <system_error>
#include <thread>

namespace tolvex {

namespace {

// How long the caller spins, once its own share is done, for helpers still on their last band
// before it sleeps: about a band's time, short next to a pass.
constexpr std::chrono::microseconds kCallerSpin{50};
// How long a helper spins for the next pass before it sleeps: passes run back to back (frames,
// bands of a large image, a batch of pictures in memory) then find it awake, for at most this
// much processor time spent per pass (measured: 2 x 2 boxes of 48 MB on five threads 9 %
// faster with it).
constexpr std::chrono::microseconds kHelperSpin{100};

struct Team {
	std::mutex busy;  // held by the pass that uses the team
	int helpers = 0;  // threads started so far (changed under busy)
	// Bumped for each pass, to wake the helpers.
	std::atomic<uint32_t> generation{0};
	// Helpers the current pass still takes, and how many of those that joined have returned.
	std::atomic<int> seats{0};
	std::atomic<int> finished{0};
	// The current pass's work, written before its seats open.
	TeamWork work = nullptr;
	void* context = nullptr;
};

// Never destroyed: helpers wait on it until the process ends.
std::atomic<Team*> gTeam{nullptr};

// Null when there was no memory for it.
Team* TheTeam()
{
	static const bool made = [] {
		gTeam.store(new (std::nothrow) Team);
		// A forked child has none of the helpers: it starts a team of its own.
		pthread_atfork(nullptr, nullptr, [] { gTeam.store(new (std::nothrow) Team); });
		return true;
	}();
	(void)made;
	return gTeam.load(std::memory_order_acquire);
}

void Relax()
{
#if defined(__x86_64__) || defined(__i386__)
	__builtin_ia32_pause();
#elif defined(__aarch64__)
	asm volatile("yield");
#endif
}

// Spins while busy() holds, for at most limit.
template <class Busy>
void SpinWhile(std::chrono::microseconds limit, Busy busy)
{
	const auto until = std::chrono::steady_clock::now() + limit;
	for (unsigned spins = 1; busy(); spins++) {
		if (spins % 64 == 0 && std::chrono::steady_clock::now() >= until)
			return;
		Relax();
	}
}

void Help(Team& team, uint32_t seen)
{
	for (;;) {
		SpinWhile(
			kHelperSpin, [&] { return team.generation.load(std::memory_order_acquire) == seen; });
		team.generation.wait(seen, std::memory_order_acquire);
		seen = team.generation.load(std::memory_order_acquire);
		int free = team.seats.load(std::memory_order_acquire);
		while (free > 0
			   && !team.seats.compare_exchange_weak(
				   free, free - 1, std::memory_order_acquire, std::memory_order_acquire)) {
		}
		if (free <= 0)
			continue;  // woke too late: the pass is closed, or full
		team.work(team.context);
		team.finished.fetch_add(1, std::memory_order_release);
		team.finished.notify_one();
	}
}

// Starts helpers until there are count, or as many as the system gives.
void Grow(Team& team, int count)
{
	while (team.helpers < count) {
		try {
			std::thread(Help, std::ref(team), team.generation.load(std::memory_order_relaxed))
				.detach();
		} catch (const std::system_error&) {
			return;
		} catch (const std::bad_alloc&) {
			return;
		}
		team.helpers++;
	}
}

void AwaitHelpers(Team& team, int joined)
{
	const auto pending = [&] { return team.finished.load(std::memory_order_acquire) < joined; };
	SpinWhile(kCallerSpin, pending);
	for (int finished; (finished = team.finished.load(std::memory_order_acquire)) < joined;)
		team.finished.wait(finished, std::memory_order_acquire);
}

}  // namespace

bool RunOnTeam(int threads, TeamWork work, void* context)
{
	Team* const made = TheTeam();
	if (made == nullptr) {
		// No team to be had: the caller does the work alone.
		work(context);
		return true;
	}
	Team& team = *made;
	const std::unique_lock<std::mutex> lock(team.busy, std::try_to_lock);
	if (!lock.owns_lock())
		return false;
	Grow(team, threads - 1);
	const int seats = std::clamp(threads - 1, 0, team.helpers);
	team.work = work;
	team.context = context;
	team.finished.store(0, std::memory_order_relaxed);
	team.seats.store(seats, std::memory_order_release);
	team.generation.fetch_add(1, std::memory_order_release);
	// Only as many sleeping helpers as there are seats are woken (spinning ones see it anyway).
	if (seats == team.helpers)
		team.generation.notify_all();
	else
		for (int i = 0; i < seats; i++)
			team.generation.notify_one();
	work(context);
	const int joined = seats - team.seats.exchange(0, std::memory_order_acq_rel);
	AwaitHelpers(team, joined);
	return true;
}

}  // namespace tolvex
