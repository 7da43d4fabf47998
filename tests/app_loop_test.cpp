// The application's loop with a shown window on SDL's headless display: SDL events become
// messages on the window's thread, and closing or quitting ends the loop and the window.
#include "test_window.h"
#include "zoom_rule.h"

#include <AppDefs.h>
#include <Application.h>

#include <SDL.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr uint32 kPushEvents = 0x50555348;  // "PUSH"

// What a window knew when it was destroyed, for checks after the loop has ended.
struct Last {
	bool destroyed = false;
	float zoom = 0.0f;
	BRect viewFrame;
	BRect scaledBounds;
};

class RecordingWindow : public TestWindow {
  public:
	explicit RecordingWindow(Last& last)
		: TestWindow(BRect(100, 100, 900, 700), "TolvexResizer Demo"), fLast(last)
	{
	}
	~RecordingWindow() override
	{
		fLast.destroyed = true;
		fLast.zoom = View()->Zoom();
		fLast.viewFrame = View()->Frame();
		if (View()->ScaledBitmap() != nullptr)
			fLast.scaledBounds = View()->ScaledBitmap()->Bounds();
	}

  private:
	Last& fLast;
};

// An application that, when told to, feeds SDL events to its own display from the main
// thread, as a person at the keyboard would.
class DrivenApplication : public BApplication {
  public:
	DrivenApplication(status_t* status) : BApplication("application/x-vnd.tolvexresizer", status) {}

	std::vector<SDL_Event> script;

	void MessageReceived(BMessage* message) override
	{
		if (message->what != kPushEvents) {
			BApplication::MessageReceived(message);
			return;
		}
		const Uint32 id = ViewerWindowId();
		ASSERT_NE(id, 0u) << "the viewer's window is not open";
		for (SDL_Event event : script) {
			if (event.type == SDL_KEYDOWN)
				event.key.windowID = id;
			else if (event.type == SDL_WINDOWEVENT)
				event.window.windowID = id;
			else if (event.type == SDL_USEREVENT) {
				SDL_SetWindowSize(SDL_GetWindowFromID(id), event.user.code, 300);
				continue;
			}
			SDL_PushEvent(&event);
		}
	}

  private:
	static Uint32 ViewerWindowId()
	{
		for (Uint32 id = 1; id < 64; id++) {
			SDL_Window* window = SDL_GetWindowFromID(id);
			if (window != nullptr
				&& std::strcmp(SDL_GetWindowTitle(window), "TolvexResizer Demo") == 0)
				return id;
		}
		return 0;
	}
};

SDL_Event Key(SDL_Scancode scancode)
{
	SDL_Event event{};
	event.type = SDL_KEYDOWN;
	event.key.keysym.scancode = scancode;
	return event;
}

SDL_Event WindowEvent(Uint8 what)
{
	SDL_Event event{};
	event.type = SDL_WINDOWEVENT;
	event.window.event = what;
	return event;
}

SDL_Event ResizeTo(int32 width)
{
	SDL_Event event{};
	event.type = SDL_USEREVENT;
	event.user.code = width;
	return event;
}

BBitmap* Source()
{
	auto* bitmap = new BBitmap(BRect(0, 0, 63, 47), B_RGB32);
	std::memset(bitmap->Bits(), 0x80, static_cast<size_t>(bitmap->BitsLength()));
	return bitmap;
}

class ApplicationLoop : public testing::Test {
  protected:
	void SetUp() override { setenv("SDL_VIDEODRIVER", "dummy", 1); }
};

TEST_F(ApplicationLoop, KeysZoomAndCloseButtonEndsRun)
{
	status_t status = B_ERROR;
	auto* application = new DrivenApplication(&status);
	ASSERT_EQ(status, B_OK) << SDL_GetError();
	// F1's scancode is 0x3a, the keypad plus key's code: it must not zoom.
	application->script = {Key(SDL_SCANCODE_KP_PLUS), Key(SDL_SCANCODE_KP_PLUS),
		Key(SDL_SCANCODE_F1), Key(SDL_SCANCODE_A), Key(SDL_SCANCODE_KP_MINUS), ResizeTo(500),
		WindowEvent(SDL_WINDOWEVENT_CLOSE)};
	Last last;
	auto* window = new RecordingWindow(last);
	window->SetBitmap(Source());
	window->Show();
	application->PostMessage(kPushEvents);
	application->Run();
	delete application;

	EXPECT_TRUE(last.destroyed);
	const float expected =
		ZoomStep(ZoomStep(ZoomStep(1.0f, kZoomInStep), kZoomInStep), kZoomOutStep);
	EXPECT_EQ(last.zoom, expected);
	EXPECT_TRUE(last.scaledBounds == ZoomedBounds(BRect(0, 0, 63, 47), expected));
	EXPECT_TRUE(last.viewFrame == BRect(0, 0, 499, 299));
}

TEST_F(ApplicationLoop, QuitRequestEndsShownAndHiddenWindows)
{
	status_t status = B_ERROR;
	auto* application = new DrivenApplication(&status);
	ASSERT_EQ(status, B_OK) << SDL_GetError();
	Last shown;
	Last hidden;
	auto* window = new RecordingWindow(shown);
	window->SetBitmap(Source());
	window->Show();
	new RecordingWindow(hidden);
	application->PostMessage(B_QUIT_REQUESTED);
	application->Run();
	delete application;
	EXPECT_TRUE(shown.destroyed);
	EXPECT_TRUE(hidden.destroyed);
}

}  // namespace
