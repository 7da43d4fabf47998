// Chooses enlargement or reduction from the spans of the two bitmaps' bounds.
#include "float_rules.h"
#include "tolvex_resizer.h"

namespace tolvex {

namespace {

// Whether last - first, taken exactly, is greater than span. The double difference of two
// floats can round (3 - (-2^-60) rounds to 3), so its rounding error is recovered with
// Knuth's two-sum and decides when the rounded difference ties with span.
bool ExactDifferenceExceeds(float last, float first, float span)
{
	const double a = Wide(last);
	const double b = -Wide(first);
	const double difference = a + b;
	const double bPart = difference - a;
	const double error = (a - (difference - bPart)) + (b - bPart);
	const double limit = Wide(span);
	// Rounding is monotonic, so only a tie leaves the answer to the error's sign.
	return difference > limit || (difference == limit && error > 0.0);
}

}  // namespace

}  // namespace tolvex

void ResizeBitmap(BBitmap* source, BBitmap* destination)
{
	using tolvex::ExactDifferenceExceeds;
	if (source == nullptr || destination == nullptr)
		return;
	{
		const BRect s = source->Bounds();
		const BRect d = destination->Bounds();
		const float sourceSpan = s.right - s.left;
		if (ExactDifferenceExceeds(d.right, d.left, sourceSpan)) {
			IncreaseBitmap(source, destination);
			return;
		}
	}
	const BRect s = source->Bounds();
	const BRect d = destination->Bounds();
	const float sourceSpan = s.bottom - s.top;
	if (ExactDifferenceExceeds(d.bottom, d.top, sourceSpan)) {
		IncreaseBitmap(source, destination);
		return;
	}
	DecreaseBitmap(source, destination);
}
