// Reads a descriptor through one buffer of its own; a block in memory is handed out as it is.
#include "byte_stream.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace translation {
namespace {

// Large enough that a read costs little beside decoding it, small beside any image.
constexpr size_t kChunkBytes = 256 * 1024;

}  // namespace

// A null block counts as empty whatever `size` says. With fDescriptor left at -1, Refill then
// reports the end at once.
ByteStream::ByteStream(const unsigned char* data, size_t size)
	: fMemory(data), fMemorySize(data == nullptr ? 0 : size), fLength(fMemorySize)
{
	fChunk = fMemory;
	fChunkSize = fMemorySize;
}

ByteStream::ByteStream(int descriptor, std::vector<unsigned char> start, uint64_t length)
	: fDescriptor(descriptor), fStart(std::move(start)), fLength(length)
{
	fChunk = fStart.data();
	fChunkSize = fStart.size();
	// Offsets count from the file's first byte only when the start block was read from there.
	fSeekable = length > 0 && ::lseek(descriptor, 0, SEEK_CUR) == static_cast<off_t>(fStart.size());
}

bool ByteStream::Refill()
{
	if (fMemory != nullptr || fDescriptor < 0)
		return false;
	try {
		fBuffer.resize(kChunkBytes);
	} catch (const std::bad_alloc&) {
		fError = "out of memory for the file's bytes";
		return false;
	}
	for (;;) {
		const ssize_t got = ::read(fDescriptor, fBuffer.data(), fBuffer.size());
		if (got < 0 && errno == EINTR)
			continue;
		if (got < 0) {
			fError = std::strerror(errno);
			return false;
		}
		if (got == 0)
			return false;
		// Set only once a read has brought bytes, so meeting the end right after the start block
		// still allows Rewind.
		fPastStart = true;
		fChunk = fBuffer.data();
		fChunkSize = static_cast<size_t>(got);
		return true;
	}
}

bool ByteStream::Next(const unsigned char*& data, size_t& size)
{
	if (fChunkSize == 0 && !Refill())
		return false;
	data = fChunk;
	size = fChunkSize;
	fPosition += fChunkSize;
	// fChunk is left at the end of what was handed out, so Unread can step back over it.
	fChunk += fChunkSize;
	fChunkSize = 0;
	return true;
}

void ByteStream::Unread(size_t count)
{
	// `count` must not exceed the size Next last gave; it is not checked here.
	fChunk -= count;
	fChunkSize += count;
	fPosition -= count;
}

bool ByteStream::ReadExactly(unsigned char* into, size_t size)
{
	while (size > 0) {
		const unsigned char* data = nullptr;
		size_t available = 0;
		if (!Next(data, available))
			return false;
		const size_t taken = std::min(size, available);
		std::memcpy(into, data, taken);
		// Wanting 10 bytes from a chunk of 4096 hands back 4086, so the position moves by 10.
		Unread(available - taken);
		into += taken;
		size -= taken;
	}
	return true;
}

int64_t ByteStream::ReadAt(uint64_t offset, unsigned char* into, size_t size) const
{
	if (fMemory != nullptr) {
		if (offset >= fMemorySize)
			return 0;
		// The check above keeps this subtraction from wrapping.
		const size_t count = std::min<uint64_t>(size, fMemorySize - offset);
		std::memcpy(into, fMemory + offset, count);
		return static_cast<int64_t>(count);
	}
	if (!fSeekable || offset > static_cast<uint64_t>(INT64_MAX))
		return -1;
	size_t done = 0;
	// pread may return less than asked, hence the loop; it leaves the descriptor's own offset
	// alone, so Refill carries on undisturbed.
	while (done < size) {
		const ssize_t got =
			::pread(fDescriptor, into + done, size - done, static_cast<off_t>(offset + done));
		if (got < 0 && errno == EINTR)
			continue;
		if (got < 0)
			return -1;
		if (got == 0)
			break;
		done += static_cast<size_t>(got);
	}
	return static_cast<int64_t>(done);
}

bool ByteStream::Rewind()
{
	if (fPastStart)
		return false;
	fPosition = 0;
	if (fMemory != nullptr) {
		fChunk = fMemory;
		fChunkSize = fMemorySize;
	} else {
		// The descriptor still stands just behind the start block, so the next Refill continues
		// from there without a seek.
		fChunk = fStart.data();
		fChunkSize = fStart.size();
	}
	return true;
}

}  // namespace translation
