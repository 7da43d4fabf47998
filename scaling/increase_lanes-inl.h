// The enlargement filter's lanes: the tags, the horizontal blend of one column, and the
// stores and whole-number tests of the vertical step (hand-written for AVX2 and AVX-512,
// generic elsewhere). Included once per target from increase_hwy.cpp (hence no ordinary include
// guard).
#if defined(TOLVEX_INCREASE_LANES_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef TOLVEX_INCREASE_LANES_INL_H_
#undef TOLVEX_INCREASE_LANES_INL_H_
#else
#define TOLVEX_INCREASE_LANES_INL_H_
#endif

#include <hwy/cache_control.h>
#include <hwy/highway.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

HWY_BEFORE_NAMESPACE();
namespace tolvex::HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

// Full vectors for the vertical pass, and up to one pixel (four channels) for the horizontal one.
using RowTag = hn::ScalableTag<float>;
using PixelTag = hn::CappedTag<float, 4>;
constexpr size_t kMostLanes = HWY_MAX_BYTES / sizeof(float);

// H(x) for one destination column's four channels from its two samples' bytes.
HWY_INLINE void BlendAlongRow(const uint8_t* a, const uint8_t* b, const float* fraction, float* h)
{
	const PixelTag dp;
	const hn::Rebind<int32_t, PixelTag> di;
	const hn::Rebind<uint8_t, PixelTag> du8;
	for (size_t k = 0; k < 4; k += hn::Lanes(dp)) {
		const auto va = hn::PromoteTo(di, hn::LoadU(du8, a + k));
		const auto vb = hn::PromoteTo(di, hn::LoadU(du8, b + k));
		const auto delta = hn::ConvertTo(dp, hn::Sub(vb, va));  // whole numbers, exact
		hn::StoreU(
			hn::MulAdd(hn::LoadU(dp, fraction + k), delta, hn::ConvertTo(dp, va)), dp, h + k);
	}
}

using RowInts = hn::Vec<hn::Rebind<int32_t, RowTag>>;

// The source row that the next destination row will blend, asked of the caches a line at a
// time while the vertical step of this one runs: read in one burst by the horizontal step, it
// would otherwise wait on memory that the hardware's prefetcher does not fetch ahead.
struct RowPrefetch {
	const uint8_t* next = nullptr;  // the next line to ask for
	const uint8_t* end = nullptr;   // past the row's last byte read

	HWY_INLINE void Step()
	{
		if (next < end) {
			hwy::Prefetch(next);
			next += 64;
		}
	}

	void Rest()
	{
		for (; next < end; next += 64)
			hwy::Prefetch(next);
	}
};

// The channels of a row at out before its first 64-byte boundary, at most count: with streamed
// stores they go through the part-vector path, so that every block of four vectors after them
// is aligned.
HWY_INLINE size_t ChannelsToBlock(const uint8_t* out, size_t count)
{
	const size_t head = (64 - (reinterpret_cast<uintptr_t>(out) & 63)) & 63;
	return head < count ? head : count;
}

#if HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
// The bytes of 64 channels: the packs work within each 128-bit quarter, leaving in quarter q
// four channels of a, then of b, c and d; one permutation gathers each vector's sixteen back
// in order. They never saturate (values below 256). With stream, out is aligned to 64 bytes
// and the bytes go past the caches: a large destination is not read again soon, and writing it
// through the caches would first read every line of it.
HWY_INLINE void StorePacked(
	__m512i a, __m512i b, __m512i c, __m512i d, uint8_t* out, bool stream = false)
{
	const __m512i bytes = _mm512_packus_epi16(_mm512_packs_epi32(a, b), _mm512_packs_epi32(c, d));
	const __m512i order = _mm512_setr_epi32(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
	const __m512i ordered = _mm512_permutexvar_epi32(order, bytes);
	if (stream)
		_mm512_stream_si512(reinterpret_cast<__m512i*>(out), ordered);
	else
		_mm512_storeu_si512(out, ordered);
}

// H(x) for four destination columns at once, from row p and the columns' byte offsets of their
// left samples, each followed by its right one: per channel the same operations on the same
// operands as BlendAlongRow, sixteen lanes at a time.
inline constexpr bool kBlendsFour = true;

HWY_INLINE void BlendAlongRowFour(
	const uint8_t* p, const uint32_t* offset, const float* fraction, float* h)
{
	uint64_t pairs[4];  // each column's left and right pixels
	for (size_t k = 0; k < 4; k++)
		std::memcpy(&pairs[k], p + offset[k], 8);
	const __m256i both = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pairs));
	// The four left pixels, then the four right ones.
	const __m256i split =
		_mm256_permutevar8x32_epi32(both, _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7));
	const __m512i a = _mm512_cvtepu8_epi32(_mm256_castsi256_si128(split));
	const __m512i b = _mm512_cvtepu8_epi32(_mm256_extracti128_si256(split, 1));
	const __m512 delta = _mm512_cvtepi32_ps(_mm512_sub_epi32(b, a));  // whole numbers, exact
	_mm512_storeu_ps(h, _mm512_fmadd_ps(_mm512_loadu_ps(fraction), delta, _mm512_cvtepi32_ps(a)));
}

