// Temporary file beside the target, written in full, then renamed over it.
#include "atomic_file.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// A name no other writer in this or another process uses at the same time: the target's
// own name hidden with a dot, this process's id and a counter; O_EXCL settles the rest.
std::filesystem::path TemporaryNameFor(const std::filesystem::path& target)
{
	static std::atomic<unsigned> counter{0};
	std::string name(1, '.');
	name.append(target.filename().string())
		.append(".tmp-")
		.append(std::to_string(getpid()))
		.append("-")
		.append(std::to_string(counter++));
	return target.parent_path() / name;
}

bool WriteAll(int descriptor, std::span<const unsigned char> bytes)
{
	while (!bytes.empty()) {
		const ssize_t written = write(descriptor, bytes.data(), bytes.size());
		if (written < 0 && errno == EINTR)
			continue;
		if (written <= 0)
			return false;
		bytes = bytes.subspan(static_cast<size_t>(written));
	}
	return true;
}

}  // namespace

bool WriteFileAtomically(
	const std::filesystem::path& target, std::span<const unsigned char> bytes, std::string& error)
{
	std::filesystem::path temporary;
	int descriptor = -1;
	for (int attempt = 0; attempt < 100 && descriptor < 0; attempt++) {
		temporary = TemporaryNameFor(target);
		descriptor = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
		if (descriptor < 0 && errno != EEXIST)
			break;
	}
	if (descriptor < 0) {
		error = std::string("cannot write: ") + std::strerror(errno);
		return false;
	}
	const bool written = WriteAll(descriptor, bytes);
	const int writeError = errno;
	if (close(descriptor) != 0 || !written) {
		error = std::string("cannot write: ") + std::strerror(written ? errno : writeError);
		unlink(temporary.c_str());
		return false;
	}
	if (std::rename(temporary.c_str(), target.c_str()) != 0) {
		error = std::string("cannot write: ") + std::strerror(errno);
		unlink(temporary.c_str());
		return false;
	}
	return true;
}
