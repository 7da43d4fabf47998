// The display on SDL2: the only file that talks to SDL. It turns SDL's events into the
// layer's messages and puts frames on screen, and decides nothing about what either means.
#include "app_backend.h"
#include "pixel_grid.h"

#include <AppDefs.h>
#include <InterfaceDefs.h>

#include <SDL.h>
#include <SDL_syswm.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

namespace tolvex::app::backend {

namespace {

struct NativeWindow {
	SDL_Window* window = nullptr;
	// The last frame shown, put back when the system asks for a repaint.
	FrameBuffer shown;
};

bool gStarted = false;
// The loop never waits inside SDL: while SDL waits for events, its X11 driver answers every
// event it queues by sending a wake-up to one of its windows over a second connection, which
// the X server can take after that window is destroyed on the first; it then rejects the send
// and Xlib ends the program. So the loop drains SDL and then sleeps in poll() on the display's
// own connection and on this eventfd, which Wake() writes from any thread. Made once and kept
// open for the life of the process, so that a Wake() racing with Stop() never writes to a
// descriptor that was closed and reused.
std::atomic<int> gWakeFd{-1};
std::once_flag gWakeFdMade;
// The X connection under SDL, known once a window is open (SDL shows it only through a
// window), or null: until then, and on drivers without one, only Wake() ends a wait.
Display* gDisplay = nullptr;
// True on drivers that deliver events neither through an X connection nor only through the
// loop's own thread (the headless ones do the latter): their waits are cut short to poll.
bool gPollsDriver = false;
// How long such a wait lasts at most.
constexpr int kDriverPollMs = 10;
// The modifier keys and mouse buttons held as of the last event translated: SDL's own state
// is that of the newest event read, which may lie behind the one being translated.
Uint16 gHeldModifiers = 0;
Uint32 gHeldButtons = 0;
std::map<int32, NativeWindow> gWindows;
std::map<Uint32, int32> gIdsBySdlId;

int32 WindowIdFor(Uint32 sdlId)
{
	const auto found = gIdsBySdlId.find(sdlId);
	return found == gIdsBySdlId.end() ? 0 : found->second;
}

void Show(NativeWindow& native)
{
	SDL_Surface* screen = SDL_GetWindowSurface(native.window);
	if (screen == nullptr)
		return;
	const FrameBuffer& frame = native.shown;
	// A grown window shows what the frame says lies beyond it, until a frame of its new size
	// comes.
	if (frame.width < screen->w || frame.height < screen->h)
		SDL_FillRect(screen, nullptr,
			SDL_MapRGB(screen->format, frame.beyond[2], frame.beyond[1], frame.beyond[0]));
	if (frame.width > 0 && frame.height > 0) {
		// SDL only reads through this pointer, but its signature takes a mutable one.
		void* pixels = const_cast<uint8*>(frame.bytes.data());
		SDL_Surface* source = SDL_CreateRGBSurfaceWithFormatFrom(
			pixels, frame.width, frame.height, 32, frame.width * 4, SDL_PIXELFORMAT_BGRA32);
		if (source != nullptr) {
			// A plain copy, pixel for pixel: no blending and no scaling.
			SDL_SetSurfaceBlendMode(source, SDL_BLENDMODE_NONE);
			SDL_BlitSurface(source, nullptr, screen, nullptr);
			SDL_FreeSurface(source);
		}
	}
	SDL_UpdateWindowSurface(native.window);
}

int32 Modifiers(Uint16 held)
{
	uint32 modifiers = 0;
	if ((held & KMOD_SHIFT) != 0)
		modifiers |= B_SHIFT_KEY;
	if ((held & KMOD_CTRL) != 0)
		modifiers |= B_CONTROL_KEY;
	return static_cast<int32>(modifiers);
}

int32 Buttons(Uint32 held)
{
	uint32 buttons = 0;
	if ((held & SDL_BUTTON_LMASK) != 0)
		buttons |= B_PRIMARY_MOUSE_BUTTON;
	if ((held & SDL_BUTTON_RMASK) != 0)
		buttons |= B_SECONDARY_MOUSE_BUTTON;
	if ((held & SDL_BUTTON_MMASK) != 0)
		buttons |= B_TERTIARY_MOUSE_BUTTON;
	return static_cast<int32>(buttons);
}

// Hands the message to the window SDL knows as `sdlId`, if it is one of ours.
void ToWindowOf(Uint32 sdlId, BMessage& message, EventSink& sink)
{
	const int32 id = WindowIdFor(sdlId);
	if (id != 0)
		sink.ToWindow(id, message);
}

void Translate(const SDL_Event& event, EventSink& sink)
{
	switch (event.type) {
		case SDL_QUIT: {
			// Only a signal (Ctrl-C, a terminating system) gets here: closing a window
			// arrives as that window's close event.
			BMessage quit(B_QUIT_REQUESTED);
			sink.ToApplication(quit);
			return;
		}
		case SDL_KEYDOWN:
		case SDL_KEYUP: {
			// The modifiers as this key left them (SDL counts a modifier key's own change).
			gHeldModifiers = event.key.keysym.mod;
			BMessage key(event.type == SDL_KEYDOWN ? B_KEY_DOWN : B_KEY_UP);
			key.AddInt32("key", KeyCodeForScancode(event.key.keysym.scancode));
			if (event.type == SDL_KEYDOWN) {
				key.AddInt32("modifiers", Modifiers(event.key.keysym.mod));
				const int32 typed = ByteForKeycode(event.key.keysym.sym);
				if (typed != 0)
					key.AddInt32("byte", typed);
			}
			ToWindowOf(event.key.windowID, key, sink);
			return;
		}
		case SDL_MOUSEBUTTONDOWN:
		case SDL_MOUSEBUTTONUP: {
			BMessage mouse(event.type == SDL_MOUSEBUTTONDOWN ? B_MOUSE_DOWN : B_MOUSE_UP);
			mouse.AddInt32("x", event.button.x);
			mouse.AddInt32("y", event.button.y);
			const Uint32 changed = SDL_BUTTON(event.button.button);
			if (event.type == SDL_MOUSEBUTTONDOWN)
				gHeldButtons |= changed;
			else
				gHeldButtons &= ~changed;
			mouse.AddInt32("buttons", Buttons(gHeldButtons));
			mouse.AddInt32("modifiers", Modifiers(gHeldModifiers));
			ToWindowOf(event.button.windowID, mouse, sink);
			return;
		}
		case SDL_MOUSEMOTION: {
			BMessage mouse(B_MOUSE_MOVED);
			mouse.AddInt32("x", event.motion.x);
			mouse.AddInt32("y", event.motion.y);
			gHeldButtons = event.motion.state;
			mouse.AddInt32("buttons", Buttons(gHeldButtons));
			mouse.AddInt32("modifiers", Modifiers(gHeldModifiers));
			ToWindowOf(event.motion.windowID, mouse, sink);
			return;
		}
		case SDL_MOUSEWHEEL: {
			// SDL counts up (away from the user) as positive; flipped wheels report it turned.
			const int32 flip = event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1 : 1;
			BMessage wheel(B_MOUSE_WHEEL_CHANGED);
			wheel.AddInt32("delta_x", flip * event.wheel.x);
			wheel.AddInt32("delta_y", -flip * event.wheel.y);
			wheel.AddInt32("modifiers", Modifiers(gHeldModifiers));
			ToWindowOf(event.wheel.windowID, wheel, sink);
			return;
		}
		case SDL_WINDOWEVENT:
			break;
		default:
			return;
	}
	const int32 id = WindowIdFor(event.window.windowID);
	if (id == 0)
		return;
	switch (event.window.event) {
		case SDL_WINDOWEVENT_CLOSE: {
			BMessage close(B_QUIT_REQUESTED);
			sink.ToWindow(id, close);
			return;
		}
		case SDL_WINDOWEVENT_SIZE_CHANGED: {
			BMessage resized(B_WINDOW_RESIZED);
			resized.AddInt32("width", event.window.data1);
			resized.AddInt32("height", event.window.data2);
			sink.ToWindow(id, resized);
			// The old picture, clipped, until the window's redraw at the new size arrives.
			Show(gWindows[id]);
			return;
		}
		case SDL_WINDOWEVENT_MOVED: {
			BMessage moved(B_WINDOW_MOVED);
			moved.AddInt32("x", event.window.data1);
			moved.AddInt32("y", event.window.data2);
			sink.ToWindow(id, moved);
			return;
		}
		case SDL_WINDOWEVENT_EXPOSED:
			Show(gWindows[id]);
			return;
		default:
			return;
	}
}

// Sleeps until the display's connection has something to read, Wake() was called, a signal
// came or `timeoutMs` ran out (never when negative). True when Wake() ended it.
bool Sleep(int timeoutMs)
{
	const int wakeFd = gWakeFd.load();
	pollfd waits[2] = {{wakeFd, POLLIN, 0}, {-1, POLLIN, 0}};
	nfds_t count = 1;
	if (gDisplay != nullptr) {
		waits[1].fd = ConnectionNumber(gDisplay);
		count = 2;
	}
	if (gPollsDriver && (timeoutMs < 0 || timeoutMs > kDriverPollMs))
		timeoutMs = kDriverPollMs;
	if (poll(waits, count, timeoutMs) <= 0 || (waits[0].revents & POLLIN) == 0)
		return false;
	uint64_t wakes = 0;
	const ssize_t got = read(wakeFd, &wakes, sizeof wakes);
	return got == static_cast<ssize_t>(sizeof wakes);
}

}  // namespace

bool Start(std::string& error)
{
	if (gStarted)
		return true;
	std::call_once(gWakeFdMade, [] { gWakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); });
	if (gWakeFd < 0) {
		error = std::string("no eventfd: ") + std::strerror(errno);
		return false;
	}
	// A window's close button is that window's business: it must not end the program by
	// itself when it is the last window.
	SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
	// Window surfaces straight through the display's own framebuffer, not through a GPU
	// texture: a plain copy of our pixels, with no renderer in between.
	SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
	// An image viewer has no business keeping the screen saver away.
	SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
	if (SDL_Init(SDL_INIT_VIDEO) != 0) {
		error = SDL_GetError();
		if (error.empty())
			error = "no display";
		return false;
	}
	SDL_StopTextInput();
	gHeldModifiers = static_cast<Uint16>(SDL_GetModState());
	gHeldButtons = SDL_GetMouseState(nullptr, nullptr);
	const char* driver = SDL_GetCurrentVideoDriver();
	const auto is = [driver](const char* name) {
		return driver != nullptr && std::strcmp(driver, name) == 0;
	};
	gPollsDriver = !(is("x11") || is("dummy") || is("offscreen"));
	// A Wake() left over from an earlier application is no reason to return.
	uint64_t stale = 0;
	while (read(gWakeFd.load(), &stale, sizeof stale) > 0) {
	}
	gStarted = true;
	return true;
}

