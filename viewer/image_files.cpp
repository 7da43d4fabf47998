// Stepping through the command line's files, skipping those that cannot be shown.
#include "image_files.h"

#include <utility>

ImageFiles::ImageFiles(std::vector<std::string> paths, Loader load, Reporter report)
	: fPaths(std::move(paths)), fFailed(fPaths.size(), false), fLoad(std::move(load)),
	  fReport(std::move(report)), fShown(fPaths.size())
{
}

BBitmap* ImageFiles::First()
{
	return LoadFrom(0, 1);
}

BBitmap* ImageFiles::Step(int direction)
{
	if (fShown >= fPaths.size() || direction == 0)
		return nullptr;
	if (direction < 0)
		return fShown == 0 ? nullptr : LoadFrom(fShown - 1, -1);
	return LoadFrom(fShown + 1, 1);
}

BBitmap* ImageFiles::LoadFrom(size_t index, int direction)
{
	// Unsigned: stepping back past index 0 wraps to a value past the end, which ends the loop.
	for (; index < fPaths.size(); index += static_cast<size_t>(direction)) {
		if (fFailed[index])
			continue;
		std::string reason;
		BBitmap* bitmap = fLoad ? fLoad(fPaths[index], reason) : nullptr;
		if (bitmap != nullptr) {
			fShown = index;
			return bitmap;
		}
		fFailed[index] = true;
		if (fReport)
			fReport(fPaths[index], reason);
	}
	return nullptr;
}
