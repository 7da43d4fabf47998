// The application's loop: display events in, messages handled, window frames out.
#include <Application.h>

#include <AppDefs.h>
#include <Window.h>

#include "app_backend.h"
#include "internal_messages.h"
#include "window_registry.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

using namespace tolvex::app;

BApplication* be_app = nullptr;

namespace {

const char* ProgramName()
{
	return program_invocation_short_name;
}

[[noreturn]] void FailDisplay(const char* what, const std::string& reason)
{
	std::fprintf(stderr, "%s: %s: %s\n", ProgramName(), what, reason.c_str());
	std::fflush(stderr);
	// Window threads may be running; leave without running their objects' destructors.
	std::_Exit(EXIT_FAILURE);
}

class Sink : public backend::EventSink {
  public:
	explicit Sink(BApplication& application) : fApplication(application) {}
	void ToWindow(int32 windowId, BMessage& message) override { registry::Post(windowId, message); }
	void ToApplication(BMessage& message) override { fApplication.PostMessage(&message); }

  private:
	BApplication& fApplication;
};

}  // namespace

BApplication::BApplication(const char* signature, status_t* error)
	: fSignature(signature != nullptr ? signature : "")
{
	be_app = this;
	std::string reason;
	fInitStatus = backend::Start(reason) ? B_OK : B_ERROR;
	if (error != nullptr) {
		*error = fInitStatus;
		return;
	}
	if (fInitStatus != B_OK)
		FailDisplay("cannot open the display", reason);
}

BApplication::BApplication(const char* signature) : BApplication(signature, nullptr) {}

BApplication::~BApplication()
{
	EndWindows();
	if (fInitStatus == B_OK)
		backend::Stop();
	be_app = nullptr;
}

thread_id BApplication::Run()
{
	if (fInitStatus != B_OK)
		return -1;
	SetThread(1);
	Sink sink(*this);
	BMessage message;
	while (!IsQuitting()) {
		// Wakes for display events, for messages posted here and for frames handed over.
		backend::PumpEvents(-1, sink);
		while (NextMessage(message, 0))
			DispatchMessage(&message, this);
		if (IsQuitting())
			break;
		for (auto& [id, frame] : registry::TakeFrames())
			backend::Present(id, frame);
	}
	EndWindows();
	return Thread();
}

void BApplication::Quit()
{
	BLooper::Quit();
	backend::Wake();
}

void BApplication::DispatchMessage(BMessage* message, BHandler* handler)
{
	switch (message->what) {
		case kOpenWindowMessage: {
			const int32 id = message->FindInt32("id");
			BRect frame;
			std::string title;
			std::string reason;
			if (registry::WindowPlacement(id, frame, title)
				&& !backend::OpenWindow(id, frame, title, reason))
				FailDisplay("cannot open a window", reason);
			return;
		}
		case kWindowGoneMessage:
			backend::CloseWindow(message->FindInt32("id"));
			return;
		default:
			BLooper::DispatchMessage(message, handler);
	}
}

void BApplication::MessageQueued(const BMessage&)
{
	backend::Wake();
}

void BApplication::EndWindows()
{
	if (fWindowsEnded)
		return;
	fWindowsEnded = true;
	// Off the screen first: a window's thread may still be finishing a zoom step, and freeing
	// what its views hold takes a while too; only this thread shows windows, and it is done.
	if (fInitStatus == B_OK)
		backend::CloseAllWindows();
	// Shown windows end on their own threads, each destroying itself; hidden ones have no
	// thread and are destroyed here.
	registry::PostToAll(kQuitNowMessage);
	registry::JoinThreads();
	for (BWindow* window : registry::HiddenWindows())
		delete window;
}
