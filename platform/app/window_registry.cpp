// The shared table of windows, their threads and their frames in transit.
#include "window_registry.h"

#include "app_backend.h"

#include <Window.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <thread>

namespace tolvex::app::registry {

namespace {

// everShown is set by AddShown and never cleared, so a window whose shown entry has since been
// removed still does not count as hidden.
struct Tracked {
	BWindow* window;
	bool everShown;
};

// The slot holds one frame at most: a newer frame replaces one that TakeFrames has not yet
// collected.
struct Shown {
	BWindow* window;
	BRect frame;
	std::string title;
	FrameBuffer pending;
	bool hasPending = false;
};

std::mutex gLock;
std::vector<Tracked> gAll;
std::map<int32, Shown> gShown;
int32 gNextId = 1;

// Guards gThreads alone. No function here takes both locks, so there is no locking order to keep.
std::mutex gThreadLock;
std::vector<std::thread> gThreads;

}  // namespace

void Track(BWindow* window)
{
	std::lock_guard lock(gLock);
	gAll.push_back({window, false});
}

void Untrack(BWindow* window)
{
	std::lock_guard lock(gLock);
	std::erase_if(gAll, [window](const Tracked& entry) { return entry.window == window; });
}

int32 AddShown(BWindow* window, BRect frame, const std::string& title)
{
	std::lock_guard lock(gLock);
	for (Tracked& entry : gAll)
		if (entry.window == window)
			entry.everShown = true;
	// Ids only count up and are not handed out again on removal, so a late message or frame for a
	// removed window finds no entry instead of reaching another window.
	const int32 id = gNextId++;
	gShown.emplace(id, Shown{window, frame, title, {}, false});
	return id;
}

void RemoveShown(int32 id)
{
	std::lock_guard lock(gLock);
	gShown.erase(id);
}

bool WindowPlacement(int32 id, BRect& frame, std::string& title)
{
	std::lock_guard lock(gLock);
	const auto found = gShown.find(id);
	if (found == gShown.end())
		return false;
	frame = found->second.frame;
	title = found->second.title;
	return true;
}

bool Post(int32 id, BMessage& message)
{
	// Posting only queues a copy, so the lock is held for moments; and a window removes its
	// entry under this lock before it is destroyed, so the pointer is alive here.
	std::lock_guard lock(gLock);
	const auto found = gShown.find(id);
	if (found == gShown.end())
		return false;
	return found->second.window->PostMessage(&message) == B_OK;
}

void PostToAll(uint32 code)
{
	std::lock_guard lock(gLock);
	for (auto& [id, shown] : gShown)
		shown.window->PostMessage(code);
}

void HandOver(int32 id, FrameBuffer& frame)
{
	{
		std::lock_guard lock(gLock);
		const auto found = gShown.find(id);
		if (found == gShown.end())
			return;
		std::swap(found->second.pending, frame);
		found->second.hasPending = true;
	}
	// Called after the lock is released, so the woken thread can enter TakeFrames without waiting
	// for this one. An unknown id returned earlier, leaving the caller's frame untouched and
	// waking nobody.
	backend::Wake();
}

std::vector<std::pair<int32, FrameBuffer>> TakeFrames()
{
	std::vector<std::pair<int32, FrameBuffer>> frames;
	std::lock_guard lock(gLock);
	for (auto& [id, shown] : gShown) {
		if (!shown.hasPending)
			continue;
		frames.emplace_back(id, std::move(shown.pending));
		// A moved-from buffer has no promised content, and the next HandOver swaps this one out to
		// its caller, so it is replaced by a fresh one.
		shown.pending = FrameBuffer();
		shown.hasPending = false;
	}
	return frames;
}

void StartThread(std::function<void()> body)
{
	std::lock_guard lock(gThreadLock);
	gThreads.emplace_back(std::move(body));
}

void JoinThreads()
{
	// Joining happens on a swapped-out list without the lock, so a thread being joined can still
	// call StartThread; the loop repeats until a pass finds no new threads. It must not run on a
	// thread started here, which would end up joining itself.
	for (;;) {
		std::vector<std::thread> threads;
		{
			std::lock_guard lock(gThreadLock);
			threads.swap(gThreads);
		}
		if (threads.empty())
			return;
		for (std::thread& thread : threads)
			thread.join();
	}
}

// The result is a snapshot: once the lock is released, a listed window may be shown or destroyed,
// so the caller must rule that out before using the pointers.
std::vector<BWindow*> HiddenWindows()
{
	std::vector<BWindow*> hidden;
	std::lock_guard lock(gLock);
	for (const Tracked& entry : gAll)
		if (!entry.everShown)
			hidden.push_back(entry.window);
	return hidden;
}

}  // namespace tolvex::app::registry
