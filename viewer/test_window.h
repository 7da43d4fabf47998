// The viewer's window, which turns keys and the mouse into zoom steps, panning and the next or
// previous file, and its one view, which owns the image, the zoom factor and the scaled copy
// it draws, and knows which part of the copy is in view.
#ifndef TOLVEX_TEST_WINDOW_H
#define TOLVEX_TEST_WINDOW_H

#include "image_files.h"

#include <Bitmap.h>
#include <View.h>
#include <Window.h>

#include <cstddef>

class TestView : public BView {
  public:
	// The largest block a scaled copy may have. A zoom step past it keeps the copy that is
	// shown, as a step past what the engine scales (a side over 2^24 pixels) or whose bitmap
	// cannot be allocated does, and the factor stays the one that copy was made at: the next
	// step the other way moves the picture at once.
	static constexpr size_t kMaxScaledBytes = size_t{256} << 20;

	TestView(BRect frame, const char* name);
	~TestView() override;

	// Takes ownership of `bitmap` (null allowed), releases the source held before and
	// rebuilds the scaled copy. Does not ask for a redraw.
	void SetBitmap(BBitmap* bitmap);
	// Sets the factor (unchecked), rebuilds the scaled copy and asks for a redraw. When the
	// view has a source but the copy cannot be had, the factor goes back to the one shown.
	void SetZoom(float zoom);
	float Zoom() const { return fZoom; }
	// Builds a new scaled copy of the source at the current factor; without a source, or
	// when the copy cannot be had, the one shown stays. A close of the window abandons the
	// copy under way, which is freed and never drawn.
	void RescaleBitmap();

	// Where the copy's top-left lies left of and above the view's, in pixels: 0 until the
	// user pans, at most what lies beyond the view's right and bottom (0 along an axis where
	// the copy is no larger than the view), however the copy or the view change.
	int32 OffsetX() const;
	int32 OffsetY() const;
	// Moves the part of the copy in view by (dx, dy) pixels, right and down for positive
	// values, never past the copy's edges; redraws from the copy when it moved. From the
	// first move on, zoom steps keep the point under the view's centre where it was; until
	// then the copy stays at the top-left.
	void ScrollBy(int32 dx, int32 dy);
	// The largest factor at which the whole copy fits the view (enlarging a small picture);
	// the current factor when the source is missing or has no extent to fit.
	float FitZoom() const;
	// Shows another source at the current factor, from its top-left (the picture's own
	// panning starts afresh); when no copy can be had at this factor, at the fitting one.
	// Takes ownership of `bitmap`, which must not be null, and asks for a redraw.
	void ShowBitmap(BBitmap* bitmap);

	void Draw(BRect updateRect) override;

	// What the view holds, for tests.
	const BBitmap* SourceBitmap() const { return fSourceBitmap; }
	const BBitmap* ScaledBitmap() const { return fScaledBitmap; }

  private:
	// The largest offsets the copy and the view allow now.
	int32 MaxOffsetX() const;
	int32 MaxOffsetY() const;
	// After the factor went from `before`, shown at offsets (x, y), to fZoom: the offsets
	// that keep the point under the view's centre in place, once the user has panned.
	void KeepCentre(float before, int32 x, int32 y);

	BBitmap* fSourceBitmap;
	BBitmap* fScaledBitmap;
	float fZoom;
	// Kept as asked, and held to the copy's and view's extents when used, so that a window
	// that shrinks and grows again gets back the part it showed.
	int32 fOffsetX = 0;
	int32 fOffsetY = 0;
	bool fPanned = false;
};

class TestWindow : public BWindow {
  public:
	// Builds the window hidden, with its view filling it.
	TestWindow(BRect frame, const char* title);
	~TestWindow() override;

	// Hands the bitmap (null allowed) to the view, which owns it from then on.
	void SetBitmap(BBitmap* bitmap);
	// The files that Space and Page Down, Backspace and Page Up step through; the one shown
	// (the bitmap handed over) is files.Shown().
	void SetFiles(ImageFiles files);

	// Pixels that one arrow key, and one notch of the wheel, pan by.
	static constexpr int32 kArrowStep = 40;
	static constexpr int32 kWheelStep = 40;

	// Keys (by key code): keypad plus zooms in by 1.1, keypad minus out by 0.9. Keys (by what
	// they type): + and = zoom in, - zooms out, 1 and 0 go back to factor 1, f fits the
	// picture to the window, the arrows pan, Space and Page Down show the next file,
	// Backspace and Page Up the previous one, q, Esc and Ctrl+W close the window. Other keys
	// are dropped. Dragging with the primary button and the wheel pan; the wheel with Ctrl
	// held zooms, one step a notch message. Every other message goes to the base.
	void MessageReceived(BMessage* message) override;
	// Asks the application to quit and agrees to close.
	bool QuitRequested() override;

	TestView* View() const { return fView; }

  protected:
	// A close key is a close request as soon as it is queued, so that it never waits behind
	// the keys before it.
	void MessageQueued(const BMessage& message) override;

  private:
	void _InitWindow();
	void KeyDown(const BMessage& message);
	void Mouse(const BMessage& message);
	void Wheel(const BMessage& message);
	void StepZoom(double step);
	void ShowFile(int direction);

	TestView* fView;
	ImageFiles fFiles;
	// While the primary button is held after going down in the window: where the pointer was.
	bool fDragging = false;
	int32 fDragX = 0;
	int32 fDragY = 0;
};

#endif
