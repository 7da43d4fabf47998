// Times what a window shows after key presses, from outside, as a person at the screen would
// see it: keys are typed through the XTest extension and the window's pixels are read back
// through shared memory (MIT-SHM) every few milliseconds; each change of the pixels is a frame.
//
//   frame_probe [--every MS] [--quiet MS] [--timeout MS] hold WINDOW KEYSYM COUNT RATE
//       types COUNT presses at RATE a second, then waits until the window has not changed for
//       the quiet time (3000 ms by default)
//   frame_probe [--every MS] [--timeout MS] [--close-after MS] close WINDOW KEYSYM COUNT [PID]
//       types COUNT presses at once, then (at once, or that long after) asks the window to close
//       as a window manager does, and waits for it to go (and for process PID to end, if given)
//
// Every line of the report is "name value"; times are milliseconds from the first key.
// The exit status is 0 when the run finished, 1 on a timeout, 2 on a usage error and 3 when
// the display or the window cannot be used.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point start)
{
	return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Set by the error handler: the window went away (or changed so that it cannot be read).
bool gWindowLost = false;

int RecordError(Display*, XErrorEvent*)
{
	gWindowLost = true;
	return 0;
}

struct Options {
	int everyMs = 2;
	int quietMs = 3000;
	int timeoutMs = 120000;
	int closeAfterMs = 0;
};

// The window's pixels, read into one shared-memory image, and the last picture seen.
class WindowReader {
  public:
	WindowReader(Display* display, Window window) : fDisplay(display), fWindow(window) {}
	~WindowReader()
	{
		if (fImage == nullptr)
			return;
		XShmDetach(fDisplay, &fSegment);
		XSync(fDisplay, False);
		XDestroyImage(fImage);
		shmdt(fSegment.shmaddr);
	}
	WindowReader(const WindowReader&) = delete;
	WindowReader& operator=(const WindowReader&) = delete;

	bool Open(std::string& error)
	{
		XWindowAttributes attributes;
		if (XShmQueryExtension(fDisplay) == False) {
			error = "the display has no MIT-SHM extension";
			return false;
		}
		if (XGetWindowAttributes(fDisplay, fWindow, &attributes) == 0 || gWindowLost) {
			error = "no such window";
			return false;
		}
		fImage = XShmCreateImage(fDisplay, attributes.visual,
			static_cast<unsigned>(attributes.depth), ZPixmap, nullptr, &fSegment,
			static_cast<unsigned>(attributes.width), static_cast<unsigned>(attributes.height));
		if (fImage == nullptr) {
			error = "cannot make a shared-memory image";
			return false;
		}
		const size_t bytes = static_cast<size_t>(fImage->bytes_per_line) * fImage->height;
		fSegment.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
		fSegment.shmaddr = fImage->data = static_cast<char*>(shmat(fSegment.shmid, nullptr, 0));
		// Marked for removal now: it goes when both sides have detached, even after a crash.
		shmctl(fSegment.shmid, IPC_RMID, nullptr);
		fSegment.readOnly = False;
		if (fSegment.shmaddr == reinterpret_cast<char*>(-1)
			|| XShmAttach(fDisplay, &fSegment) == 0) {
			error = "cannot share memory with the display";
			return false;
		}
		XSync(fDisplay, False);
		fLast.assign(fImage->data, fImage->data + bytes);
		return Read() != Change::Lost;
	}

	enum class Change { Same, Changed, Lost };

	// Reads the window once and compares it with the last picture seen.
	Change Read()
	{
		if (gWindowLost || XShmGetImage(fDisplay, fWindow, fImage, 0, 0, AllPlanes) == False
			|| gWindowLost)
			return Change::Lost;
		if (std::memcmp(fLast.data(), fImage->data, fLast.size()) == 0)
			return Change::Same;
		std::memcpy(fLast.data(), fImage->data, fLast.size());
		return Change::Changed;
	}

  private:
	Display* fDisplay;
	Window fWindow;
	XShmSegmentInfo fSegment{};
	XImage* fImage = nullptr;
	std::vector<char> fLast;
};

class Probe {
  public:
	Probe(Display* display, Window window, const Options& options)
		: fDisplay(display), fWindow(window), fOptions(options), fReader(display, window)
	{
	}

	bool Open(const char* keysym, std::string& error)
	{
		const KeySym symbol = XStringToKeysym(keysym);
		fKey = symbol == NoSymbol ? 0 : XKeysymToKeycode(fDisplay, symbol);
		if (fKey == 0) {
			error = std::string("no key for ") + keysym;
			return false;
		}
		int event = 0;
		int errorBase = 0;
		int major = 0;
		int minor = 0;
		if (XTestQueryExtension(fDisplay, &event, &errorBase, &major, &minor) == False) {
			error = "the display has no XTEST extension";
			return false;
		}
		XSelectInput(fDisplay, fWindow, StructureNotifyMask);
		XRaiseWindow(fDisplay, fWindow);
		XSetInputFocus(fDisplay, fWindow, RevertToPointerRoot, CurrentTime);
		XSync(fDisplay, False);
		return fReader.Open(error);
	}

	void PressKey()
	{
		XTestFakeKeyEvent(fDisplay, fKey, True, CurrentTime);
		XTestFakeKeyEvent(fDisplay, fKey, False, CurrentTime);
	}

	// Reads the window until `until` (ms from the start) and records the frames seen; false
	// when the window went away.
	bool WatchUntil(double until)
	{
		for (;;) {
			const double now = MillisecondsSince(fStart);
			if (now >= until)
				return true;
			if (!ReadOnce())
				return false;
			Pause(std::min(until, MillisecondsSince(fStart) + fOptions.everyMs));
		}
	}

	int Hold(int count, double rate)
	{
		fStart = Clock::now();
		for (int i = 0; i < count; i++) {
			if (!WatchUntil(i * 1000.0 / rate))
				return Lost();
			fKeys.push_back(MillisecondsSince(fStart));
			PressKey();
			XFlush(fDisplay);
		}
		const double lastKey = fKeys.back();
		bool timedOut = false;
		for (;;) {
			const double lastChange = fFrames.empty() ? lastKey : std::max(lastKey, fFrames.back());
			const double now = MillisecondsSince(fStart);
			if (now - lastChange >= fOptions.quietMs)
				break;
			if (now >= fOptions.timeoutMs) {
				timedOut = true;
				break;
			}
			if (!ReadOnce())
				return Lost();
			Pause(MillisecondsSince(fStart) + fOptions.everyMs);
		}
		ReportKeysAndFrames();
		int beforeLast = 0;
		double longestGap = 0.0;
		double previous = -1.0;
		for (double frame : fFrames) {
			if (frame < lastKey)
				beforeLast++;
			// A gap that ends after the last key was sent still began while it was held.
			if (previous >= 0.0 && previous < lastKey)
				longestGap = std::max(longestGap, frame - previous);
			previous = frame;
		}
		std::printf("frames %zu\n", fFrames.size());
		std::printf("frames-before-last-key %d\n", beforeLast);
		if (!fFrames.empty())
			std::printf("first-key-to-frame-ms %.1f\n", fFrames.front() - fKeys.front());
		std::printf("longest-gap-while-held-ms %.1f\n", longestGap);
		const double settle = fFrames.empty() ? 0.0 : std::max(0.0, fFrames.back() - lastKey);
		std::printf("settle-after-last-key-ms %.1f\n", settle);
		if (timedOut)
			std::printf("timeout 1\n");
		return timedOut ? 1 : 0;
	}

	int Close(int count, long pid)
	{
		fStart = Clock::now();
		for (int i = 0; i < count; i++) {
			fKeys.push_back(MillisecondsSince(fStart));
			PressKey();
		}
		XFlush(fDisplay);
		if (!WatchUntil(MillisecondsSince(fStart) + fOptions.closeAfterMs))
			return Lost();
		SendClose();
		const double closeSent = MillisecondsSince(fStart);
		double gone = -1.0;
		while (MillisecondsSince(fStart) < fOptions.timeoutMs) {
			if (!ReadOnce() || WindowDestroyed()) {
				gone = MillisecondsSince(fStart);
				break;
			}
			Pause(MillisecondsSince(fStart) + fOptions.everyMs);
		}
		double ended = -1.0;
		if (pid > 0) {
			while (MillisecondsSince(fStart) < fOptions.timeoutMs) {
				if (ProcessEnded(pid)) {
					ended = MillisecondsSince(fStart);
					break;
				}
				Pause(MillisecondsSince(fStart) + 1.0);
			}
		}
		ReportKeysAndFrames();
		std::printf("close-sent %.1f\n", closeSent);
		int afterClose = 0;
		for (double frame : fFrames)
			if (frame >= closeSent)
				afterClose++;
		std::printf("frames %zu\n", fFrames.size());
		std::printf("frames-after-close %d\n", afterClose);
		if (gone >= 0.0)
			std::printf("close-to-window-gone-ms %.1f\n", gone - closeSent);
		if (ended >= 0.0)
			std::printf("close-to-exit-ms %.1f\n", ended - closeSent);
		const bool finished = gone >= 0.0 && (pid <= 0 || ended >= 0.0);
		if (!finished)
			std::printf("timeout 1\n");
		return finished ? 0 : 1;
	}

  private:
	bool ReadOnce()
	{
		switch (fReader.Read()) {
			case WindowReader::Change::Changed:
				fFrames.push_back(MillisecondsSince(fStart));
				return true;
			case WindowReader::Change::Same:
				return true;
			case WindowReader::Change::Lost:
				return false;
		}
		return false;
	}

	void Pause(double until)
	{
		const double left = until - MillisecondsSince(fStart);
		if (left > 0.0)
			std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(left));
	}

	int Lost()
	{
		ReportKeysAndFrames();
		std::printf("window-lost 1\n");
		return 3;
	}

	void ReportKeysAndFrames() const
	{
		for (size_t i = 0; i < fKeys.size(); i++)
			std::printf("key %zu %.1f\n", i, fKeys[i]);
		for (size_t i = 0; i < fFrames.size(); i++)
			std::printf("frame %zu %.1f\n", i, fFrames[i]);
	}

	// The window manager's close button: WM_DELETE_WINDOW of the WM_PROTOCOLS message.
	void SendClose()
	{
		XEvent event;
		std::memset(&event, 0, sizeof event);
		event.xclient.type = ClientMessage;
		event.xclient.window = fWindow;
		event.xclient.message_type = XInternAtom(fDisplay, "WM_PROTOCOLS", False);
		event.xclient.format = 32;
		event.xclient.data.l[0] =
			static_cast<long>(XInternAtom(fDisplay, "WM_DELETE_WINDOW", False));
		event.xclient.data.l[1] = CurrentTime;
		XSendEvent(fDisplay, fWindow, False, NoEventMask, &event);
		XFlush(fDisplay);
	}

	bool WindowDestroyed()
	{
		XEvent event;
		while (XCheckWindowEvent(fDisplay, fWindow, StructureNotifyMask, &event))
			if (event.type == DestroyNotify || event.type == UnmapNotify)
				return true;
		return false;
	}

	// Gone, or a zombie that its parent has not waited for yet.
	static bool ProcessEnded(long pid)
	{
		std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
		std::string text;
		if (!std::getline(stat, text))
			return true;
		const size_t close = text.rfind(')');
		return close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z'
			   || text[close + 2] == 'X';
	}

	Display* fDisplay;
	Window fWindow;
	Options fOptions;
	WindowReader fReader;
	KeyCode fKey = 0;
	Clock::time_point fStart;
	std::vector<double> fKeys;
	std::vector<double> fFrames;
};

