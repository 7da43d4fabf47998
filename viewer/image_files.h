// The files named on the command line, in order, and which of them is shown: stepping to the
// next or previous one skips the files that cannot be shown, each reported once.
#ifndef TOLVEX_IMAGE_FILES_H
#define TOLVEX_IMAGE_FILES_H

#include <Bitmap.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

class ImageFiles {
  public:
	// Decodes the file into a new bitmap that the caller owns, or gives null and the reason.
	using Loader = std::function<BBitmap*(const std::string& path, std::string& reason)>;
	// Tells the user that the file cannot be shown, and why.
	using Reporter = std::function<void(const std::string& path, const std::string& reason)>;

	// No files: nothing is ever shown.
	ImageFiles() = default;
	ImageFiles(std::vector<std::string> paths, Loader load, Reporter report);

	// The first file that can be shown, trying them in order; null when none can.
	BBitmap* First();
	// The next (direction 1) or previous (-1) file after the one shown that can be shown;
	// null when there is none that way, and the one shown stays.
	BBitmap* Step(int direction);

	size_t Count() const { return fPaths.size(); }
	// The index of the file shown; Count() before any was.
	size_t Shown() const { return fShown; }

  private:
	// Loads the files from `index` on in `direction` until one can be shown.
	BBitmap* LoadFrom(size_t index, int direction);

	std::vector<std::string> fPaths;
	// Files that failed once: skipped from then on, without another report.
	std::vector<bool> fFailed;
	Loader fLoad;
	Reporter fReport;
	size_t fShown = 0;
};

#endif
