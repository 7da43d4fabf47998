// An unnamed file in the target's folder (or, where there can be none, a temporary file beside
// the target), written in full and synced, then given the target's name.
#include "atomic_file.h"

#include "pending_files.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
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

// Writes every byte at the descriptor's position or, given an offset, there (the position then
// staying where it is).
bool WriteAll(int descriptor, std::span<const unsigned char> bytes,
	std::optional<uint64_t> offset = std::nullopt)
{
	while (!bytes.empty()) {
		const ssize_t written =
			offset ? pwrite(descriptor, bytes.data(), bytes.size(), static_cast<off_t>(*offset))
				   : write(descriptor, bytes.data(), bytes.size());
		if (written < 0 && errno == EINTR)
			continue;
		if (written <= 0) {
			if (written == 0)
				errno = EIO;
			return false;
		}
		bytes = bytes.subspan(static_cast<size_t>(written));
		if (offset)
			*offset += static_cast<uint64_t>(written);
	}
	return true;
}

std::string Reason(int error)
{
	return std::string("cannot write: ") + std::strerror(error);
}

// The folder's entry for the new name reaches the disk too; a failure here loses nothing
// that a later sync would not write, so it is not reported.
void SyncFolderOf(const std::filesystem::path& target)
{
	const std::filesystem::path folder = target.parent_path().empty() ? "." : target.parent_path();
	const int descriptor = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (descriptor >= 0) {
		fsync(descriptor);
		close(descriptor);
	}
}

// Renames without replacing: renameat2 where the file system has it, else a hard link, which
// fails on an existing name too.
int RenameNoReplace(const char* from, const char* to)
{
	if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
		return 0;
	if (errno != EINVAL && errno != ENOSYS)
		return -1;
	if (link(from, to) != 0)
		return -1;
	unlink(from);
	return 0;
}

// Opens a new temporary file beside `target`, marked pending before it exists.
int OpenTemporary(const std::filesystem::path& target, std::filesystem::path& temporary,
	std::unique_ptr<PendingFile>& pending)
{
	for (int attempt = 0; attempt < 100; attempt++) {
		temporary = TemporaryNameFor(target);
		pending = std::make_unique<PendingFile>(temporary);
		const int descriptor =
			open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
		if (descriptor >= 0 || errno != EEXIST)
			return descriptor;
	}
	return -1;
}

// An unnamed file in the target's folder (O_TMPFILE): it gets a name only once it is whole and
// on the disk, so not even an end that no handler sees (SIGKILL, a power cut) leaves a partial
// file behind. -1 where the file system or the kernel cannot make one.
int OpenUnnamed(const std::filesystem::path& target)
{
	const std::filesystem::path folder = target.parent_path().empty() ? "." : target.parent_path();
	return open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
}

// Gives the unnamed file open as `descriptor` the name `name`, which must not exist.
int LinkUnnamed(int descriptor, const std::filesystem::path& name)
{
	if (linkat(descriptor, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0)
		return 0;
	if (errno == EEXIST)
		return -1;
	// Without the capability AT_EMPTY_PATH needs, through the descriptor's name in /proc.
	const std::string self = "/proc/self/fd/" + std::to_string(descriptor);
	return linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
}

// Puts the finished unnamed file at `target`: linked straight there when nothing may be
// replaced (an existing name fails with EEXIST), else linked under a temporary name, marked
// pending, and renamed over the target.
int PublishUnnamed(int descriptor, const std::filesystem::path& target, bool replace)
{
	if (!replace)
		return LinkUnnamed(descriptor, target);
	for (int attempt = 0; attempt < 100; attempt++) {
		const std::filesystem::path temporary = TemporaryNameFor(target);
		const PendingFile pending(temporary);
		if (LinkUnnamed(descriptor, temporary) != 0) {
			if (errno == EEXIST)
				continue;
			return -1;
		}
		if (std::rename(temporary.c_str(), target.c_str()) == 0)
			return 0;
		const int renameError = errno;
		unlink(temporary.c_str());
		errno = renameError;
		return -1;
	}
	errno = EEXIST;
	return -1;
}

}  // namespace

struct AtomicFileWriter::State {
	std::filesystem::path target, temporary;
	std::unique_ptr<PendingFile> pending;
	struct stat existing {};
	bool replacing = false;
	bool replace = true;
	// The file has no name until Commit gives it one (else it is at `temporary`).
	bool unnamed = false;
	int descriptor = -1;

	~State()
	{
		if (descriptor >= 0) {
			close(descriptor);
			if (!unnamed)
				unlink(temporary.c_str());
		}
	}
};

