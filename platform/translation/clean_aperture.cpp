// The rectangle that an ISO media file's clean aperture keeps of a picture. The box holds four
// fractions: the kept width and height, and the offsets of the kept centre from the picture's
// centre. They are worked on as libheif works on them, term by term and unreduced (its rounding
// of a negative value depends on the denominator), but in integers wide enough that no term of
// any box overflows, so a hostile box gives a rectangle outside the picture, never a wrong one
// inside it.
#include "translator.h"

#include <cstdint>
#include <limits>

namespace translation {

namespace {

__extension__ typedef __int128 Wide;

// libheif keeps a fraction exact while its terms fit 32 bits and stay within this bound; past
// it, it halves both terms until they fit, and rounds what is left.
constexpr Wide kLibheifExactTerms = 0x10000;
constexpr Wide kInt32Max = std::numeric_limits<int32_t>::max();

// A fraction whose denominator is positive, its terms as they were made.
struct Fraction {
	Wide n, d;
};

// libheif's operations on fractions, noting whether libheif's own would have stayed exact.
class Arithmetic {
  public:
	Fraction Make(Wide n, Wide d)
	{
		Note(n);
		Note(d);
		if (d > kLibheifExactTerms
			|| (d > 1 && (n > kLibheifExactTerms || n < -kLibheifExactTerms)))
			exact = false;
		return {n, d};
	}
	Fraction Add(Fraction a, Fraction b)
	{
		if (a.d == b.d)
			return Make(Note(a.n + b.n), a.d);
		return Make(Note(Note(a.n * b.d) + Note(b.n * a.d)), Note(a.d * b.d));
	}
	Fraction Subtract(Fraction a, Fraction b) { return Add(a, {-b.n, b.d}); }
	Fraction AddWhole(Fraction a, Wide whole) { return Make(Note(a.n + Note(whole * a.d)), a.d); }
	Fraction Halve(Fraction a) { return Make(a.n, Note(a.d * 2)); }

	// Truncated toward zero, and rounded: half the denominator added, then truncated.
	Wide TowardZero(Fraction a) const { return a.n / a.d; }
	Wide Rounded(Fraction a) { return Note(a.n + a.d / 2) / a.d; }

	bool exact = true;

  private:
	// libheif computes in 32 bits: a term past them wraps there.
	Wide Note(Wide term)
	{
		if (term > kInt32Max || term < -kInt32Max - 1)
			exact = false;
		return term;
	}
};

}  // namespace

bool CleanApertureRect(const CleanAperture& aperture, uint32_t width, uint32_t height,
	CropRect& rect, bool* likeLibheif)
{
	constexpr uint32_t kLargest = std::numeric_limits<int32_t>::max();
	for (const uint32_t denominator :
		{aperture.widthD, aperture.heightD, aperture.horizOffD, aperture.vertOffD})
		if (denominator == 0 || denominator > kLargest)
			return false;
	if (aperture.widthN > kLargest || aperture.heightN > kLargest || width == 0 || height == 0)
		return false;
	Arithmetic math;
	const Fraction keptWidth = math.Make(aperture.widthN, aperture.widthD);
	const Fraction keptHeight = math.Make(aperture.heightN, aperture.heightD);
	const Fraction across = math.Make(static_cast<int32_t>(aperture.horizOffN), aperture.horizOffD);
	const Fraction down = math.Make(static_cast<int32_t>(aperture.vertOffN), aperture.vertOffD);
	// The first kept column: the kept centre less half the kept width (both measured between
	// pixel centres), truncated; the last one a kept width further on. Rows are rounded.
	const Fraction firstColumn = math.Subtract(
		math.Add(across, math.Make(Wide{width} - 1, 2)), math.Halve(math.AddWhole(keptWidth, -1)));
	const Wide left = math.TowardZero(firstColumn);
	const Wide right = math.Rounded(math.AddWhole(math.AddWhole(keptWidth, -1), left));
	const Fraction firstRow = math.Subtract(
		math.Add(down, math.Make(Wide{height} - 1, 2)), math.Halve(math.AddWhole(keptHeight, -1)));
	const Wide top = math.Rounded(firstRow);
	const Wide bottom = math.Rounded(math.AddWhole(math.AddWhole(keptHeight, -1), top));
	if (left < 0 || top < 0 || right < left || bottom < top || right >= width || bottom >= height)
		return false;
	// libheif gives the picture the aperture's own size, rounded: anything else is refused.
	if (math.Rounded(keptWidth) != right - left + 1 || math.Rounded(keptHeight) != bottom - top + 1)
		return false;
	rect = {static_cast<uint32_t>(left), static_cast<uint32_t>(top),
		static_cast<uint32_t>(right - left + 1), static_cast<uint32_t>(bottom - top + 1)};
	if (likeLibheif != nullptr)
		*likeLibheif = math.exact;
	return true;
}

}  // namespace translation
