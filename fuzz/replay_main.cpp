// Runs a fuzz target's entry point once on each file named, or on each file in the folders
// named: inputs that a fuzz run found, kept as a regression test without libFuzzer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

void Replay(const std::filesystem::path& file)
{
	std::ifstream in(file, std::ios::binary);
	const std::vector<unsigned char> bytes(
		(std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	std::printf("%s (%zu bytes)\n", file.c_str(), bytes.size());
	std::fflush(stdout);
	// A block of exactly the input's length, as libFuzzer gives: a read one byte past it is
	// then outside the block for the address sanitizer, not inside a vector's spare room.
	const std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size()]);
	std::copy(bytes.begin(), bytes.end(), exact.get());
	LLVMFuzzerTestOneInput(exact.get(), bytes.size());
}

}  // namespace

int main(int argc, char** argv)
{
	for (int i = 1; i < argc; i++) {
		const std::filesystem::path path = argv[i];
		if (!std::filesystem::is_directory(path)) {
			Replay(path);
			continue;
		}
		std::vector<std::filesystem::path> files;
		for (const auto& entry : std::filesystem::directory_iterator(path))
			if (entry.is_regular_file() && entry.path().filename().string()[0] != '.')
				files.push_back(entry.path());
		std::sort(files.begin(), files.end());
		for (const auto& file : files)
			Replay(file);
	}
	return 0;
}
