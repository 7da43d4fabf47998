// How often the vector kernels' single-precision filter could not settle a byte and the
// channel was recomputed exactly, for the benchmark's report; and a test-only knob that
// narrows the filter's margin, so that the tests can show they notice a bound too small.
// Neither is part of the installed interface.
#ifndef TOLVEX_FILTER_STATS_H
#define TOLVEX_FILTER_STATS_H

#include <cstdint>

namespace tolvex {

struct FilterCounts {
	uint64_t channels = 0;    // channels the filter decided or handed on
	uint64_t recomputed = 0;  // of those, channels recomputed the reference's way
};

// Kernels add their counts once per row band, not per pixel, so counting costs nothing.
void AddFilterCounts(uint64_t channels, uint64_t recomputed);
FilterCounts ReadFilterCounts();
void ResetFilterCounts();

// The factor applied to every proven error bound before it is compared: 1 unless a test
// lowers it (0.1 makes the filter trust values it must not, and some bytes then differ).
void SetFilterMarginScale(float scale);
float FilterMarginScale();

}  // namespace tolvex

#endif
