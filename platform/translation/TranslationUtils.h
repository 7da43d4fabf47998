// Loads an image file of any known format into a new bitmap (ImageFile.h has the reasons and
// limits).
#ifndef _TRANSLATION_UTILS_H
#define _TRANSLATION_UTILS_H

#include <Bitmap.h>
#include <TranslationDefs.h>

class BTranslationUtils {
  public:
	BTranslationUtils() = delete;

	// Decodes the file at `name` (any format ImageFile.h names, known by its
	// content) into a new B_RGBA32 bitmap with bounds (0, 0, width - 1, height - 1): bytes blue,
	// green, red, alpha, rows packed, turned upright as the file's EXIF orientation says (a
	// photo taken sideways shows as it was seen). The caller owns the result. Returns null when
	// `name` is null, the file cannot be read, is in another format, is truncated or corrupt, is
	// larger than the default limits allow, or the bitmap's block cannot be had; DecodeImageFile
	// (ImageFile.h) says which. `roster` is ignored: the built-in decoders are always used.
	static BBitmap* GetBitmapFile(const char* name, BTranslatorRoster* roster = nullptr);
};

#endif
