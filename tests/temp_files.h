// A temporary folder that removes itself, and whole-file reads, for tests that write files.
#ifndef TOLVEX_TEST_TEMP_FILES_H
#define TOLVEX_TEST_TEMP_FILES_H

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace temp_files {

// The folder lives exactly as long as the object, so paths built from Path() are good only until
// then.
class TempDir {
  public:
	TempDir()
	{
		std::string pattern =
			(std::filesystem::temp_directory_path() / "tolvex-test-XXXXXX").string();
		// mkdtemp overwrites the six X's in place, so pattern names the real folder only after
		// this call.
		if (mkdtemp(pattern.data()) == nullptr)
			throw std::runtime_error("cannot make a temporary directory");
		fPath = pattern;
	}
	~TempDir() { std::filesystem::remove_all(fPath); }
	// A copy would share the folder, and the first one destroyed would delete it under the other.
	TempDir(const TempDir&) = delete;
	TempDir& operator=(const TempDir&) = delete;
	const std::filesystem::path& Path() const { return fPath; }

  private:
	std::filesystem::path fPath;
};

// A file that cannot be opened gives an empty vector, just as an empty file does.
inline std::vector<unsigned char> ReadFile(const std::filesystem::path& path)
{
	std::ifstream file(path, std::ios::binary);
	return std::vector<unsigned char>(
		std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace temp_files

#endif
