// Two decoded images compared byte for byte: blue, green, red, alpha, and where the first byte
// differs.
#ifndef TOLVEX_TESTS_DECODED_BITS_H
#define TOLVEX_TESTS_DECODED_BITS_H

#include <ImageFile.h>

#include <gtest/gtest.h>

inline void ExpectSameBits(const DecodedImage& got, const DecodedImage& expected)
{
	ASSERT_EQ(got.header.width, expected.header.width);
	ASSERT_EQ(got.header.height, expected.header.height);
	const auto* have = static_cast<const unsigned char*>(got.bitmap->Bits());
	const auto* want = static_cast<const unsigned char*>(expected.bitmap->Bits());
	for (int at = 0; at < expected.bitmap->BitsLength(); at++)
		ASSERT_EQ(have[at], want[at]) << "byte " << at << (at % 4 == 3 ? " (alpha)" : "");
}

#endif
