// The message queue shared by the posting threads and the looper's own thread.
#include <AppDefs.h>
#include <Looper.h>

#include <algorithm>
#include <chrono>

// Posted messages are copied under one lock into the queue of their rank, and the looper's thread
// takes them out starting from the lowest rank. Quitting closes the queues to new messages and
// wakes a waiting thread, which leaves whatever is still queued. The ranking and queued-message
// hooks run on the posting thread with the lock not held.
BLooper::BLooper() = default;

BLooper::~BLooper() = default;

status_t BLooper::PostMessage(uint32 code)
{
	BMessage message(code);
	return PostMessage(&message);
}

status_t BLooper::PostMessage(BMessage* message)
{
	if (message == nullptr)
		return B_BAD_VALUE;
	const int32 rank = std::clamp(QueueRank(message->what), int32{0}, kQueueRanks - 1);
	{
		std::lock_guard lock(fQueueLock);
		if (fClosed)
			return B_ERROR;
		fQueues[static_cast<size_t>(rank)].push_back(*message);
	}
	// From here the looper may already have taken the queued copy, so the hook below is given the
	// caller's message.
	fQueueChanged.notify_one();
	MessageQueued(*message);
	return B_OK;
}

bool BLooper::NextMessage(BMessage& message, int32 timeoutMs)
{
	std::unique_lock lock(fQueueLock);
	const auto first = [this] {
		return std::find_if(fQueues.begin(), fQueues.end(),
			[](const std::deque<BMessage>& queue) { return !queue.empty(); });
	};
	auto ready = [&] { return first() != fQueues.end() || fQuitting.load(); };
	if (timeoutMs < 0)
		fQueueChanged.wait(lock, ready);
	else if (!fQueueChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready))
		return false;
	const auto queue = first();
	if (fQuitting.load() || queue == fQueues.end())
		return false;
	message = std::move(queue->front());
	queue->pop_front();
	return true;
}

void BLooper::MessageQueued(const BMessage&) {}

int32 BLooper::QueueRank(uint32) const
{
	return 0;
}

void BLooper::DispatchMessage(BMessage* message, BHandler* handler)
{
	if (message->what == B_QUIT_REQUESTED) {
		if (QuitRequested())
			Quit();
		return;
	}
	(handler != nullptr ? handler : this)->MessageReceived(message);
}

bool BLooper::QuitRequested()
{
	return true;
}

void BLooper::Quit()
{
	{
		// Changed under the lock so that a waiter cannot test the flags, miss the notification and
		// then sleep on.
		std::lock_guard lock(fQueueLock);
		fClosed = true;
		fQuitting = true;
	}
	fQueueChanged.notify_all();
}

int32 BLooper::CountQueuedMessages() const
{
	std::lock_guard lock(fQueueLock);
	size_t count = 0;
	for (const std::deque<BMessage>& queue : fQueues)
		count += queue.size();
	return static_cast<int32>(count);
}
