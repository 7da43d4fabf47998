// Small helpers that keep the engine's float and double steps explicit.
#ifndef TOLVEX_FLOAT_RULES_H
#define TOLVEX_FLOAT_RULES_H

#include <cfloat>
#include <cmath>
#include <cstdint>

// Every 32-bit float step must be rounded to a 32-bit float: an x87 build that keeps
// intermediates in extended precision would give other bytes.
#if !defined(FLT_EVAL_METHOD) || FLT_EVAL_METHOD != 0
#error                                                                                             \
	"The engine needs floating-point expressions evaluated in their own type (use SSE2 math, e.g. -msse2 -mfpmath=sse)."
#endif

namespace tolvex {

inline double Wide(float value)
{
	return static_cast<double>(value);
}

// floor of a 32-bit value; the result is a whole number and so a float again, exactly.
inline float Floor32(float value)
{
	return static_cast<float>(std::floor(Wide(value)));
}

// A channel value becomes a byte by adding 0.5 and truncating toward zero.
inline uint8_t ToByte(double value)
{
	return static_cast<uint8_t>(static_cast<int32_t>(value + 0.5));
}

}  // namespace tolvex

#endif
