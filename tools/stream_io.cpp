// Plain writes for outputs that cannot be renamed over.
#include "stream_io.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Writes bytes straight into standard output or an existing pipe or device. WriteToStream shows
// the order of calls on a StreamWriter, Open, Write, Close, and stops at the first failure.
// Standard output is borrowed and never closed here.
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
	// stat follows links, so a link to a pipe counts; a name that is missing gives false.
	struct stat status {};
	return stat(output.c_str(), &status) == 0 && !S_ISREG(status.st_mode)
		   && !S_ISDIR(status.st_mode);
}

StreamWriter::~StreamWriter()
{
	if (fOwned)
		close(fDescriptor);
}

bool StreamWriter::Open(const std::filesystem::path& output, std::string& error)
{
	fOwned = !IsStandardStream(output);
	// Without O_CREAT, a name that has vanished is an error, not a new file.
	fDescriptor = fOwned ? open(output.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC) : STDOUT_FILENO;
	if (fDescriptor < 0) {
		fOwned = false;
		error = WriteError(errno);
		return false;
	}
	return true;
}

bool StreamWriter::Write(std::span<const unsigned char> bytes, std::string& error)
{
	while (!bytes.empty()) {
		const ssize_t count = write(fDescriptor, bytes.data(), bytes.size());
		if (count < 0 && errno == EINTR)
			continue;
		if (count <= 0) {
			// A count of 0 sets no errno, so EIO stands for it.
			error = WriteError(count == 0 ? EIO : errno);
			return false;
		}
		// A pipe may take only part of the bytes; the loop sends the rest.
		bytes = bytes.subspan(static_cast<size_t>(count));
	}
	return true;
}

bool StreamWriter::Close(std::string& error)
{
	if (!fOwned)
		return true;
	// Cleared first, so the destructor cannot close the descriptor again, even if this close
	// fails.
	fOwned = false;
	if (close(fDescriptor) != 0) {
		error = WriteError(errno);
		return false;
	}
	return true;
}

bool WriteToStream(
	const std::filesystem::path& output, std::span<const unsigned char> bytes, std::string& error)
{
	StreamWriter writer;
	return writer.Open(output, error) && writer.Write(bytes, error) && writer.Close(error);
}
