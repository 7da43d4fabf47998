// GetBitmapFile: a decode with the default limits that keeps only the bitmap.
#include <TranslationUtils.h>

#include <ImageFile.h>

BBitmap* BTranslationUtils::GetBitmapFile(const char* name, BTranslatorRoster*)
{
	return DecodeImageFile(name).bitmap.release();
}
