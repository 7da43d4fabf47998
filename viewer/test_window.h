// The viewer's window, which turns the keypad's plus and minus into zoom steps, and its one
// view, which owns the image, the zoom factor and the scaled copy it draws.
#ifndef TOLVEX_TEST_WINDOW_H
#define TOLVEX_TEST_WINDOW_H

#include <Bitmap.h>
#include <View.h>
#include <Window.h>

#include <cstddef>

class TestView : public BView {
  public:
	// The largest block a scaled copy may have. A zoom step past it keeps the copy that is
	// shown, as a step whose bitmap cannot be allocated does, and the factor stays the one
	// that copy was made at: the next step the other way moves the picture at once.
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
	// when the copy cannot be had, the one shown stays.
	void RescaleBitmap();

	void Draw(BRect updateRect) override;

	// What the view holds, for tests.
	const BBitmap* SourceBitmap() const { return fSourceBitmap; }
	const BBitmap* ScaledBitmap() const { return fScaledBitmap; }

  private:
	BBitmap* fSourceBitmap;
	BBitmap* fScaledBitmap;
	float fZoom;
};

class TestWindow : public BWindow {
  public:
	// Builds the window hidden, with its view filling it.
	TestWindow(BRect frame, const char* title);
	~TestWindow() override;

	// Hands the bitmap (null allowed) to the view, which owns it from then on.
	void SetBitmap(BBitmap* bitmap);

	// Keypad plus zooms in by 1.1, keypad minus out by 0.9; other keys are dropped, and every
	// other message goes to the base.
	void MessageReceived(BMessage* message) override;
	// Asks the application to quit and agrees to close.
	bool QuitRequested() override;

	TestView* View() const { return fView; }

  private:
	void _InitWindow();

	TestView* fView;
};

#endif
