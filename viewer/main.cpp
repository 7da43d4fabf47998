// The viewer's entry: load the first image named on the command line that can be shown and
// show it zoomable; the others are a key away.
#include "image_files.h"
#include "test_window.h"

#include <Application.h>
#include <ImageFile.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

int main(int argc, char** argv)
{
	BApplication application("application/x-vnd.tolvexresizer");
	// A file that cannot be shown is named with the reason, once; without one that can, the
	// window opens all the same, grey.
	ImageFiles files(
		std::vector<std::string>(argv + 1, argv + argc),
		[](const std::string& path, std::string& reason) {
			DecodedImage image = DecodeImageFile(path.c_str());
			// A photo is shown upright, as its EXIF orientation says it was seen.
			TurnUpright(image);
			reason = image.header.reason;
			return image.bitmap.release();
		},
		[](const std::string& path, const std::string& reason) {
			std::fprintf(stderr, "tolvex-resizer-demo: %s: %s\n", path.c_str(), reason.c_str());
		});
	BBitmap* bitmap = files.First();
	// The window destroys itself, with its view and the bitmap, when it quits.
	TestWindow* window = new TestWindow(BRect(100, 100, 900, 700), "TolvexResizer Demo");
	window->SetFiles(std::move(files));
	window->SetBitmap(bitmap);
	window->Show();
	application.Run();
	return 0;
}
