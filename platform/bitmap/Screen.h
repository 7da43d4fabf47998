// The screen object, through which the palette of the main screen is reached.
#ifndef _SCREEN_H
#define _SCREEN_H

#include "GraphicsDefs.h"

struct screen_id {
	int32 id;
};

inline constexpr screen_id B_MAIN_SCREEN_ID = {0};

class BScreen {
  public:
	explicit BScreen(screen_id id = B_MAIN_SCREEN_ID);
	~BScreen();

	BScreen(const BScreen&) = delete;
	BScreen& operator=(const BScreen&) = delete;

	bool IsValid() const;
	// The screen's palette, or null when it has none; valid while this object lives.
	const color_map* ColorMap() const;

  private:
	const color_map* fColorMap;
};

#endif
