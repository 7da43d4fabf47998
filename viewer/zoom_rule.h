// The viewer's two zoom rules: one zoom step of the factor, and the bounds of the scaled copy.
#ifndef TOLVEX_ZOOM_RULE_H
#define TOLVEX_ZOOM_RULE_H

#include <Rect.h>

// The factors of one keypad step. They are doubles on purpose: the step multiplies the float
// factor by the double constant, not by its nearest float.
inline constexpr double kZoomInStep = 1.1;
inline constexpr double kZoomOutStep = 0.9;

// factor x step, the product taken exactly and rounded once to the nearest float (ties to even).
// Rounding to a double first and then to a float gives another factor in a few steps out of a
// hundred. NaN and infinities pass through as the plain product does.
float ZoomStep(float factor, double step);

// The bounds of the copy scaled by factor: (0, 0, (right - left) x factor,
// (bottom - top) x factor), each formed exactly and rounded once to a float. There is no + 1:
// the copy's extent is (right - left) x factor + 1.
BRect ZoomedBounds(BRect source, float factor);

#endif
