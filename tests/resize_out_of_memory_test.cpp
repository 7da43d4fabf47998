// tolvex-resize when the engine's memory cannot be had: the file fails with "out of memory",
// the command exits 1, and no output file is left, through the band pipeline (a PNG written in
// rows) and the whole-image path (a WebP, encoded whole).
#include <gtest/gtest.h>

#include "image_fixtures.h"
#include "resize_command.h"
#include "temp_files.h"

#include <scale_job.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

TEST(ResizeOutOfMemory, FileFailsWithNoOutput)
{
	const temp_files::TempDir dir;
	const std::filesystem::path input = dir.Path() / "in.png";
	image_fixtures::WriteFile(input, image_fixtures::MakePng());
	for (const char* name : {"out.png", "out.webp"}) {
		const std::filesystem::path output = dir.Path() / name;
		std::vector<std::string> args{
			"tolvex-resize", "--size", "7x5", input.string(), output.string()};
		std::vector<char*> argv;
		for (std::string& arg : args)
			argv.push_back(arg.data());
		argv.push_back(nullptr);
		tolvex::SetScratchFailsForTesting(true);
		testing::internal::CaptureStderr();
		const int status = RunResizeCommand(static_cast<int>(args.size()), argv.data());
		const std::string printed = testing::internal::GetCapturedStderr();
		tolvex::SetScratchFailsForTesting(false);
		EXPECT_EQ(status, 1) << name;
		EXPECT_NE(printed.find("in.png: out of memory"), std::string::npos)
			<< name << ": " << printed;
		EXPECT_FALSE(std::filesystem::exists(output)) << name;
		EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()),
					  std::filesystem::directory_iterator()),
			1)
			<< name << ": a partial file is left";
	}
}

}  // namespace
