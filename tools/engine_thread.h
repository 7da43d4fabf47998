// One thread of its own that makes every scaling call of the program.
#ifndef TOLVEX_ENGINE_THREAD_H
#define TOLVEX_ENGINE_THREAD_H

#include <Bitmap.h>
#include <scale_image.h>

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

// The engine is entered from one thread at a time and spreads each call over the cores with
// a pool of threads that belongs to the calling thread. Calling it from every file's worker
// in turn would keep one such pool per worker; handing every call to this one thread keeps
// one pool, however many files are decoded and encoded at once.
class EngineThread {
  public:
	EngineThread();
	~EngineThread();

	EngineThread(const EngineThread&) = delete;
	EngineThread& operator=(const EngineThread&) = delete;

	// ResizeBitmap(source, destination) under `control` (its edges, its cancel flag) on the
	// engine's thread; returns when it is done. Calls from several threads are queued and run
	// one after another.
	tolvex::ScaleResult Resize(
		BBitmap* source, BBitmap* destination, const tolvex::ScaleControl& control);

	// Runs `work` (a band of a file scaled in rows, say) on the engine's thread the same way.
	// What `work` throws is thrown here, in the caller's thread, and the engine's thread goes
	// on serving. When the engine's thread could not be started, `work` runs on the caller's.
	void Run(const std::function<void()>& work);

  private:
	struct Request {
		const std::function<void()>* work;
		std::exception_ptr error;
		bool done = false;
	};

	void Serve();

	std::mutex fLock;
	std::condition_variable fWork;
	std::condition_variable fFinished;
	std::deque<Request*> fQueue;
	bool fStopping = false;
	// Held by a call run on its caller's thread, when the engine's own could not start.
	std::mutex fInline;
	std::thread fThread;  // last: starts once the members above exist
};

#endif
