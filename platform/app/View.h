// A rectangle of a window that draws itself: background in its view colour, then Draw().
#ifndef _VIEW_H
#define _VIEW_H

#include <Bitmap.h>
#include <GraphicsDefs.h>
#include <Handler.h>
#include <Point.h>
#include <Rect.h>

struct FrameBuffer;
class BWindow;

// How a view follows its window's edges when the window is resized.
enum : uint32 {
	// Keeps its place and size: fixed to the left and top edges.
	B_FOLLOW_NONE = 0,
	// Keeps its distance to all four edges, so it grows and shrinks with the window.
	B_FOLLOW_ALL_SIDES = 0x1234,
	B_FOLLOW_ALL = B_FOLLOW_ALL_SIDES,
};

// View flags.
enum : uint32 {
	// The view's Draw() is called on every redraw.
	B_WILL_DRAW = 0x20000000,
	// Accepted for views that draw over their children; views here have none.
	B_DRAW_ON_CHILDREN = 0x00800000,
};

class BView : public BHandler {
  public:
	// `frame` is in the window's coordinates.
	BView(BRect frame, const char* name, uint32 resizingMode, uint32 flags);
	~BView() override;

	// Draws the view's content over its background; `updateRect` is in the view's coordinates.
	virtual void Draw(BRect updateRect);
	// Called after the view's frame changed size, with the new Bounds() width and height.
	virtual void FrameResized(float newWidth, float newHeight);

	// The view in its own coordinates: (0, 0, width, height), edges inclusive.
	BRect Bounds() const;
	// The view in its window's coordinates.
	BRect Frame() const { return fFrame; }
	const char* Name() const { return fName; }
	uint32 ResizingMode() const { return fResizingMode; }
	uint32 Flags() const { return fFlags; }
	// The window the view is attached to, or null.
	BWindow* Window() const { return fWindow; }

	// Every redraw first fills the view with this colour (white until set).
	void SetViewColor(rgb_color color) { fViewColor = color; }
	void SetViewColor(uint8 red, uint8 green, uint8 blue, uint8 alpha = 255)
	{
		SetViewColor(rgb_color{red, green, blue, alpha});
	}
	rgb_color ViewColor() const { return fViewColor; }

	// Asks for the whole view to be redrawn later, on the window's thread.
	void Invalidate();

	// Inside Draw(): puts the bitmap at its own size, one pixel per unit, with its top-left at
	// the view's origin, clipped by the view. 32-bit bitmaps show their blue, green and red
	// bytes as they are; B_CMAP8 bitmaps show through the screen's palette, transparent
	// pixels leaving the background. A bitmap without a block draws nothing.
	void DrawBitmap(const BBitmap* bitmap);
	// The same with the bitmap's top-left at `where` in the view's coordinates, which may lie
	// above or left of the view: a view shows any part of a larger bitmap this way.
	void DrawBitmap(const BBitmap* bitmap, BPoint where);

	// The focus view receives the window's key messages through its MessageReceived().
	void MakeFocus(bool focus = true);
	bool IsFocus() const;

  private:
	friend class BWindow;

	void AttachedTo(BWindow* window) { fWindow = window; }
	// Fills the view's part of `frame` with the view colour and runs Draw() into it.
	void DrawInto(FrameBuffer& frame);
	// The window's content grew by (dx, dy) pixels.
	void ParentResized(float dx, float dy);

	BRect fFrame;
	char* fName;
	uint32 fResizingMode;
	uint32 fFlags;
	rgb_color fViewColor{255, 255, 255, 255};
	BWindow* fWindow = nullptr;
	// Set only while Draw() runs: where DrawBitmap() puts pixels.
	FrameBuffer* fTarget = nullptr;
};

#endif