// The same for four columns whose samples lie in the eight pixels from window on: one
// permutation by lanes (ColumnPlan::windowLanes) puts each column's left and right pixels in
// its own 128-bit quarter, and a byte shuffle within each quarter widens the left one, or the
// right one, to four 32-bit channels.
HWY_INLINE void BlendAlongRowWindow(
	const uint8_t* window, const uint32_t* lanes, const float* fraction, float* h)
{
	constexpr char z = -128;  // a zero byte
	const __m512i left =
		_mm512_broadcast_i32x4(_mm_setr_epi8(0, z, z, z, 1, z, z, z, 2, z, z, z, 3, z, z, z));
	const __m512i right =
		_mm512_broadcast_i32x4(_mm_setr_epi8(4, z, z, z, 5, z, z, z, 6, z, z, z, 7, z, z, z));
	const __m512i pixels = _mm512_permutexvar_epi32(_mm512_load_si512(lanes),
		_mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(window))));
	const __m512i a = _mm512_shuffle_epi8(pixels, left);
	const __m512i b = _mm512_shuffle_epi8(pixels, right);
	const __m512 delta = _mm512_cvtepi32_ps(_mm512_sub_epi32(b, a));  // whole numbers, exact
	_mm512_storeu_ps(h, _mm512_fmadd_ps(_mm512_loadu_ps(fraction), delta, _mm512_cvtepi32_ps(a)));
}

// Streamed stores: only here, and ordered before the thread's later stores by EndStreaming.
inline constexpr bool kStreams = true;

HWY_INLINE void EndStreaming()
{
	_mm_sfence();
}

// 64 channel values in [0, 256), truncated.
HWY_INLINE void StoreFour(hn::Vec<RowTag> r0, hn::Vec<RowTag> r1, hn::Vec<RowTag> r2,
	hn::Vec<RowTag> r3, uint8_t* out, bool stream = false)
{
	StorePacked(_mm512_cvttps_epi32(r0.raw), _mm512_cvttps_epi32(r1.raw),
		_mm512_cvttps_epi32(r2.raw), _mm512_cvttps_epi32(r3.raw), out, stream);
}

// 64 scaled channels: the upper halves.
HWY_INLINE void StoreFourScaled(
	RowInts r0, RowInts r1, RowInts r2, RowInts r3, uint8_t* out, bool stream = false)
{
	StorePacked(_mm512_srli_epi32(r0.raw, 16), _mm512_srli_epi32(r1.raw, 16),
		_mm512_srli_epi32(r2.raw, 16), _mm512_srli_epi32(r3.raw, 16), out, stream);
}

// The same test as on AVX2 below: a saturating subtraction of keep = 2^16 - 2T in 16-bit lanes,
// nonzero where a low half lies above keep and 0 in the upper halves (bytes).
HWY_INLINE RowInts Keep(uint32_t keep)
{
	return hn::Set(hn::Rebind<int32_t, RowTag>(), static_cast<int32_t>(keep * 0x10001u));
}