void Stop()
{
	if (!gStarted)
		return;
	CloseAllWindows();
	gDisplay = nullptr;
	gStarted = false;
	SDL_Quit();
}

void PumpEvents(int32 timeoutMs, EventSink& sink)
{
	if (!gStarted)
		return;
	const auto deadline =
		std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
	SDL_Event event;
	for (;;) {
		// Everything that has come: read from the connection into SDL's queue, then taken
		// out of it. Only after both is the connection's descriptor a true sign of news:
		// events already read (by this pump, or by the reply waits of the last frame put on
		// screen) no longer show on it.
		SDL_PumpEvents();
		bool got = false;
		while (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0) {
			Translate(event, sink);
			got = true;
		}
		if (got)
			return;
		if (gDisplay != nullptr && QLength(gDisplay) > 0)
			continue;
		int waitMs = -1;
		if (timeoutMs >= 0) {
			const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
				deadline - std::chrono::steady_clock::now());
			if (left.count() <= 0)
				return;
			waitMs = static_cast<int>(left.count());
		}
		if (Sleep(waitMs))
			return;
	}
}

void Wake()
{
	const int fd = gWakeFd.load();
	if (fd < 0)
		return;
	const uint64_t one = 1;
	// Fails only when the counter is about to overflow, and then the loop is due anyway.
	[[maybe_unused]] const ssize_t written = write(fd, &one, sizeof one);
}

