// Codes of the messages the layer sends itself; applications never see them.
#ifndef TOLVEX_INTERNAL_MESSAGES_H
#define TOLVEX_INTERNAL_MESSAGES_H

#include <SupportDefs.h>

namespace tolvex::app {

enum : uint32 {
	// To a window: redraw now.
	kUpdateMessage = 0x54555044,  // "TUPD"
	// To a window: quit without asking QuitRequested() (the application is ending).
	kQuitNowMessage = 0x54514e57,  // "TQNW"
	// To the application: open the display window for "id".
	kOpenWindowMessage = 0x544f504e,  // "TOPN"
	// To the application: the window "id" has ended; close its display window.
	kWindowGoneMessage = 0x54474f4e,  // "TGON"
};

}  // namespace tolvex::app

#endif