HWY_INLINE RowInts Over(RowInts r, RowInts keep)
{
	return RowInts{_mm512_subs_epu16(r.raw, keep.raw)};
}

HWY_INLINE bool AnyNonzero(RowInts v)
{
	return _mm512_test_epi32_mask(v.raw, v.raw) != 0;
}

// As on AVX2: values below 2^24 never overflow the conversion, which rounds to nearest.
HWY_INLINE RowInts Whole(hn::Vec<RowTag> r)
{
	return RowInts{_mm512_cvtps_epi32(r.raw)};
}
#elif HWY_TARGET == HWY_AVX2
inline constexpr bool kBlendsFour = true;

// Four columns one at a time, where they span more than a window.
HWY_INLINE void BlendAlongRowFour(
	const uint8_t* p, const uint32_t* offset, const float* fraction, float* h)
{
	for (size_t k = 0; k < 4; k++)
		BlendAlongRow(p + offset[k], p + offset[k] + 4, fraction + 4 * k, h + 4 * k);
}

// Four columns whose samples lie in the eight pixels from window on, two a vector: the
// permutation by lanes (ColumnPlan::windowLanes, eight per pair) puts each column's left and
// right pixels in its own 128-bit half, and a byte shuffle within the halves widens the left
// one, or the right one, to four 32-bit channels; then per channel the same conversions and
// multiply-add as BlendAlongRow.
HWY_INLINE void BlendAlongRowWindow(
	const uint8_t* window, const uint32_t* lanes, const float* fraction, float* h)
{
	constexpr char z = -128;  // a zero byte
	const __m256i left =
		_mm256_broadcastsi128_si256(_mm_setr_epi8(0, z, z, z, 1, z, z, z, 2, z, z, z, 3, z, z, z));
	const __m256i right =
		_mm256_broadcastsi128_si256(_mm_setr_epi8(4, z, z, z, 5, z, z, z, 6, z, z, z, 7, z, z, z));
	const __m256i source = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(window));
	for (size_t half = 0; half < 2; half++) {
		const __m256i pixels = _mm256_permutevar8x32_epi32(
			source, _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes + 8 * half)));
		const __m256i a = _mm256_shuffle_epi8(pixels, left);
		const __m256i b = _mm256_shuffle_epi8(pixels, right);
		const __m256 delta = _mm256_cvtepi32_ps(_mm256_sub_epi32(b, a));  // whole numbers, exact
		_mm256_storeu_ps(h + 8 * half,
			_mm256_fmadd_ps(_mm256_loadu_ps(fraction + 8 * half), delta, _mm256_cvtepi32_ps(a)));
	}
}

// The bytes of 32 channels: the packs work within each 128-bit half, and one permutation puts
// the four groups of four back in order. They never saturate (values below 256). With stream,
// out is aligned to 32 bytes and the bytes go past the caches, as on AVX-512.
HWY_INLINE void StorePacked(
	__m256i a, __m256i b, __m256i c, __m256i d, uint8_t* out, bool stream = false)
{
	const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(a, b), _mm256_packs_epi32(c, d));
	const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
	const __m256i ordered = _mm256_permutevar8x32_epi32(bytes, order);
	if (stream)
		_mm256_stream_si256(reinterpret_cast<__m256i*>(out), ordered);
	else
		_mm256_storeu_si256(reinterpret_cast<__m256i*>(out), ordered);
}

inline constexpr bool kStreams = true;

HWY_INLINE void EndStreaming()
{
	_mm_sfence();
}

// 32 channel values in [0, 256), truncated.
HWY_INLINE void StoreFour(hn::Vec<RowTag> r0, hn::Vec<RowTag> r1, hn::Vec<RowTag> r2,
	hn::Vec<RowTag> r3, uint8_t* out, bool stream = false)
{
	StorePacked(_mm256_cvttps_epi32(r0.raw), _mm256_cvttps_epi32(r1.raw),
		_mm256_cvttps_epi32(r2.raw), _mm256_cvttps_epi32(r3.raw), out, stream);
}

