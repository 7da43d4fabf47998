// The viewer's entry: load the image named first on the command line and show it zoomable.
#include "test_window.h"

#include <Application.h>
#include <ImageFile.h>

#include <cstdio>

int main(int, char** argv)
{
	BApplication application("application/x-vnd.tolvexresizer");
	// argv[1] is the null that ends the list when there is no argument: no bitmap then. A file
	// that cannot be shown is named with the reason; the window opens all the same.
	// A photo is shown upright, as its EXIF orientation says it was seen.
	DecodedImage image = DecodeImageFile(argv[1]);
	TurnUpright(image);
	if (argv[1] != nullptr && !image.bitmap)
		std::fprintf(stderr, "tolvex-resizer-demo: %s: %s\n", argv[1], image.header.reason.c_str());
	BBitmap* bitmap = image.bitmap.release();
	// The window destroys itself, with its view and the bitmap, when it quits.
	TestWindow* window = new TestWindow(BRect(100, 100, 900, 700), "TolvexResizer Demo");
	window->SetBitmap(bitmap);
	window->Show();
	application.Run();
	return 0;
}
