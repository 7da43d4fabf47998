// The viewer's zoom rules, which the C interface, the command and the tests follow too: one zoom
// step of the factor, the factor after a number of presses, and the bounds, plan and size of the
// scaled copy.
#ifndef TOLVEX_ZOOM_RULE_H
#define TOLVEX_ZOOM_RULE_H

#include "scale_image.h"

#include <Rect.h>

#include <cstdint>

// The factors of one keypad step. They are doubles on purpose: the step multiplies the float
// factor by the double constant, not by its nearest float.
inline constexpr double kZoomInStep = 1.1;
inline constexpr double kZoomOutStep = 0.9;

// factor x step, the product taken exactly and rounded once to the nearest float (ties to even).
// Rounding to a double first and then to a float gives another factor in a few steps out of a
// hundred. NaN and infinities pass through as the plain product does.
float ZoomStep(float factor, double step);

// The factor after presses steps from factor, each a ZoomStep by kZoomInStep (presses > 0) or
// kZoomOutStep (presses < 0). The walk stops early where the factor is no longer positive and
// finite, and where a step leaves it unchanged (the smallest floats are their own product with
// the step), so any count of presses takes at most a few hundred steps.
float ZoomAfterPresses(float factor, int64_t presses);

// The bounds of the copy scaled by factor: (0, 0, (right - left) x factor,
// (bottom - top) x factor), each formed exactly and rounded once to a float. There is no + 1:
// the copy's extent is (right - left) x factor + 1.
BRect ZoomedBounds(BRect source, float factor);

// The plan of the copy of a width x height image (bounds from (0, 0)) at factor: the pass to
// ZoomedBounds, whose extents may be fractional, and the copy's whole size, ceil of each extent
// (0 x 0 when the factor is not positive and finite or the copy is beyond the engine's limits).
tolvex::ScalePlan PlanZoom(uint32_t width, uint32_t height, float factor);

#endif