int Usage(const char* program)
{
	std::fprintf(stderr,
		"usage: %s [--every MS] [--quiet MS] [--timeout MS] hold WINDOW KEYSYM COUNT RATE\n"
		"       %s [--every MS] [--timeout MS] [--close-after MS] close WINDOW KEYSYM COUNT "
		"[PID]\n",
		program, program);
	return 2;
}

bool ReadNumber(const char* text, long& value)
{
	char* end = nullptr;
	value = std::strtol(text, &end, 0);
	return end != text && *end == '\0';
}

}  // namespace

int main(int argc, char** argv)
{
	Options options;
	int next = 1;
	for (; next + 1 < argc && std::strncmp(argv[next], "--", 2) == 0; next += 2) {
		long value = 0;
		if (!ReadNumber(argv[next + 1], value) || value < 0)
			return Usage(argv[0]);
		if (std::strcmp(argv[next], "--every") == 0)
			options.everyMs = static_cast<int>(std::max(value, 1L));
		else if (std::strcmp(argv[next], "--quiet") == 0)
			options.quietMs = static_cast<int>(value);
		else if (std::strcmp(argv[next], "--timeout") == 0)
			options.timeoutMs = static_cast<int>(value);
		else if (std::strcmp(argv[next], "--close-after") == 0)
			options.closeAfterMs = static_cast<int>(value);
		else
			return Usage(argv[0]);
	}
	const int left = argc - next;
	if (left < 4)
		return Usage(argv[0]);
	const std::string mode = argv[next];
	long window = 0;
	long count = 0;
	if (!ReadNumber(argv[next + 1], window) || !ReadNumber(argv[next + 3], count) || count < 1)
		return Usage(argv[0]);
	long rate = 0;
	long pid = 0;
	if (mode == "hold") {
		if (left != 5 || !ReadNumber(argv[next + 4], rate) || rate < 1)
			return Usage(argv[0]);
	} else if (mode == "close") {
		if (left > 5 || (left == 5 && !ReadNumber(argv[next + 4], pid)))
			return Usage(argv[0]);
	} else {
		return Usage(argv[0]);
	}

	Display* display = XOpenDisplay(nullptr);
	if (display == nullptr) {
		std::fprintf(stderr, "%s: cannot open the display\n", argv[0]);
		return 3;
	}
	XSetErrorHandler(RecordError);
	int status = 3;
	{
		Probe probe(display, static_cast<Window>(window), options);
		std::string error;
		if (!probe.Open(argv[next + 2], error))
			std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
		else if (mode == "hold")
			status = probe.Hold(static_cast<int>(count), static_cast<double>(rate));
		else
			status = probe.Close(static_cast<int>(count), pid);
	}
	std::fflush(stdout);
	XCloseDisplay(display);
	return status;
}