AtomicFileWriter::AtomicFileWriter() = default;
AtomicFileWriter::~AtomicFileWriter() = default;

WriteResult AtomicFileWriter::Open(
	const std::filesystem::path& target, bool replace, std::string& error)
{
	fState = std::make_unique<State>();
	State& state = *fState;
	state.target = target;
	state.replace = replace;
	state.replacing = stat(target.c_str(), &state.existing) == 0 && S_ISREG(state.existing.st_mode);
	if (state.replacing && !replace)
		return WriteResult::Exists;
	state.descriptor = OpenUnnamed(target);
	state.unnamed = state.descriptor >= 0;
	if (!state.unnamed)
		state.descriptor = OpenTemporary(target, state.temporary, state.pending);
	if (state.descriptor < 0) {
		error = Reason(errno);
		return WriteResult::Failed;
	}
	return WriteResult::Written;
}

bool AtomicFileWriter::Write(std::span<const unsigned char> bytes, std::string& error)
{
	if (!fState || fState->descriptor < 0) {
		error = "cannot write: no file open";
		return false;
	}
	if (!WriteAll(fState->descriptor, bytes)) {
		error = Reason(errno);
		return false;
	}
	return true;
}

bool AtomicFileWriter::WriteAt(
	uint64_t offset, std::span<const unsigned char> bytes, std::string& error)
{
	if (!fState || fState->descriptor < 0) {
		error = "cannot write: no file open";
		return false;
	}
	if (offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max()) - bytes.size()) {
		error = Reason(EFBIG);
		return false;
	}
	if (!WriteAll(fState->descriptor, bytes, offset)) {
		error = Reason(errno);
		return false;
	}
	return true;
}

WriteResult AtomicFileWriter::Commit(std::string& error)
{
	if (!fState || fState->descriptor < 0) {
		error = "cannot write: no file open";
		return WriteResult::Failed;
	}
	State& state = *fState;
	bool written = true;
	if (state.replacing) {
		// The owner only where the process may give it (root, or a group it is in); the
		// permission bits always, the set-id bits never: an image is no program.
		if (fchown(state.descriptor, state.existing.st_uid, state.existing.st_gid) != 0)
			(void)!fchown(state.descriptor, static_cast<uid_t>(-1), state.existing.st_gid);
		written = fchmod(state.descriptor, state.existing.st_mode & 0777) == 0;
	}
	written = written && fsync(state.descriptor) == 0;
	if (state.unnamed) {
		const int published =
			written ? PublishUnnamed(state.descriptor, state.target, state.replace) : -1;
		const int publishError = errno;
		// Once published the file is whole on the disk: a failing close loses nothing.
		close(state.descriptor);
		state.descriptor = -1;
		if (published != 0) {
			if (written && !state.replace && publishError == EEXIST)
				return WriteResult::Exists;
			error = Reason(publishError);
			return WriteResult::Failed;
		}
		SyncFolderOf(state.target);
		return WriteResult::Written;
	}
	const int writeError = errno;
	const int closed = close(state.descriptor);
	state.descriptor = -1;
	if (closed != 0 || !written) {
		error = Reason(written ? errno : writeError);
		unlink(state.temporary.c_str());
		return WriteResult::Failed;
	}
	const int renamed = state.replace
							? std::rename(state.temporary.c_str(), state.target.c_str())
							: RenameNoReplace(state.temporary.c_str(), state.target.c_str());
	if (renamed != 0) {
		const int renameError = errno;
		unlink(state.temporary.c_str());
		if (!state.replace && renameError == EEXIST)
			return WriteResult::Exists;
		error = Reason(renameError);
		return WriteResult::Failed;
	}
	SyncFolderOf(state.target);
	return WriteResult::Written;
}

WriteResult WriteFileAtomically(const std::filesystem::path& target,
	std::span<const unsigned char> bytes, bool replace, std::string& error)
{
	AtomicFileWriter writer;
	const WriteResult opened = writer.Open(target, replace, error);
	if (opened != WriteResult::Written)
		return opened;
	if (!writer.Write(bytes, error))
		return WriteResult::Failed;
	return writer.Commit(error);
}

bool CanWriteInto(const std::filesystem::path& directory, std::string& error)
{
	std::filesystem::path temporary;
	std::unique_ptr<PendingFile> pending;
	const int descriptor = OpenTemporary(directory / "probe", temporary, pending);
	if (descriptor < 0) {
		error = Reason(errno);
		return false;
	}
	close(descriptor);
	unlink(temporary.c_str());
	return true;
}