// 32 scaled channels: the upper halves.
HWY_INLINE void StoreFourScaled(
	RowInts r0, RowInts r1, RowInts r2, RowInts r3, uint8_t* out, bool stream = false)
{
	StorePacked(_mm256_srli_epi32(r0.raw, 16), _mm256_srli_epi32(r1.raw, 16),
		_mm256_srli_epi32(r2.raw, 16), _mm256_srli_epi32(r3.raw, 16), out, stream);
}

// Nonzero in some lane when a scaled channel's low 16 bits lie above keep = 2^16 - 2T: a
// saturating subtraction in 16-bit lanes, which leaves the upper halves (bytes) 0.
HWY_INLINE RowInts Keep(uint32_t keep)
{
	return hn::Set(hn::Rebind<int32_t, RowTag>(), static_cast<int32_t>(keep * 0x10001u));
}

HWY_INLINE RowInts Over(RowInts r, RowInts keep)
{
	return RowInts{_mm256_subs_epu16(r.raw, keep.raw)};
}

HWY_INLINE bool AnyNonzero(RowInts v)
{
	return !_mm256_testz_si256(v.raw, v.raw);
}

// The scaled value's nearest whole number: one conversion, which never overflows here (values
// below 2^24), so Highway's fix-up for values past the int range is not needed.
HWY_INLINE RowInts Whole(hn::Vec<RowTag> r)
{
	return RowInts{_mm256_cvtps_epi32(r.raw)};
}
#else
inline constexpr bool kBlendsFour = false;

HWY_INLINE void BlendAlongRowFour(const uint8_t*, const uint32_t*, const float*, float*) {}
HWY_INLINE void BlendAlongRowWindow(const uint8_t*, const uint32_t*, const float*, float*) {}

inline constexpr bool kStreams = false;

HWY_INLINE void EndStreaming() {}

HWY_INLINE void StoreOne(hn::Vec<RowTag> r, uint8_t* out)
{
	const hn::Rebind<int32_t, RowTag> di;
	const hn::Rebind<uint8_t, RowTag> du8;
	hn::StoreU(hn::DemoteTo(du8, hn::ConvertTo(di, r)), du8, out);
}

HWY_INLINE void StoreFour(hn::Vec<RowTag> r0, hn::Vec<RowTag> r1, hn::Vec<RowTag> r2,
	hn::Vec<RowTag> r3, uint8_t* out, bool /*stream*/ = false)
{
	const size_t lanes = hn::Lanes(RowTag());
	StoreOne(r0, out);
	StoreOne(r1, out + lanes);
	StoreOne(r2, out + 2 * lanes);
	StoreOne(r3, out + 3 * lanes);
}

HWY_INLINE void StoreFourScaled(
	RowInts r0, RowInts r1, RowInts r2, RowInts r3, uint8_t* out, bool /*stream*/ = false)
{
	const hn::Rebind<uint8_t, RowTag> du8;
	const size_t lanes = hn::Lanes(RowTag());
	hn::StoreU(hn::DemoteTo(du8, hn::ShiftRight<16>(r0)), du8, out);
	hn::StoreU(hn::DemoteTo(du8, hn::ShiftRight<16>(r1)), du8, out + lanes);
	hn::StoreU(hn::DemoteTo(du8, hn::ShiftRight<16>(r2)), du8, out + 2 * lanes);
	hn::StoreU(hn::DemoteTo(du8, hn::ShiftRight<16>(r3)), du8, out + 3 * lanes);
}

HWY_INLINE RowInts Whole(hn::Vec<RowTag> r)
{
	return hn::NearestInt(r);
}

HWY_INLINE RowInts Keep(uint32_t keep)
{
	return hn::Set(hn::Rebind<int32_t, RowTag>(), static_cast<int32_t>(keep));
}

HWY_INLINE RowInts Over(RowInts r, RowInts keep)
{
	const hn::Rebind<int32_t, RowTag> di;
	return hn::VecFromMask(di, hn::Gt(hn::And(r, hn::Set(di, 0xFFFF)), keep));
}

HWY_INLINE bool AnyNonzero(RowInts v)
{
	const hn::Rebind<int32_t, RowTag> di;
	return !hn::AllFalse(di, hn::Ne(v, hn::Zero(di)));
}
#endif

}  // namespace tolvex::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
