// Starts Xvfb on a display number it picks itself, and runs and times out the test's programs.
#include "x_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

// Every child process goes through Spawn, which gives it a merged environment, a log file for its
// output and a process group of its own. A Process then holds the pid until Wait collects the exit
// status or Kill ends the group, and its destructor falls back on Kill. RunProgram combines these
// steps into one call that returns the exit code and the logged text. XSession keeps an Xvfb
// server in such a Process and points programs at it through DISPLAY, and Capture loads a
// screenshot taken that way.
extern char** environ;

namespace {

// A change "NAME=value" replaces the inherited entry, while "NAME=" with nothing after it just
// removes it.
std::vector<std::string> MergedEnvironment(const std::vector<std::string>& changes)
{
	std::vector<std::string> merged;
	for (char** entry = environ; *entry != nullptr; entry++)
		merged.emplace_back(*entry);
	for (const std::string& change : changes) {
		// The '=' stays in the name, so that "DISPLAY=" does not match an entry such as
		// "DISPLAY_X=1".
		const std::string name = change.substr(0, change.find('=') + 1);
		std::erase_if(merged, [&](const std::string& entry) { return entry.starts_with(name); });
		if (change.size() > name.size())
			merged.push_back(change);
	}
	return merged;
}

// The result points into the strings, so they must outlive it and stay unmodified. The closing
// null marks the end of the array for posix_spawnp.
std::vector<char*> Pointers(std::vector<std::string>& strings)
{
	std::vector<char*> pointers;
	for (std::string& string : strings)
		pointers.push_back(string.data());
	pointers.push_back(nullptr);
	return pointers;
}

pid_t Spawn(std::vector<std::string> argv, const std::vector<std::string>& environment,
	const std::string& logPath, int extraFd)
{
	std::vector<std::string> env = MergedEnvironment(environment);
	std::vector<char*> args = Pointers(argv);
	std::vector<char*> envp = Pointers(env);
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
	posix_spawn_file_actions_addopen(
		&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
	// Must follow the open of descriptor 1: sharing one open file makes the two streams append in
	// turn instead of overwriting each other.
	posix_spawn_file_actions_adddup2(&actions, 1, 2);
	// The duplicate lacks the close-on-exec flag, so it stays open in the new program.
	if (extraFd >= 0)
		posix_spawn_file_actions_adddup2(&actions, extraFd, 3);
	// Its own process group, so that a kill reaches whatever it starts.
	posix_spawnattr_t attributes;
	posix_spawnattr_init(&attributes);
	posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
	// Group 0 means the child's own pid becomes the group id, which is why Kill can signal -fPid.
	posix_spawnattr_setpgroup(&attributes, 0);
	pid_t pid = -1;
	if (posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), envp.data()) != 0)
		pid = -1;
	posix_spawnattr_destroy(&attributes);
	posix_spawn_file_actions_destroy(&actions);
	return pid;
}

std::string ReadFile(const std::string& path)
{
	std::ifstream in(path, std::ios::binary);
	std::stringstream text;
	text << in.rdbuf();
	return text.str();
}

}  // namespace

// Reads binary PPM with 8 bits a channel. A failed load leaves an empty picture, not a partial
// one.
bool LoadScreenshot(const std::string& path, Screenshot& picture)
{
	std::ifstream in(path, std::ios::binary);
	std::string magic;
	int maximum = 0;
	in >> magic >> picture.width >> picture.height >> maximum;
	if (!in || magic != "P6" || maximum != 255 || picture.width <= 0 || picture.height <= 0) {
		picture = Screenshot();
		return false;
	}
	// Skips just the single whitespace byte after the maximum; the next byte is already pixel
	// data, even if it looks like a space.
	in.get();
	picture.rgb.resize(
		static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height) * 3);
	in.read(reinterpret_cast<char*>(picture.rgb.data()),
		static_cast<std::streamsize>(picture.rgb.size()));
	if (static_cast<size_t>(in.gcount()) != picture.rgb.size()) {
		picture = Screenshot();
		return false;
	}
	return true;
}

bool SaveScreenshot(const std::string& path, const Screenshot& picture)
{
	std::ofstream out(path, std::ios::binary);
	out << "P6\n" << picture.width << " " << picture.height << "\n255\n";
	out.write(reinterpret_cast<const char*>(picture.rgb.data()),
		static_cast<std::streamsize>(picture.rgb.size()));
	return static_cast<bool>(out);
}

