// Redraws the bar in place with a carriage return; a message first clears the bar's line.
#include "progress_bar.h"

#include <cstdio>

namespace {

// Worker threads count finished files and print messages through one mutex, so their output never
// interleaves. The two Locked methods expect the caller to hold it already. A flag remembers
// whether an unfinished bar is on the line, which tells the others whether there is anything to
// clear or end.
constexpr size_t kBarWidth = 30;

}  // namespace

ProgressBar::ProgressBar(size_t total, Style style, std::chrono::steady_clock::duration interval)
	: fTotal(total), fStyle(style), fInterval(interval), fStart(std::chrono::steady_clock::now()),
	  fLastLine(fStart)
{
}

void ProgressBar::Advance(bool failed)
{
	const std::lock_guard<std::mutex> hold(fLock);
	fDone++;
	fFailed += failed ? 1 : 0;
	DrawLocked();
}

void ProgressBar::Report(const std::string& line)
{
	const std::lock_guard<std::mutex> hold(fLock);
	ClearLocked();
	std::fprintf(stderr, "%s\n", line.c_str());
	// Only the bar needs restoring here; in the Lines style a message must not bring out a
	// progress line.
	if (fStyle == Style::Bar)
		DrawLocked();
}

void ProgressBar::Finish()
{
	const std::lock_guard<std::mutex> hold(fLock);
	if (fDrawn)
		std::fputc('\n', stderr);
	fDrawn = false;
}

void ProgressBar::DrawLocked()
{
	if (fTotal == 0)
		return;
	const std::string failures =
		fFailed == 0 ? std::string() : ", " + std::to_string(fFailed) + " failed";
	if (fStyle == Style::Bar) {
		// Whole division rounds down: 31 of 97 fills 930 / 97 = 9 cells, and the bar is full only
		// when every file is done.
		const size_t filled = fDone * kBarWidth / fTotal;
		std::string bar(filled, '#');
		bar.append(kBarWidth - filled, '.');
		std::fprintf(
			stderr, "\r[%s] %zu/%zu%s\033[K", bar.c_str(), fDone, fTotal, failures.c_str());
		std::fflush(stderr);
		fDrawn = true;
		return;
	}
	const auto now = std::chrono::steady_clock::now();
	// The last file prints no line, and since the clock starts at construction, a batch shorter
	// than the interval prints none at all.
	if (fStyle != Style::Lines || fDone == fTotal || now - fLastLine < fInterval)
		return;
	fLastLine = now;
	const double seconds = std::chrono::duration<double>(now - fStart).count();
	std::fprintf(stderr, "tolvex-resize: %zu/%zu done%s, %.0f s\n", fDone, fTotal, failures.c_str(),
		seconds);
	std::fflush(stderr);
}

void ProgressBar::ClearLocked()
{
	if (fDrawn)
		std::fputs("\r\033[K", stderr);
	fDrawn = false;
}
