// The progress of a batch on standard error, and messages that do not tear it: on a terminal a
// bar redrawn in place, elsewhere (a log, a pipe) a line now and then.
#ifndef TOLVEX_PROGRESS_BAR_H
#define TOLVEX_PROGRESS_BAR_H

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>

class ProgressBar {
  public:
	enum class Style {
		Bar,  // "[#########.....................] 31/97, 2 failed", redrawn with a carriage return
		Lines,  // "tolvex-resize: 31/97 done, 2 failed, 12 s" every `interval`
		None,   // messages only
	};

	ProgressBar(size_t total, Style style,
		std::chrono::steady_clock::duration interval = std::chrono::seconds(10));

	// One more file done, and whether it failed.
	void Advance(bool failed);
	// Prints one line on standard error above the bar.
	void Report(const std::string& line);
	// Leaves the bar at its last state and ends its line.
	void Finish();

  private:
	void DrawLocked();
	void ClearLocked();

	std::mutex fLock;
	const size_t fTotal;
	const Style fStyle;
	const std::chrono::steady_clock::duration fInterval;
	const std::chrono::steady_clock::time_point fStart;
	std::chrono::steady_clock::time_point fLastLine;
	size_t fDone = 0;
	size_t fFailed = 0;
	bool fDrawn = false;
};

#endif
