// A queue of scaling requests (whole bitmaps, bands of rows) served in order by one thread.
#include "engine_thread.h"

#include <tolvex_resizer.h>

#include <system_error>

EngineThread::EngineThread()
{
	try {
		fThread = std::thread([this] { Serve(); });
	} catch (const std::system_error&) {
		// No thread to be had: each call runs on its caller's thread instead, one at a time.
	}
}

EngineThread::~EngineThread()
{
	{
		const std::lock_guard<std::mutex> hold(fLock);
		fStopping = true;
	}
	fWork.notify_one();
	if (fThread.joinable())
		fThread.join();
}

tolvex::ScaleResult EngineThread::Resize(
	BBitmap* source, BBitmap* destination, const tolvex::ScaleControl& control)
{
	tolvex::ScaleResult result = tolvex::ScaleResult::kRefused;
	Run([&] { result = tolvex::ResizeBitmap(source, destination, control); });
	return result;
}

void EngineThread::Run(const std::function<void()>& work)
{
	if (!fThread.joinable()) {
		const std::lock_guard<std::mutex> hold(fInline);
		work();
		return;
	}
	Request request{&work, nullptr, false};
	std::unique_lock<std::mutex> hold(fLock);
	fQueue.push_back(&request);
	fWork.notify_one();
	fFinished.wait(hold, [&] { return request.done; });
	if (request.error)
		std::rethrow_exception(request.error);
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
		try {
			(*request->work)();
		} catch (...) {
			// Handed back to the thread that asked for the work.
			request->error = std::current_exception();
		}
		hold.lock();
		request->done = true;
		fFinished.notify_all();
	}
}