bool OpenWindow(int32 windowId, BRect frame, const std::string& title, std::string& error)
{
	const int width = PixelsAcross(frame.Width());
	const int height = PixelsAcross(frame.Height());
	// No high-density flag: one frame pixel is one screen pixel, never stretched.
	SDL_Window* window = SDL_CreateWindow(title.c_str(), PixelAt(frame.left), PixelAt(frame.top),
		width, height, SDL_WINDOW_RESIZABLE);
	if (window == nullptr) {
		error = SDL_GetError();
		return false;
	}
	gWindows[windowId].window = window;
	gIdsBySdlId[SDL_GetWindowID(window)] = windowId;
	if (gDisplay == nullptr) {
		SDL_SysWMinfo info;
		SDL_VERSION(&info.version);
		if (SDL_GetWindowWMInfo(window, &info) == SDL_TRUE && info.subsystem == SDL_SYSWM_X11)
			gDisplay = info.info.x11.display;
	}
	return true;
}

void CloseWindow(int32 windowId)
{
	const auto found = gWindows.find(windowId);
	if (found == gWindows.end())
		return;
	gIdsBySdlId.erase(SDL_GetWindowID(found->second.window));
	SDL_DestroyWindow(found->second.window);
	gWindows.erase(found);
}

void CloseAllWindows()
{
	for (auto& [id, native] : gWindows)
		SDL_DestroyWindow(native.window);
	gWindows.clear();
	gIdsBySdlId.clear();
}

