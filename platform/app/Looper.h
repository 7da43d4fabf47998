// A message queue and the thread that works through it, one message at a time.
#ifndef _LOOPER_H
#define _LOOPER_H

#include <Handler.h>
#include <Message.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

typedef int32 thread_id;

class BLooper : public BHandler {
  public:
	BLooper();
	~BLooper() override;

	// Puts a copy of the message (or a message with only this code) at the end of the queue of
	// its rank (see QueueRank()). Safe from any thread; never waits for the looper's thread.
	// B_ERROR once the looper quits.
	status_t PostMessage(uint32 code);
	status_t PostMessage(BMessage* message);

	// Hands one message of the queue to its handler. The base asks QuitRequested() for
	// B_QUIT_REQUESTED and quits if it agrees; every other message goes to MessageReceived().
	virtual void DispatchMessage(BMessage* message, BHandler* handler);
	// Whether the looper may quit now; the base agrees.
	virtual bool QuitRequested();
	// Stops the loop after the message being handled. Loopers with a thread of their own
	// destroy themselves when their loop ends.
	virtual void Quit();

	// The id of the looper's thread (1 for the main thread), or -1 while it has none.
	thread_id Thread() const { return fThread; }
	// Messages waiting, for tests and diagnostics.
	int32 CountQueuedMessages() const;

  protected:
	// The number of ranks; QueueRank() answers below it.
	static constexpr int32 kQueueRanks = 4;
	// Where a message with this code waits: the looper's thread takes every message of rank 0
	// before any of rank 1, and so on; within a rank, messages keep the order they came in.
	// Called on the posting thread, so it must not look at the looper's state. The base puts
	// every message in rank 0: one plain queue.
	virtual int32 QueueRank(uint32 code) const;
	// Takes the next message, waiting up to `timeoutMs` (forever when negative); false when
	// none came or the looper is quitting.
	bool NextMessage(BMessage& message, int32 timeoutMs);
	// Whether Quit() was called.
	bool IsQuitting() const { return fQuitting.load(); }
	void SetThread(thread_id thread) { fThread = thread; }
	// Runs after `message` was queued, on the posting thread, so it must not look at the
	// looper's state: lets a looper whose thread sleeps elsewhere (the application's, in the
	// display's event wait) wake up, and a window know at once that it is asked to close.
	virtual void MessageQueued(const BMessage& message);

  private:
	mutable std::mutex fQueueLock;
	std::condition_variable fQueueChanged;
	std::array<std::deque<BMessage>, kQueueRanks> fQueues;
	std::atomic<bool> fQuitting{false};
	bool fClosed = false;
	thread_id fThread = -1;
};

#endif
