// Plain writes for outputs that cannot be renamed over, and the read of standard input.
#include "stream_io.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::string WriteError(int error)
{
	return std::string("cannot write: ") + std::strerror(error);
}

}  // namespace

bool IsStandardStream(const std::filesystem::path& path)
{
	return path == kStandardStream;
}

bool IsStreamOutput(const std::filesystem::path& output)
{
	if (IsStandardStream(output))
		return true;
	struct stat status {};
	return stat(output.c_str(), &status) == 0 && !S_ISREG(status.st_mode)
		   && !S_ISDIR(status.st_mode);
}

bool WriteToStream(
	const std::filesystem::path& output, std::span<const unsigned char> bytes, std::string& error)
{
	const bool standard = IsStandardStream(output);
	const int descriptor =
		standard ? STDOUT_FILENO : open(output.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
	if (descriptor < 0) {
		error = WriteError(errno);
		return false;
	}
	bool written = true;
	while (!bytes.empty()) {
		const ssize_t count = write(descriptor, bytes.data(), bytes.size());
		if (count < 0 && errno == EINTR)
			continue;
		if (count <= 0) {
			error = WriteError(count == 0 ? EIO : errno);
			written = false;
			break;
		}
		bytes = bytes.subspan(static_cast<size_t>(count));
	}
	if (!standard && close(descriptor) != 0 && written) {
		error = WriteError(errno);
		written = false;
	}
	return written;
}

bool ReadStandardInput(std::vector<unsigned char>& bytes, uint64_t limit, std::string& error)
{
	unsigned char chunk[64 * 1024];
	for (;;) {
		const ssize_t count = read(STDIN_FILENO, chunk, sizeof chunk);
		if (count < 0 && errno == EINTR)
			continue;
		if (count < 0) {
			error = std::string("cannot read: ") + std::strerror(errno);
			return false;
		}
		if (count == 0)
			return true;
		if (bytes.size() + static_cast<size_t>(count) > limit) {
			error = "more than " + std::to_string(limit) + " bytes";
			return false;
		}
		try {
			bytes.insert(bytes.end(), chunk, chunk + count);
		} catch (const std::bad_alloc&) {
			error = "out of memory for the file's bytes";
			return false;
		}
	}
}