Process::~Process()
{
	Kill();
}

void Process::Kill()
{
	// Negating 0 would signal the caller's own group, and negating -1 would signal pid 1.
	if (fPid <= 0)
		return;
	// Asked first, so that a server removes its lock file; forced if it does not end.
	kill(-fPid, SIGTERM);
	// 200 polls of 10 ms give the process about two seconds to end.
	for (int i = 0; i < 200; i++) {
		if (waitpid(fPid, nullptr, WNOHANG) == fPid) {
			fPid = -1;
			return;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	kill(-fPid, SIGKILL);
	waitpid(fPid, nullptr, 0);
	fPid = -1;
}

Process::Process(Process&& other) noexcept : fPid(other.fPid)
{
	other.fPid = -1;
}

Process& Process::operator=(Process&& other) noexcept
{
	// Without this check, self-assignment would kill the running process.
	if (this != &other) {
		Kill();
		fPid = other.fPid;
		other.fPid = -1;
	}
	return *this;
}

Process Process::Start(const std::vector<std::string>& argv,
	const std::vector<std::string>& environment, const std::string& logPath, int descriptor3)
{
	Process process;
	process.fPid = Spawn(argv, environment, logPath, descriptor3);
	return process;
}

// Returns the exit code, or -1 if the program never started, ran out of time or died from a
// signal.
int Process::Wait(int timeoutMs)
{
	if (fPid <= 0)
		return -1;
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
	int status = 0;
	for (;;) {
		const pid_t done = waitpid(fPid, &status, WNOHANG);
		if (done == fPid)
			break;
		if (done < 0 || std::chrono::steady_clock::now() > deadline) {
			Kill();
			return -1;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	// The pid has been collected and may be reused, so the destructor must not signal it.
	fPid = -1;
	return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
	int timeoutMs, std::string& output)
{
	char logPath[] = "/tmp/tolvex-e2e-run-XXXXXX";
	const int fd = mkstemp(logPath);
	if (fd < 0)
		return -1;
	// Only the unique name is needed, as Spawn reopens the file by path.
	close(fd);
	Process process = Process::Start(argv, environment, logPath);
	const int status = process.Wait(timeoutMs);
	output = ReadFile(logPath);
	unlink(logPath);
	return status;
}

XSession::XSession(const std::string& logDirectory) : fLogDirectory(logDirectory)
{
	int fds[2];
	if (pipe2(fds, O_CLOEXEC) != 0)
		return;
	// -displayfd: the server picks a free display number and writes it to descriptor 3.
	fServer = Process::Start({"Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-br",
								 "-nolisten", "tcp", "-noreset"},
		{}, logDirectory + "/xvfb.log", fds[1]);
	// With the parent's write end closed, read reports end of file if the server exits early,
	// instead of waiting for the timeout.
	close(fds[1]);
	if (!fServer.Started()) {
		close(fds[0]);
		return;
	}
	std::string number;
	pollfd waiting{fds[0], POLLIN, 0};
	// The 15 seconds apply to each byte. The newline ends the number, so "7\n" gives display 7.
	while (poll(&waiting, 1, 15000) > 0) {
		char c;
		if (read(fds[0], &c, 1) != 1 || c == '\n')
			break;
		number += c;
	}
	close(fds[0]);
	if (!number.empty())
		fDisplay = std::stoi(number);
}

XSession::~XSession() = default;

std::string XSession::DisplayVariable() const
{
	std::string variable = "DISPLAY=:";
	variable += std::to_string(fDisplay);
	return variable;
}

int XSession::Run(const std::vector<std::string>& argv, std::string& output, int timeoutMs)
{
	return RunProgram(argv, {DisplayVariable()}, timeoutMs, output);
}

// The path should end in .ppm, since ImageMagick picks the format from the extension.
bool XSession::Capture(const std::string& path, Screenshot& picture)
{
	std::string output;
	// 8 bits a channel: ImageMagick would otherwise write 16.
	if (Run({"import", "-window", "root", "-depth", "8", path}, output) != 0)
		return false;
	return LoadScreenshot(path, picture);
}
