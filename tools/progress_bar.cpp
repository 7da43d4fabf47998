// Redraws the bar in place with a carriage return; a message first clears the bar's line.
#include "progress_bar.h"

#include <cstdio>

namespace {

constexpr size_t kBarWidth = 30;

}  // namespace

ProgressBar::ProgressBar(size_t total, bool visible) : fTotal(total), fVisible(visible) {}

void ProgressBar::Advance()
{
	const std::lock_guard<std::mutex> hold(fLock);
	fDone++;
	DrawLocked();
}

void ProgressBar::Report(const std::string& line)
{
	const std::lock_guard<std::mutex> hold(fLock);
	ClearLocked();
	std::fprintf(stderr, "%s\n", line.c_str());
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
	if (!fVisible || fTotal == 0)
		return;
	const size_t filled = fDone * kBarWidth / fTotal;
	std::string bar(filled, '#');
	bar.append(kBarWidth - filled, '.');
	std::fprintf(stderr, "\r[%s] %zu/%zu", bar.c_str(), fDone, fTotal);
	std::fflush(stderr);
	fDrawn = true;
}

void ProgressBar::ClearLocked()
{
	if (fDrawn)
		std::fputs("\r\033[K", stderr);
	fDrawn = false;
}
