// Temporary files being written, removed if the process is ended by a signal before they are
// renamed into place.
#ifndef TOLVEX_PENDING_FILES_H
#define TOLVEX_PENDING_FILES_H

#include <filesystem>

// Installs handlers for SIGINT, SIGTERM and SIGHUP (those not ignored at start) that remove
// every pending file and then end the process by the same signal, as it would have ended
// without them. Call once, before any thread starts writing.
void RemovePendingFilesOnSignals();

// Marks a name as pending for as long as the object lives. Mark a name before the file is
// made: removing a name that does not exist yet is harmless, a file made before it is marked
// could be left behind.
class PendingFile {
  public:
	explicit PendingFile(const std::filesystem::path& path);
	~PendingFile();
	PendingFile(const PendingFile&) = delete;
	PendingFile& operator=(const PendingFile&) = delete;

  private:
	int fSlot;
};

#endif
