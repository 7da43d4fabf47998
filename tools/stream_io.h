// Inputs and outputs that are streams rather than files: standard input and output, pipes and
// devices.
#ifndef TOLVEX_STREAM_IO_H
#define TOLVEX_STREAM_IO_H

#include <filesystem>
#include <span>
#include <string>

// The name that stands for standard input as an input and standard output as an output.
inline constexpr const char* kStandardStream = "-";

bool IsStandardStream(const std::filesystem::path& path);

// Whether the output is written straight into what is there (standard output, or a name that
// exists and is not a regular file, such as /dev/stdout or a pipe) rather than replaced by a
// renamed file.
bool IsStreamOutput(const std::filesystem::path& output);

// Writes into a stream output piece by piece, as the bytes are made: what is written stays
// written, so a failure later on cannot take it back. Each call is false with
// "cannot write: <reason>" in `error` when it fails.
class StreamWriter {
  public:
	StreamWriter() = default;
	~StreamWriter();
	StreamWriter(const StreamWriter&) = delete;
	StreamWriter& operator=(const StreamWriter&) = delete;

	// Standard output for "-", else the named stream opened for writing.
	bool Open(const std::filesystem::path& output, std::string& error);
	bool Write(std::span<const unsigned char> bytes, std::string& error);
	// Closes what Open opened (standard output stays open).
	bool Close(std::string& error);

  private:
	int fDescriptor = -1;
	bool fOwned = false;
};

// Writes all bytes into a stream output. False with "cannot write: <reason>" in `error`.
bool WriteToStream(
	const std::filesystem::path& output, std::span<const unsigned char> bytes, std::string& error);

#endif
