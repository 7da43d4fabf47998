// A file's bytes read in order, a chunk at a time, from memory, a file or a pipe: what the
// decoders that give rows read from, so that a file never has to be in memory whole.
#ifndef TOLVEX_BYTE_STREAM_H
#define TOLVEX_BYTE_STREAM_H

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace translation {

class ByteStream {
  public:
	// The bytes of a block that outlives the stream.
	ByteStream(const unsigned char* data, size_t size);
	// The bytes already read from `descriptor` (the header), then the rest of it; the stream
	// does not close the descriptor. `length`: the file's length, 0 when not known (a pipe).
	ByteStream(int descriptor, std::vector<unsigned char> start, uint64_t length);
	ByteStream(const ByteStream&) = delete;
	ByteStream& operator=(const ByteStream&) = delete;

	// The next bytes, as many as are at hand (at least one), or false at the end of the file
	// or on a read error (Error() tells which). The chunk stays valid until the next call.
	bool Next(const unsigned char*& data, size_t& size);

	// Copies exactly `size` bytes; false when the file ends or fails first.
	bool ReadExactly(unsigned char* into, size_t size);

	// Hands back the last `count` bytes of the chunk that Next gave, to be given again.
	void Unread(size_t count);

	// Back to the first byte; possible only while no byte past the start block has been read.
	bool Rewind();

	// The system's reason when a read failed; empty at a plain end of file.
	const std::string& Error() const { return fError; }

	// The whole length when it is known (a file's, a block's), and the bytes not handed out yet.
	bool LengthKnown() const { return fLength > 0; }
	uint64_t Length() const { return fLength; }
	uint64_t BytesLeft() const { return fLength - std::min(fLength, fPosition); }

	// Bytes handed out so far.
	uint64_t Position() const { return fPosition; }

	// Whether any byte can be read where it lies (a block, a regular file read from its first
	// byte on), which formats whose parts point at each other (TIFF) need.
	bool Seekable() const { return fMemory != nullptr || fSeekable; }
	// Up to `size` bytes from `offset` on, wherever the stream is, without moving it; how many
	// were read (fewer at the end of the file), or -1 on a read error or an unseekable stream.
	int64_t ReadAt(uint64_t offset, unsigned char* into, size_t size) const;

  private:
	bool Refill();

	const unsigned char* fMemory = nullptr;  // the block, or null for a descriptor
	size_t fMemorySize = 0;
	int fDescriptor = -1;
	std::vector<unsigned char> fStart;  // kept for Rewind
	std::vector<unsigned char> fBuffer;
	const unsigned char* fChunk = nullptr;  // what Next hands out next
	size_t fChunkSize = 0;
	bool fPastStart = false;  // fStart has been handed out whole and reading went on
	uint64_t fPosition = 0;
	uint64_t fLength = 0;
	bool fSeekable = false;
	std::string fError;
};

}  // namespace translation

#endif
