// An axis-aligned rectangle of four floats whose right and bottom edges are inclusive.
#ifndef _RECT_H
#define _RECT_H

class BRect {
  public:
	float left = 0.0f;
	float top = 0.0f;
	float right = -1.0f;
	float bottom = -1.0f;

	constexpr BRect() = default;
	constexpr BRect(float l, float t, float r, float b) : left(l), top(t), right(r), bottom(b) {}

	// Spans without the + 1 of the inclusive edges, as the platform measures them.
	constexpr float Width() const { return right - left; }
	constexpr float Height() const { return bottom - top; }
	constexpr bool IsValid() const { return left <= right && top <= bottom; }

	// Plain float comparison of all four edges: NaN never equals, -0 equals 0.
	constexpr bool operator==(const BRect& other) const
	{
		return left == other.left && top == other.top && right == other.right
			   && bottom == other.bottom;
	}
	constexpr bool operator!=(const BRect& other) const { return !(*this == other); }
};

#endif
