// Inputs and outputs that are streams rather than files: standard input and output, pipes and
// devices.
#ifndef TOLVEX_STREAM_IO_H
#define TOLVEX_STREAM_IO_H

#include <filesystem>
#include <span>
#include <cstdint>
#include <string>
#include <vector>

// The name that stands for standard input as an input and standard output as an output.
inline constexpr const char* kStandardStream = "-";

bool IsStandardStream(const std::filesystem::path& path);

// Whether the output is written straight into what is there (standard output, or a name that
// exists and is not a regular file, such as /dev/stdout or a pipe) rather than replaced by a
// renamed file.
bool IsStreamOutput(const std::filesystem::path& output);

// Writes all bytes into a stream output. False with "cannot write: <reason>" in `error`.
bool WriteToStream(
	const std::filesystem::path& output, std::span<const unsigned char> bytes, std::string& error);

// Reads all of standard input, up to `limit` bytes. False with the reason in `error`.
bool ReadStandardInput(std::vector<unsigned char>& bytes, uint64_t limit, std::string& error);

#endif
