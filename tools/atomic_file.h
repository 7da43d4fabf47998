// Writes a whole file so that it either appears complete under its name or not at all.
#ifndef TOLVEX_ATOMIC_FILE_H
#define TOLVEX_ATOMIC_FILE_H

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

enum class WriteResult { Written, Exists, Failed };

// Writes `bytes` to a new unnamed file in `target`'s folder, flushes it to the disk and links
// it at `target` (through a temporary name renamed over a file it replaces), then flushes the
// folder, so a reader never sees a partial file and a failure, a signal or even SIGKILL leaves
// nothing behind. Where the file system makes no unnamed files, a temporary file beside the
// target takes its place, which a signal (see pending_files.h) removes. A replaced file keeps its
// permission bits (and its owner where the process may keep them); a new one gets the usual
// permissions under the umask. With `replace` false an existing target is left as it is and
// the answer is Exists. Failed with the reason in `error` otherwise.
WriteResult WriteFileAtomically(const std::filesystem::path& target,
	std::span<const unsigned char> bytes, bool replace, std::string& error);

// The same written in pieces as they are made: Open, Write as often as needed, then Commit.
// Until Commit succeeds the file has no name (or, where it must have one, a temporary name that
// is removed when the writer is destroyed or the process is ended by a signal).
class AtomicFileWriter {
  public:
	AtomicFileWriter();
	~AtomicFileWriter();
	AtomicFileWriter(const AtomicFileWriter&) = delete;
	AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

	// Exists (nothing made) when `replace` is false and the target exists.
	WriteResult Open(const std::filesystem::path& target, bool replace, std::string& error);
	bool Write(std::span<const unsigned char> bytes, std::string& error);
	// Writes over bytes already written, `offset` bytes from the file's start; the next Write
	// still goes on at the end.
	bool WriteAt(uint64_t offset, std::span<const unsigned char> bytes, std::string& error);
	// Flushes the file to the disk and gives it the target's name.
	WriteResult Commit(std::string& error);

  private:
	struct State;
	std::unique_ptr<State> fState;
};

// Whether new files can be made in `directory`, found by making one and removing it (as the
// process's permissions, a read-only mount and the like decide, not the mode bits alone).
// False with the reason in `error`.
bool CanWriteInto(const std::filesystem::path& directory, std::string& error);

#endif
