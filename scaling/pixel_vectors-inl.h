// Per-target helpers that hold a pixel's channels as doubles in vector lanes: up to four lanes
// per vector, so a 256-bit vector holds one whole pixel and narrower ones take it in parts.
// Included once per target from the vector kernels (hence no ordinary include guard).
#if defined(TOLVEX_PIXEL_VECTORS_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef TOLVEX_PIXEL_VECTORS_INL_H_
#undef TOLVEX_PIXEL_VECTORS_INL_H_
#else
#define TOLVEX_PIXEL_VECTORS_INL_H_
#endif

#include <hwy/highway.h>

#include <cstdint>

HWY_BEFORE_NAMESPACE();
namespace tolvex::HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

// Channel k of a pixel is lane k mod lanes of part k / lanes.
using ChannelTag = hn::CappedTag<double, 4>;
using Channels = hn::Vec<ChannelTag>;

// Bytes [0, lanes) of pixel as doubles: each byte is exact.
HWY_INLINE Channels LoadChannels(ChannelTag d, const uint8_t* pixel)
{
	const hn::Rebind<int32_t, ChannelTag> di;
	const hn::Rebind<uint8_t, ChannelTag> du8;
	return hn::PromoteTo(d, hn::PromoteTo(di, hn::LoadU(du8, pixel)));
}

// Each lane becomes a byte as the reference rounds: trunc(value + 0.5). Values lie in
// [0, 255.5), so the saturating narrowing below never saturates.
HWY_INLINE void StoreChannels(ChannelTag d, Channels value, uint8_t* out)
{
	const hn::Rebind<int32_t, ChannelTag> di;
	const hn::Rebind<uint8_t, ChannelTag> du8;
	const Channels rounded = hn::Add(value, hn::Set(d, 0.5));
	hn::StoreU(hn::DemoteTo(du8, hn::DemoteTo(di, rounded)), du8, out);
}

// (bytes x first) x second, the two products rounded in that order.
HWY_INLINE Channels Weighted(ChannelTag d, const uint8_t* pixel, Channels first, Channels second)
{
	return hn::Mul(hn::Mul(LoadChannels(d, pixel), first), second);
}

}  // namespace tolvex::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
