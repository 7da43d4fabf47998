// The message queue shared by the posting threads and the looper's own thread.
#include <AppDefs.h>
#include <Looper.h>

#include <chrono>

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
	{
		std::lock_guard lock(fQueueLock);
		if (fClosed)
			return B_ERROR;
		fQueue.push_back(*message);
	}
	fQueueChanged.notify_one();
	MessageQueued();
	return B_OK;
}

bool BLooper::NextMessage(BMessage& message, int32 timeoutMs)
{
	std::unique_lock lock(fQueueLock);
	auto ready = [this] { return !fQueue.empty() || fQuitting.load(); };
	if (timeoutMs < 0)
		fQueueChanged.wait(lock, ready);
	else if (!fQueueChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready))
		return false;
	if (fQuitting.load() || fQueue.empty())
		return false;
	message = std::move(fQueue.front());
	fQueue.pop_front();
	return true;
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
		std::lock_guard lock(fQueueLock);
		fClosed = true;
		fQuitting = true;
	}
	fQueueChanged.notify_all();
}

int32 BLooper::CountQueuedMessages() const
{
	std::lock_guard lock(fQueueLock);
	return static_cast<int32>(fQueue.size());
}
