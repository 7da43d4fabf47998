// A point in a view's or a window's coordinates.
#ifndef _POINT_H
#define _POINT_H

class BPoint {
  public:
	constexpr BPoint() = default;
	constexpr BPoint(float px, float py) : x(px), y(py) {}

	float x = 0.0f;
	float y = 0.0f;
};

#endif
