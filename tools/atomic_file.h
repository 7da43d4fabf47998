// Writes a whole file so that it either appears complete under its name or not at all.
#ifndef TOLVEX_ATOMIC_FILE_H
#define TOLVEX_ATOMIC_FILE_H

#include <filesystem>
#include <span>
#include <string>

enum class WriteResult { Written, Exists, Failed };

// Writes `bytes` to a new temporary file beside `target`, flushes it to the disk and renames
// it onto `target`, then flushes the folder, so a reader never sees a partial file and a
// failure or a signal (see pending_files.h) leaves nothing behind. A replaced file keeps its
// permission bits (and its owner where the process may keep them); a new one gets the usual
// permissions under the umask. With `replace` false an existing target is left as it is and
// the answer is Exists. Failed with the reason in `error` otherwise.
WriteResult WriteFileAtomically(const std::filesystem::path& target,
	std::span<const unsigned char> bytes, bool replace, std::string& error);

// Whether new files can be made in `directory`, found by making one and removing it (as the
// process's permissions, a read-only mount and the like decide, not the mode bits alone).
// False with the reason in `error`.
bool CanWriteInto(const std::filesystem::path& directory, std::string& error);

#endif
