// A queue of scaling requests (whole bitmaps, bands of rows) served in order by one thread.
#include "engine_thread.h"

#include <tolvex_resizer.h>

EngineThread::EngineThread() : fThread([this] { Serve(); }) {}

EngineThread::~EngineThread()
{
	{
		const std::lock_guard<std::mutex> hold(fLock);
		fStopping = true;
	}
	fWork.notify_one();
	fThread.join();
}

void EngineThread::Resize(BBitmap* source, BBitmap* destination, tolvex::Edges edges)
{
	Run([=] { tolvex::ResizeBitmap(source, destination, {edges, nullptr}); });
}

void EngineThread::Run(const std::function<void()>& work)
{
	Request request{&work};
	std::unique_lock<std::mutex> hold(fLock);
	fQueue.push_back(&request);
	fWork.notify_one();
	fFinished.wait(hold, [&] { return request.done; });
}

void EngineThread::Serve()
{
	std::unique_lock<std::mutex> hold(fLock);
	for (;;) {
		fWork.wait(hold, [this] { return fStopping || !fQueue.empty(); });
		if (fQueue.empty())
			return;
		Request* request = fQueue.front();
		fQueue.pop_front();
		hold.unlock();
		(*request->work)();
		hold.lock();
		request->done = true;
		fFinished.notify_all();
	}
}
