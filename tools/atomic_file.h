// Writes a whole file so that it either appears complete under its name or not at all.
#ifndef TOLVEX_ATOMIC_FILE_H
#define TOLVEX_ATOMIC_FILE_H

#include <filesystem>
#include <span>
#include <string>

// Writes `bytes` to a new temporary file beside `target` and renames it onto `target`, so a
// reader never sees a partial file and a failure leaves nothing behind (an existing target is
// replaced only on success). The file gets the usual permissions for new files under the
// process's umask. False with the reason in `error` on failure.
bool WriteFileAtomically(
	const std::filesystem::path& target, std::span<const unsigned char> bytes, std::string& error);

#endif
