// GetBitmapFile: a decode with the default limits, turned upright, that keeps only the bitmap.
#include <TranslationUtils.h>

#include <ImageFile.h>

BBitmap* BTranslationUtils::GetBitmapFile(const char* name, BTranslatorRoster*)
{
	DecodedImage image = DecodeImageFile(name);
	TurnUpright(image);
	return image.bitmap.release();
}
