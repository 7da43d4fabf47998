// The application's loop with a shown window on SDL's headless display: SDL events become
// messages on the window's thread, and closing or quitting ends the loop and the window.
#include "test_window.h"
#include "zoom_rule.h"

#include "app_backend.h"

#include <AppDefs.h>
#include <Application.h>
#include <FrameBuffer.h>

#include <SDL.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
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

// Once it has handled this many key-downs and a resize, a window asks the application for its
// next batch of events: a close sent with the keys would be handled ahead of them.
struct Handled {
	int keyDowns = 0;
	bool resized = false;
};

class RecordingWindow : public TestWindow {
  public:
	explicit RecordingWindow(Last& last, Handled before = {-1, false})
		: TestWindow(BRect(100, 100, 900, 700), "TolvexResizer Demo"), fLast(last),
		  fBeforeNextBatch(before)
	{
	}

	void MessageReceived(BMessage* message) override
	{
		TestWindow::MessageReceived(message);
		if (message->what == B_KEY_DOWN)
			fHandled.keyDowns++;
		if (message->what == B_WINDOW_RESIZED)
			fHandled.resized = true;
		if (fHandled.keyDowns == fBeforeNextBatch.keyDowns
			&& fHandled.resized == fBeforeNextBatch.resized) {
			fBeforeNextBatch.keyDowns = -1;
			be_app->PostMessage(kPushEvents);
		}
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
	Handled fBeforeNextBatch;
	Handled fHandled;
};

// An application that, each time it is told to, feeds the next batch of SDL events to its own
// display from the main thread, as a person at the keyboard would.
class DrivenApplication : public BApplication {
  public:
	DrivenApplication(status_t* status) : BApplication("application/x-vnd.tolvexresizer", status) {}

	std::vector<std::vector<SDL_Event>> batches;

	void MessageReceived(BMessage* message) override
	{
		if (message->what != kPushEvents) {
			BApplication::MessageReceived(message);
			return;
		}
		const Uint32 id = ViewerWindowId();
		ASSERT_NE(id, 0u) << "the viewer's window is not open";
		ASSERT_LT(fNextBatch, batches.size());
		for (SDL_Event event : batches[fNextBatch++]) {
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
	size_t fNextBatch = 0;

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
	application->batches = {
		{Key(SDL_SCANCODE_KP_PLUS), Key(SDL_SCANCODE_KP_PLUS), Key(SDL_SCANCODE_F1),
			Key(SDL_SCANCODE_A), Key(SDL_SCANCODE_KP_MINUS), ResizeTo(500)},
		{WindowEvent(SDL_WINDOWEVENT_CLOSE)}};
	Last last;
	auto* window = new RecordingWindow(last, {5, true});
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

class IgnoringSink : public tolvex::app::backend::EventSink {
  public:
	void ToWindow(int32, BMessage&) override {}
	void ToApplication(BMessage&) override {}
};

// Red, green and blue of a window surface's pixel.
std::array<Uint8, 3> SurfacePixel(SDL_Surface* surface, int x, int y)
{
	Uint32 value = 0;
	std::memcpy(&value, static_cast<const Uint8*>(surface->pixels) + y * surface->pitch + x * 4,
		sizeof value);
	std::array<Uint8, 3> rgb{};
	SDL_GetRGB(value, surface->format, &rgb[0], &rgb[1], &rgb[2]);
	return rgb;
}

// The display alone: a window that grows after its frame was shown fills the new part with the
// frame's colour for what lies beyond it at once, not with black, before any new frame comes.
TEST_F(ApplicationLoop, GrownWindowShowsFramesColourBeyondItsEdges)
{
	namespace backend = tolvex::app::backend;
	std::string error;
	ASSERT_TRUE(backend::Start(error)) << error;
	ASSERT_TRUE(backend::OpenWindow(7, BRect(0, 0, 9, 9), "beyond", error)) << error;
	FrameBuffer frame;
	frame.Resize(10, 10);
	for (int32 i = 0; i < 100; i++)
		std::memcpy(frame.bytes.data() + i * 4, "\x10\x20\xc8\xff", 4);
	const uint8 grey[4] = {220, 221, 222, 255};
	std::memcpy(frame.beyond, grey, 4);
	backend::Present(7, frame);

	SDL_Window* window = nullptr;
	for (Uint32 id = 1; id < 64 && window == nullptr; id++) {
		SDL_Window* candidate = SDL_GetWindowFromID(id);
		if (candidate != nullptr && std::strcmp(SDL_GetWindowTitle(candidate), "beyond") == 0)
			window = candidate;
	}
	ASSERT_NE(window, nullptr);
	SDL_SetWindowSize(window, 30, 20);
	IgnoringSink sink;
	backend::PumpEvents(0, sink);
	SDL_Surface* surface = SDL_GetWindowSurface(window);
	ASSERT_NE(surface, nullptr);
	ASSERT_EQ(surface->w, 30);
	ASSERT_EQ(surface->h, 20);
	ASSERT_EQ(surface->format->BytesPerPixel, 4);
	using Rgb = std::array<Uint8, 3>;
	EXPECT_EQ(SurfacePixel(surface, 0, 0), (Rgb{200, 32, 16}));
	EXPECT_EQ(SurfacePixel(surface, 9, 9), (Rgb{200, 32, 16}));
	for (auto [x, y] : {std::pair{10, 0}, {29, 0}, {0, 10}, {9, 19}, {29, 19}})
		EXPECT_EQ(SurfacePixel(surface, x, y), (Rgb{222, 221, 220})) << x << "," << y;
	backend::Stop();
}

}  // namespace
