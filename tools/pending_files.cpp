// A fixed table of names that a signal handler may read: it neither allocates nor locks, and
// unlink is safe to call from a handler.
#include "pending_files.h"

#include <atomic>
#include <climits>
#include <csignal>
#include <cstring>
#include <unistd.h>

namespace {

// One slot per writing thread is enough: the command has at most 1024 jobs and its main thread.
constexpr int kSlots = 1040;

enum : int { kFree, kClaimed, kArmed };

struct Slot {
	std::atomic<int> state{kFree};
	char path[PATH_MAX];
};

Slot gSlots[kSlots];

static_assert(std::atomic<int>::is_always_lock_free, "the handler reads the states");

void RemovePendingAndReraise(int signal)
{
	for (Slot& slot : gSlots)
		if (slot.state.load(std::memory_order_acquire) == kArmed)
			unlink(slot.path);
	// The handler was installed with SA_RESETHAND: the signal, blocked while the handler
	// runs, is delivered with its default action as the handler returns.
	raise(signal);
}

}  // namespace

void RemovePendingFilesOnSignals()
{
	for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
		struct sigaction previous {};
		if (sigaction(signal, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN)
			continue;
		struct sigaction action {};
		action.sa_handler = RemovePendingAndReraise;
		action.sa_flags = SA_RESETHAND;
		sigfillset(&action.sa_mask);
		sigaction(signal, &action, nullptr);
	}
}

PendingFile::PendingFile(const std::filesystem::path& path) : fSlot(-1)
{
	const std::string& name = path.native();
	if (name.size() >= PATH_MAX)
		return;
	for (int i = 0; i < kSlots; i++) {
		int expected = kFree;
		if (gSlots[i].state.compare_exchange_strong(expected, kClaimed)) {
			std::memcpy(gSlots[i].path, name.c_str(), name.size() + 1);
			gSlots[i].state.store(kArmed, std::memory_order_release);
			fSlot = i;
			return;
		}
	}
}

PendingFile::~PendingFile()
{
	if (fSlot >= 0)
		gSlots[fSlot].state.store(kFree, std::memory_order_release);
}
