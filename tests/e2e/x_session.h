// A virtual X display of its own for one test, and the programs a test runs on it.
#ifndef TOLVEX_X_SESSION_H
#define TOLVEX_X_SESSION_H

#include <sys/types.h>

#include <string>
#include <vector>

// An RGB picture: rows of red, green, blue bytes.
struct Screenshot {
	int width = 0;
	int height = 0;
	std::vector<unsigned char> rgb;

	const unsigned char* At(int x, int y) const
	{
		return rgb.data()
			   + (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3;
	}
};

bool LoadScreenshot(const std::string& path, Screenshot& picture);
bool SaveScreenshot(const std::string& path, const Screenshot& picture);

// A started program. Destroying it kills the program if it still runs.
class Process {
  public:
	Process() = default;
	~Process();
	Process(Process&& other) noexcept;
	Process& operator=(Process&& other) noexcept;

	// Starts `argv` with `environment` ("NAME=value" entries replacing or adding to ours;
	// "NAME=" alone removes it), its standard output and error going to `logPath`, and
	// `descriptor3`, when not negative, as its descriptor 3.
	static Process Start(const std::vector<std::string>& argv,
		const std::vector<std::string>& environment, const std::string& logPath,
		int descriptor3 = -1);

	bool Started() const { return fPid > 0; }
	// Waits up to `timeoutMs` for the program to end: its exit status, or -1 (killed then)
	// when it did not end in time or died of a signal.
	int Wait(int timeoutMs);

  private:
	void Kill();

	pid_t fPid = -1;
};

// Runs a program to its end (killed after `timeoutMs`), returning its exit status and, in
// `output`, what it wrote on standard output and error.
int RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
	int timeoutMs, std::string& output);

// An Xvfb server on a free display number, 1280 x 1024 at 24 bits, black root window.
class XSession {
  public:
	explicit XSession(const std::string& logDirectory);
	~XSession();

	bool Ready() const { return fDisplay >= 0; }
	// "DISPLAY=:N", for the environment of a program that is to use this display.
	std::string DisplayVariable() const;

	// Runs a program against this display and returns its exit status.
	int Run(const std::vector<std::string>& argv, std::string& output, int timeoutMs = 20000);
	// The whole screen, saved at `path` (PPM) and read back.
	bool Capture(const std::string& path, Screenshot& picture);

  private:
	Process fServer;
	int fDisplay = -1;
	std::string fLogDirectory;
};

#endif
