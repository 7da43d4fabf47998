// Chooses enlargement or reduction from the spans of the two bitmaps' bounds.
#include "float_rules.h"
#include "resize_edges.h"
#include "scale_image.h"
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

// Whether the destination's span along one axis (right - left, or bottom - top) is greater
// than the source's, from the bounds read afresh.
bool SpanExceeds(BBitmap* source, BBitmap* destination, float BRect::*first, float BRect::*last)
{
	const BRect s = source->Bounds();
	const BRect d = destination->Bounds();
	const float sourceSpan = s.*last - s.*first;
	return ExactDifferenceExceeds(d.*last, d.*first, sourceSpan);
}

// Increase or decrease, chosen by the spans, with the given edges.
void Resize(BBitmap* source, BBitmap* destination, Edges edges)
{
	if (SpanExceeds(source, destination, &BRect::left, &BRect::right)
		|| SpanExceeds(source, destination, &BRect::top, &BRect::bottom)) {
		IncreaseBitmap(source, destination, edges);
		return;
	}
	DecreaseBitmap(source, destination, edges);
}

}  // namespace

}  // namespace tolvex

void ResizeBitmap(BBitmap* source, BBitmap* destination)
{
	if (source == nullptr || destination == nullptr)
		return;
	tolvex::Resize(source, destination, tolvex::Edges::kBlank);
}

// The passes do not read the flag yet: it is read before the call, so that a cancelled call
// writes nothing, and after it, so that a copy finished after the cancel is reported as
// cancelled and not used.
tolvex::ScaleResult tolvex::ResizeBitmap(
	BBitmap* source, BBitmap* destination, const ScaleControl& control)
{
	const auto cancelled = [&control] {
		return control.cancel != nullptr && control.cancel->load(std::memory_order_relaxed);
	};
	if (source == nullptr || destination == nullptr || source->Bits() == nullptr
		|| destination->Bits() == nullptr)
		return ScaleResult::kRefused;
	if (cancelled())
		return ScaleResult::kCancelled;
	Resize(source, destination, control.edges);
	return cancelled() ? ScaleResult::kCancelled : ScaleResult::kDone;
}