void Present(int32 windowId, FrameBuffer& frame)
{
	const auto found = gWindows.find(windowId);
	if (found == gWindows.end())
		return;
	std::swap(found->second.shown, frame);
	Show(found->second);
}

int32 KeyCodeForScancode(int32 scancode)
{
	if (scancode == SDL_SCANCODE_KP_PLUS)
		return B_KEYPAD_PLUS_KEY;
	if (scancode == SDL_SCANCODE_KP_MINUS)
		return B_KEYPAD_MINUS_KEY;
	// Every other key is its scancode, except those whose scancode happens to end in one
	// of the two keypad codes (F1 is 0x3a, the digit 8 is 0x25): they move above every
	// scancode, with low 8 bits of 0, so that no two keys share a code.
	const int32 low = scancode & 0xff;
	if (low == B_KEYPAD_PLUS_KEY || low == B_KEYPAD_MINUS_KEY)
		return 0x100000 | (scancode << 8);
	return scancode;
}

int32 ByteForKeycode(int32 keycode)
{
	// SDL's key codes for keys that type a character are that character, unshifted.
	if (keycode > 0 && keycode < 0x80)
		return keycode;
	switch (keycode) {
		case SDLK_LEFT:
			return B_LEFT_ARROW;
		case SDLK_RIGHT:
			return B_RIGHT_ARROW;
		case SDLK_UP:
			return B_UP_ARROW;
		case SDLK_DOWN:
			return B_DOWN_ARROW;
		case SDLK_PAGEUP:
			return B_PAGE_UP;
		case SDLK_PAGEDOWN:
			return B_PAGE_DOWN;
		default:
			return 0;
	}
}

}  // namespace tolvex::app::backend
