// The application object: the main thread's message loop, which also runs the display.
#ifndef _APPLICATION_H
#define _APPLICATION_H

#include <Looper.h>

#include <string>

class BApplication : public BLooper {
  public:
	// Connects to the display. When that fails the program cannot show anything: it writes
	// one line saying why on standard error and exits with status 1.
	explicit BApplication(const char* signature);
	// The same, but a failure is reported in *error (B_OK or B_ERROR) and leaves an
	// application whose Run() returns at once.
	BApplication(const char* signature, status_t* error);
	// Ends every window that is still open, then disconnects from the display.
	~BApplication() override;

	// Runs the loop on the calling thread until the application quits: it waits for display
	// events and hands them on as messages, handles its own messages and puts the frames
	// that windows have drawn on screen. When the loop ends, every window is told to quit
	// and waited for. Returns the loop's thread id.
	virtual thread_id Run();
	// Ends the loop after the message being handled.
	void Quit() override;
	void DispatchMessage(BMessage* message, BHandler* handler) override;

	const char* Signature() const { return fSignature.c_str(); }
	status_t InitCheck() const { return fInitStatus; }

  protected:
	void MessageQueued(const BMessage& message) override;

  private:
	void EndWindows();

	std::string fSignature;
	status_t fInitStatus = B_NO_INIT;
	bool fWindowsEnded = false;
};

// The application object of this program, or null before it is made and after it is gone.
extern BApplication* be_app;

#endif
