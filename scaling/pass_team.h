// Helper threads kept between passes, which join a pass while its bands are being handed out.
#ifndef TOLVEX_PASS_TEAM_H
#define TOLVEX_PASS_TEAM_H

namespace tolvex {

using TeamWork = void (*)(void* context);

// Runs work(context) on the calling thread and on up to threads - 1 helpers, and returns once
// every thread that started it has returned. The work must share itself out dynamically (as
// RowBands does): a helper that wakes after the caller's own call has returned no longer joins,
// so a pass never waits for a thread that did none of it. Returns false, having run nothing,
// while another pass holds the team (the caller then finds threads of its own). Helpers that
// cannot be started, for want of threads or memory, leave the work to those that can. The work
// must not throw.
bool RunOnTeam(int threads, TeamWork work, void* context);

}  // namespace tolvex

#endif
