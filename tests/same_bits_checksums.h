// The checksum that every build must reproduce: the seeded cases of random_cases folded with
// FNV-1a 64 (each destination block's length as 8 little-endian bytes, then its bytes). A
// change of arithmetic anywhere in the engine, or of the case generator, changes it.
#ifndef TOLVEX_SAME_BITS_CHECKSUMS_H
#define TOLVEX_SAME_BITS_CHECKSUMS_H

#include <cstdint>

namespace same_bits {

inline constexpr uint64_t kSeed = 0x5a3eb175c4055eedull;

// The first `cases` cases of kSeed fold to `checksum`. Native builds check both counts;
// emulated ones, slower by far, only the small one.
struct StoredChecksum {
	uint32_t cases;
	uint64_t checksum;
};
inline constexpr StoredChecksum kStored[] = {
	{1000, 0xca7c33fd6df3c60eull},
	{4000, 0x87910c40c6f3cffdull},
};

// The same cases with extended edges: samples past the source read its last column or row.
inline constexpr StoredChecksum kStoredExtended[] = {
	{1000, 0xb2ace01fd675bfceull},
	{4000, 0x2749389fe6f0df03ull},
};

}  // namespace same_bits

#endif
