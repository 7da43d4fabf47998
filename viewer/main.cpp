// The viewer's entry: load the image named first on the command line and show it zoomable.
#include "test_window.h"

#include <Application.h>
#include <TranslationUtils.h>

int main(int, char** argv)
{
	BApplication application("application/x-vnd.tolvexresizer");
	// argv[1] is the null that ends the list when there is no argument: no bitmap then.
	BBitmap* bitmap = BTranslationUtils::GetBitmapFile(argv[1], nullptr);
	// The window destroys itself, with its view and the bitmap, when it quits.
	TestWindow* window = new TestWindow(BRect(100, 100, 900, 700), "TolvexResizer Demo");
	window->SetBitmap(bitmap);
	window->Show();
	application.Run();
	return 0;
}
