// The translation layer's front, shared by the whole-image decode and the reader of rows: the
// file, its declared size checked against the limits, and the reasons given for refusals.
#ifndef TOLVEX_IMAGE_FRONT_H
#define TOLVEX_IMAGE_FRONT_H

#include <ImageFile.h>

#include "translator.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

namespace translation {

// The header of every format fits here, except a TIFF whose directory comes after its pixels
// and a JPEG behind large metadata: a TIFF in a regular file has its directory read where it
// lies, a JPEG is read on to its header without the markers its decoder skips, and a TIFF from
// a pipe is read whole.
inline constexpr size_t kHeaderBytes = 64 * 1024;
inline constexpr uint64_t kWholeFile = std::numeric_limits<uint64_t>::max();

// A side is a 32-bit float extent for the engine, exact up to 2^24.
inline constexpr uint64_t kLargestSide = uint64_t{1} << 24;

// "W x H".
std::string SizeText(ImageSize size);

// Sets the status and the reason that goes with it.
void Refuse(ImageHeader& header, ImageStatus status, const std::string& detail);

// Whether the size is within the limits and the engine's sides; `whole`: also within one
// bitmap, whose block has a 32-bit length.
bool WithinLimits(ImageSize size, const ImageLimits& limits, bool whole);

// Picks the translator and reads the declared size into `header`; false with the refusal set.
// `whole`: the image is to be held in one bitmap, whose block has a 32-bit length.
bool ReadDeclaredSize(Span bytes, const ImageLimits& limits, ImageHeader& header,
	const Translator*& translator, bool whole);

// The rest of ReadDeclaredSize, once a translator has answered: sets the header from the
// verdict and the size, refusing no pixels and sizes over the limits.
bool AcceptDeclaredSize(const Verdict& verdict, ImageSize size, uint8_t orientation,
	const ImageLimits& limits, ImageHeader& header, bool whole);

// An open file that closes itself.
class File {
  public:
	explicit File(const char* path) : fDescriptor(::open(path, O_RDONLY | O_CLOEXEC)) {}
	// A copy of a descriptor that stays open (standard input), read from where it stands.
	explicit File(int descriptor) : fDescriptor(::fcntl(descriptor, F_DUPFD_CLOEXEC, 0)) {}
	~File()
	{
		if (fDescriptor >= 0)
			::close(fDescriptor);
	}
	File(const File&) = delete;
	File& operator=(const File&) = delete;

	// Opens and checks the file; false with errno's text in `error`.
	bool Check(uint64_t& size, std::string& error)
	{
		struct stat status;
		if (fDescriptor < 0 || ::fstat(fDescriptor, &status) != 0) {
			error = std::strerror(errno);
			return false;
		}
		if (S_ISDIR(status.st_mode)) {
			error = std::strerror(EISDIR);
			return false;
		}
		size = S_ISREG(status.st_mode) ? static_cast<uint64_t>(status.st_size) : 0;
		return true;
	}

	// Reads on from where the last read ended, appending to `bytes` until it holds `most` bytes
	// or the file ends; false with the error's text. Never seeks, so pipes read whole too.
	// `expected`, the size the file had when opened, is reserved at once: growing the block
	// step by step would hold two copies of it at times.
	bool ReadUpTo(
		std::vector<unsigned char>& bytes, uint64_t most, uint64_t expected, std::string& error)
	{
		try {
			bytes.reserve(static_cast<size_t>(std::min(most, expected)));
			// Through a small buffer, so that the read that finds the end never grows the block.
			unsigned char chunk[64 * 1024];
			while (bytes.size() < most) {
				const size_t want =
					static_cast<size_t>(std::min<uint64_t>(most - bytes.size(), sizeof chunk));
				const ssize_t got = ::read(fDescriptor, chunk, want);
				if (got < 0 && errno == EINTR)
					continue;
				if (got < 0) {
					error = std::strerror(errno);
					return false;
				}
				if (got == 0)
					break;
				bytes.insert(bytes.end(), chunk, chunk + got);
			}
		} catch (const std::bad_alloc&) {
			error = "out of memory for the file's bytes";
			return false;
		}
		return true;
	}

	int Descriptor() const { return fDescriptor; }

  private:
	int fDescriptor;
};

// The header from the file's first bytes, or from the whole file when they are not enough.
// `bytes` keeps what was read. `mostBytes`: the most that may be read for the header of a file
// whose format cannot find it otherwise (a TIFF from a pipe); past it, refused as too large.
bool ReadHeaderFromFile(File& file, const ImageLimits& limits, ImageHeader& header,
	const Translator*& translator, std::vector<unsigned char>& bytes, bool whole,
	uint64_t mostBytes = kWholeFile);

}  // namespace translation

#endif
