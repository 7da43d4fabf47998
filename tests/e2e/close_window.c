/* Presses a window's close button the way a window manager does: it sends the window the
 * WM_DELETE_WINDOW message of the window-manager protocol.
 *   usage: close_window WINDOW-ID   (decimal or 0x-hex; the display comes from $DISPLAY) */
#include <X11/Xlib.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv)
{
	if (argc != 2) {
		fprintf(stderr, "usage: %s WINDOW-ID\n", argv[0]);
		return 2;
	}
	Display* display = XOpenDisplay(NULL);
	if (display == NULL) {
		fprintf(stderr, "%s: cannot open the display\n", argv[0]);
		return 1;
	}
	const Window window = (Window)strtoul(argv[1], NULL, 0);
	XEvent event;
	memset(&event, 0, sizeof event);
	event.xclient.type = ClientMessage;
	event.xclient.window = window;
	event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
	event.xclient.format = 32;
	event.xclient.data.l[0] = (long)XInternAtom(display, "WM_DELETE_WINDOW", False);
	event.xclient.data.l[1] = CurrentTime;
	const Status sent = XSendEvent(display, window, False, NoEventMask, &event);
	XSync(display, False);
	XCloseDisplay(display);
	return sent != 0 ? 0 : 1;
}
