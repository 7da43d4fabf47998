// Stepping through the command line's files: the next and previous that can be shown, the
// ends, and one report for each file that cannot.
#include "image_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

// Files whose names start with "bad" cannot be shown; every other one decodes to a bitmap
// whose width tells which file it was (file i is i + 1 pixels wide).
class Folder {
  public:
	explicit Folder(std::vector<std::string> names) : fNames(std::move(names)) {}

	ImageFiles Files()
	{
		return ImageFiles(
			fNames,
			[this](const std::string& path, std::string& reason) -> BBitmap* {
				loads.push_back(path);
				if (path.starts_with("bad")) {
					reason = "broken";
					return nullptr;
				}
				const size_t index = IndexOf(path);
				return new BBitmap(BRect(0, 0, static_cast<float>(index), 0), B_RGBA32);
			},
			[this](const std::string& path, const std::string& reason) {
				reports.push_back(path + ": " + reason);
			});
	}

	// Which file a loaded bitmap came from, or -1 for none.
	static int Which(BBitmap* bitmap)
	{
		const std::unique_ptr<BBitmap> owned(bitmap);
		return owned == nullptr ? -1 : static_cast<int>(owned->Bounds().right);
	}

	std::vector<std::string> loads;
	std::vector<std::string> reports;

  private:
	size_t IndexOf(const std::string& path) const
	{
		for (size_t i = 0; i < fNames.size(); i++)
			if (fNames[i] == path)
				return i;
		return fNames.size();
	}

	std::vector<std::string> fNames;
};

struct Walk {
	const char* name;
	std::vector<std::string> files;
	int first;               // the file First() shows, -1 for none
	std::vector<int> steps;  // directions
	std::vector<int> shown;  // the file each step shows, -1 when it shows none
	std::vector<std::string> reports;
};

void PrintTo(const Walk& walk, std::ostream* out)
{
	*out << walk.name;
}

class FileSteps : public testing::TestWithParam<Walk> {};

TEST_P(FileSteps, ShowTheNextThatCanBeShownAndReportEachBadFileOnce)
{
	const Walk& walk = GetParam();
	Folder folder(walk.files);
	ImageFiles files = folder.Files();
	EXPECT_EQ(Folder::Which(files.First()), walk.first);
	ASSERT_EQ(walk.steps.size(), walk.shown.size());
	for (size_t i = 0; i < walk.steps.size(); i++) {
		EXPECT_EQ(Folder::Which(files.Step(walk.steps[i])), walk.shown[i]) << "step " << i;
		// A step that shows nothing leaves the file shown as it was.
		if (walk.shown[i] >= 0) {
			EXPECT_EQ(files.Shown(), static_cast<size_t>(walk.shown[i])) << "step " << i;
		}
	}
	EXPECT_EQ(folder.reports, walk.reports);
	// A file that failed is not read again.
	for (const std::string& path : walk.files)
		if (path.starts_with("bad")) {
			EXPECT_LE(std::count(folder.loads.begin(), folder.loads.end(), path), 1) << path;
		}
}

INSTANTIATE_TEST_SUITE_P(Folders, FileSteps,
	testing::Values(Walk{"NoFiles", {}, -1, {1, -1}, {-1, -1}, {}},
		Walk{"OneFile", {"a"}, 0, {1, -1}, {-1, -1}, {}},
		Walk{"OneBadFile", {"bad"}, -1, {1, -1}, {-1, -1}, {"bad: broken"}},
		Walk{"BadInTheMiddle", {"a", "bad", "c"}, 0, {1, 1, -1, -1, 1}, {2, -1, 0, -1, 2},
			{"bad: broken"}},
		Walk{"BadFirst", {"bad1", "b", "bad2", "d"}, 1, {-1, 1, -1, 1}, {-1, 3, 1, 3},
			{"bad1: broken", "bad2: broken"}},
		Walk{"AllBad", {"bad1", "bad2"}, -1, {1, -1}, {-1, -1}, {"bad1: broken", "bad2: broken"}}),
	[](const testing::TestParamInfo<Walk>& param) { return std::string(param.param.name); });

}  // namespace
