// A one-line progress bar on standard error for a batch, and messages that do not tear it.
#ifndef TOLVEX_PROGRESS_BAR_H
#define TOLVEX_PROGRESS_BAR_H

#include <cstddef>
#include <mutex>
#include <string>

class ProgressBar {
  public:
	// Draws only when `visible` (standard error is a terminal); messages are printed either way.
	ProgressBar(size_t total, bool visible);

	// One more file done.
	void Advance();
	// Prints one line on standard error above the bar.
	void Report(const std::string& line);
	// Leaves the bar at its last state and ends its line.
	void Finish();

  private:
	void DrawLocked();
	void ClearLocked();

	std::mutex fLock;
	const size_t fTotal;
	const bool fVisible;
	size_t fDone = 0;
	bool fDrawn = false;
};

#endif
