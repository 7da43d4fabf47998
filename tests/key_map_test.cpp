// Key codes the display gives for SDL's scancodes: the two keypad keys and no look-alikes.
#include "app_backend.h"

#include <SDL_scancode.h>

#include <gtest/gtest.h>

#include <set>

namespace {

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

}  // namespace
