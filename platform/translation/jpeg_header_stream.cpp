// A JPEG's header read from a stream when it lies past the first bytes, behind large APP
// markers: the markers libjpeg would skip are skipped as they are read, so that what is held is
// bounded whatever comes before the frame header, and the stream can go on from there.
#include "jpeg_header_stream.h"

#include "jpeg_metadata.h"

#include <algorithm>
#include <new>

namespace translation {
namespace {

constexpr unsigned kApp0 = 0xE0, kApp1 = 0xE1, kApp2 = 0xE2, kApp14 = 0xEE, kComment = 0xFE;
constexpr unsigned kStartOfScan = 0xDA;
// What libjpeg reads of a JFIF (APP0) or Adobe (APP14) marker; the rest it skips.
constexpr size_t kReadOfApp0OrApp14 = 14;
// Besides the metadata kept, a header's tables and frame take a few kilobytes; a header that
// holds more than this is taken for hostile.
constexpr size_t kMostOtherHeaderBytes = size_t{1} << 20;

// The stream a byte at a time, through its chunks.
class Reader {
  public:
	explicit Reader(ByteStream& stream) : fStream(stream) {}

	// The next byte, or false at the end of the stream or on a read error.
	bool Next(unsigned char& byte)
	{
		if (fAt == fSize && !Fill())
			return false;
		byte = fData[fAt++];
		return true;
	}

	// Passes over `count` bytes; false when the stream ends first.
	bool Skip(size_t count)
	{
		while (count > fSize - fAt) {
			count -= fSize - fAt;
			fAt = fSize;
			if (!Fill())
				return false;
		}
		fAt += count;
		return true;
	}

	// Appends the bytes of the current chunk not read yet: the stream goes on after them.
	void TakeRest(std::vector<unsigned char>& into)
	{
		into.insert(into.end(), fData + fAt, fData + fSize);
		fAt = fSize;
	}

  private:
	bool Fill()
	{
		fAt = 0;
		fSize = 0;
		return fStream.Next(fData, fSize);
	}

	ByteStream& fStream;
	const unsigned char* fData = nullptr;
	size_t fSize = 0;
	size_t fAt = 0;
};

}  // namespace

Verdict ReadJpegHeaderPart(ByteStream& stream, std::vector<unsigned char>& header)
{
	header.clear();
	Reader reader(stream);
	KeptMetadata kept;
	size_t metadataBytes = 0;
	const auto ended = [&]() -> Verdict {
		// The end of the stream comes before the first scan: what was read tells the decoder so.
		if (!stream.Error().empty())
			return {ImageStatus::kUnreadable, stream.Error()};
		return {};
	};
	try {
		unsigned char byte = 0;
		// The start of image, then marker after marker up to the first scan; anything else (bytes
		// that are no marker, a marker without a segment, a bogus length) ends the skipping, and
		// the decoder meets it where it stands.
		for (int i = 0; i < 2; i++) {
			if (!reader.Next(byte))
				return ended();
			header.push_back(byte);
		}
		for (;;) {
			if (header.size() - metadataBytes > kMostOtherHeaderBytes)
				return {ImageStatus::kTooLarge, "a JPEG header of more than "
													+ std::to_string(kMostOtherHeaderBytes >> 20)
													+ " MiB of tables before its first scan"};
			if (!reader.Next(byte))
				return ended();
			if (byte != 0xFF) {
				header.push_back(byte);
				break;
			}
			do {
				if (!reader.Next(byte))
					return ended();
			} while (byte == 0xFF);  // fill bytes before a marker
			const unsigned code = byte;
			header.insert(header.end(), {0xFF, byte});
			// The markers without a segment: TEM, the restarts, SOI and EOI; and the first scan.
			if (code == 0x01 || (code >= 0xD0 && code <= 0xD9) || code == kStartOfScan)
				break;
			unsigned char high = 0, low = 0;
			if (!reader.Next(high) || !reader.Next(low)) {
				header.resize(header.size() - 2);
				return ended();
			}
			const size_t length = size_t{high} << 8 | low;
			if (length < 2) {
				header.insert(header.end(), {high, low});
				break;
			}
			const size_t data = length - 2;
			const size_t named = std::min(data, kLongestMetadataName);
			unsigned char name[kLongestMetadataName];
			const bool app = code >= kApp0 && code <= kApp0 + 15;
			if (app || code == kComment) {
				for (size_t at = 0; at < named; at++)
					if (!reader.Next(name[at])) {
						header.resize(header.size() - 2);
						return ended();
					}
			}
			if (code == kApp1 || code == kApp2) {
				const KeptMetadata::Kind kind =
					WantedMetadataMarker(static_cast<int>(code), name, named, kept);
				if (kind == KeptMetadata::kNone) {
					header.resize(header.size() - 2);
					if (!reader.Skip(data - named))
						return ended();
					continue;
				}
				kept.exif = kept.exif || kind == KeptMetadata::kExif;
				kept.xmp = kept.xmp || kind == KeptMetadata::kXmp;
				kept.profilePieces += kind == KeptMetadata::kProfilePiece ? 1 : 0;
				metadataBytes += 4 + data;
				header.insert(header.end(), {high, low});
				header.insert(header.end(), name, name + named);
				const size_t from = header.size();
				header.resize(from + data - named);
				for (size_t at = from; at < header.size(); at++)
					if (!reader.Next(header[at])) {
						header.resize(at);
						return ended();
					}
				continue;
			}
			if (app || code == kComment) {
				// libjpeg looks only at the start of a JFIF or Adobe marker, and skips the
				// other APP markers and the comments whole.
				header.resize(header.size() - 2);
				if (code == kApp0 || code == kApp14) {
					const size_t keep = std::min(named, kReadOfApp0OrApp14);
					header.insert(header.end(), {0xFF, static_cast<unsigned char>(code), 0,
													static_cast<unsigned char>(keep + 2)});
					header.insert(header.end(), name, name + keep);
				}
				if (!reader.Skip(data - named))
					return ended();
				continue;
			}
			// A table, a frame header, a restart interval: kept as it is.
			header.insert(header.end(), {high, low});
			const size_t from = header.size();
			header.resize(from + data);
			for (size_t at = from; at < header.size(); at++)
				if (!reader.Next(header[at])) {
					header.resize(at);
					return ended();
				}
		}
		reader.TakeRest(header);
	} catch (const std::bad_alloc&) {
		return {ImageStatus::kNoMemory, "the JPEG header"};
	}
	return {};
}

}  // namespace translation
