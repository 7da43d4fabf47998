// Key codes the display gives for SDL's scancodes: the two keypad keys and no look-alikes;
// and what keys type, from SDL's key codes.
#include "app_backend.h"

#include <InterfaceDefs.h>

#include <SDL_keycode.h>
#include <SDL_scancode.h>

#include <gtest/gtest.h>

#include <set>

namespace {

using tolvex::app::backend::ByteForKeycode;
using tolvex::app::backend::KeyCodeForScancode;

TEST(KeyCodes, KeypadPlusAndMinus)
{
	EXPECT_EQ(KeyCodeForScancode(SDL_SCANCODE_KP_PLUS), 0x3a);
	EXPECT_EQ(KeyCodeForScancode(SDL_SCANCODE_KP_MINUS), 0x25);
}

TEST(KeyCodes, NoOtherKeySharesTheirLowBits)
{
	std::set<int32> seen;
	for (int32 scancode = 0; scancode < SDL_NUM_SCANCODES; scancode++) {
		const int32 code = KeyCodeForScancode(scancode);
		EXPECT_TRUE(seen.insert(code).second) << "scancode " << scancode << " shares " << code;
		if (scancode == SDL_SCANCODE_KP_PLUS || scancode == SDL_SCANCODE_KP_MINUS)
			continue;
		EXPECT_NE(code & 0xff, 0x3a) << "scancode " << scancode;
		EXPECT_NE(code & 0xff, 0x25) << "scancode " << scancode;
	}
	// The keys whose scancodes are 0x3a and 0x25 themselves.
	EXPECT_NE(KeyCodeForScancode(SDL_SCANCODE_F1) & 0xff, 0x3a);
	EXPECT_NE(KeyCodeForScancode(SDL_SCANCODE_8) & 0xff, 0x25);
}

TEST(KeyBytes, CharactersAsTheyAreAndTheMovingKeysByTheirCodes)
{
	const struct {
		SDL_Keycode keycode;
		int32 typed;
	} cases[] = {{SDLK_EQUALS, '='}, {SDLK_PLUS, '+'}, {SDLK_MINUS, '-'}, {SDLK_q, 'q'},
		{SDLK_1, '1'}, {SDLK_SPACE, B_SPACE}, {SDLK_BACKSPACE, B_BACKSPACE},
		{SDLK_ESCAPE, B_ESCAPE}, {SDLK_LEFT, B_LEFT_ARROW}, {SDLK_RIGHT, B_RIGHT_ARROW},
		{SDLK_UP, B_UP_ARROW}, {SDLK_DOWN, B_DOWN_ARROW}, {SDLK_PAGEUP, B_PAGE_UP},
		{SDLK_PAGEDOWN, B_PAGE_DOWN},
		// Keys that type nothing; the keypad's are known by their key codes.
		{SDLK_KP_PLUS, 0}, {SDLK_KP_MINUS, 0}, {SDLK_F1, 0}, {SDLK_LCTRL, 0}, {SDLK_UNKNOWN, 0}};
	for (const auto& c : cases)
		EXPECT_EQ(ByteForKeycode(c.keycode), c.typed) << "SDL key code " << c.keycode;
}

}  // namespace
