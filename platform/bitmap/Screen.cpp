// The main screen's palette: a built-in one that tests and embedders may replace or remove.
#include <Screen.h>
#include <ScreenPalette.h>

namespace {

constexpr color_map BuildDefault()
{
	color_map map{};
	map.id = 0;
	int i = 0;
	for (int r = 0; r < 6; r++)
		for (int g = 0; g < 6; g++)
			for (int b = 0; b < 6; b++)
				map.color_list[i++] = {static_cast<uint8>(51 * r), static_cast<uint8>(51 * g),
					static_cast<uint8>(51 * b), 255};
	// 39 greys, evenly spaced from 0 to 255 and rounded to the nearest level.
	for (int k = 0; k < 39; k++) {
		const auto level = static_cast<uint8>((k * 255 + 19) / 38);
		map.color_list[i++] = {level, level, level, 255};
	}
	map.color_list[i] = {0, 0, 0, 0};
	return map;
}

constexpr color_map kDefault = BuildDefault();
color_map gCustom{};
const color_map* gCurrent = &kDefault;
uint8 gTransparentIndex = screen_palette::kDefaultTransparentIndex;

}  // namespace

const uint8& B_TRANSPARENT_8_BIT = gTransparentIndex;

namespace screen_palette {

void SetColors(const rgb_color (&colors)[256])
{
	gCustom.id = 1;
	for (int i = 0; i < 256; i++)
		gCustom.color_list[i] = colors[i];
	gCurrent = &gCustom;
}

void Remove()
{
	gCurrent = nullptr;
}

void SetTransparentIndex(uint8 index)
{
	gTransparentIndex = index;
}

void Reset()
{
	gCurrent = &kDefault;
	gTransparentIndex = kDefaultTransparentIndex;
}

const color_map& Default()
{
	return kDefault;
}

}  // namespace screen_palette

BScreen::BScreen(screen_id) : fColorMap(gCurrent) {}

BScreen::~BScreen() = default;

bool BScreen::IsValid() const
{
	return true;
}

const color_map* BScreen::ColorMap() const
{
	return fColorMap;
}
