// The zoom factor after a walk of keypad presses from factor 1, written as text: '+' for one
// step in, '-' for one step out ("++-" is two in and one out), as the viewer takes them.
#ifndef TOLVEX_ZOOM_WALK_H
#define TOLVEX_ZOOM_WALK_H

#include "zoom_rule.h"

#include <string_view>

inline float FactorAfterKeys(std::string_view keys)
{
	float factor = 1.0f;
	for (char key : keys)
		factor = ZoomStep(factor, key == '+' ? kZoomInStep : kZoomOutStep);
	return factor;
}

#endif
