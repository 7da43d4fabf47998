// Picks a file's translator by the signature at its start, and names what no translator takes.
#include "translator.h"

#include <cstring>
#include <iterator>

namespace translation {

bool StartsWith(Span bytes, const char* signature, size_t length)
{
	return bytes.size >= length && std::memcmp(bytes.data, signature, length) == 0;
}

namespace {

// TGA alone comes last: it has no signature, only a header whose fields must agree (which no
// text file and none of the formats named below have).
// AVIF comes before HEIF, whose general image brand AVIF files carry too.
const Translator* const kBySignature[] = {&kPngTranslator, &kJpegTranslator, &kGifTranslator,
	&kWebpTranslator, &kTiffTranslator, &kBmpTranslator, &kPnmTranslator, &kAvifTranslator,
	&kHeifTranslator, &kJxlTranslator};

struct KnownContent {
	const char* name;
	const char* signature;
	size_t length;
	size_t offset;
};

// Formats that are not read but are worth naming in the refusal.
const KnownContent kKnownContent[] = {
	{"XPM", "/* XPM */", 9, 0},
	{"XCF", "gimp xcf", 8, 0},
	{"PSD", "8BPS", 4, 0},
	{"IFF/LBM", "FORM", 4, 0},
	{"QOI", "qoif", 4, 0},
	{"SVG", "<svg", 4, 0},
	{"XML or SVG", "<?xml", 5, 0},
	{"PDF", "%PDF", 4, 0},
	{"ICO", "\0\0\1\0", 4, 0},
	{"JPEG 2000", "\0\0\0\x0cjP  ", 8, 0},
	{"ISO media, not AVIF or HEIF", "ftyp", 4, 4},
	{"XBM", "#define ", 8, 0},
	{"PAM", "P7", 2, 0},
	{"PFM", "PF", 2, 0},
};

bool LooksLikePcx(Span bytes)
{
	return bytes.size >= 128 && bytes.data[0] == 0x0A && bytes.data[1] <= 5 && bytes.data[2] <= 1
		   && (bytes.data[3] == 1 || bytes.data[3] == 2 || bytes.data[3] == 4
			   || bytes.data[3] == 8);
}

const char* KnownContentName(Span bytes)
{
	for (const KnownContent& known : kKnownContent)
		if (bytes.size >= known.offset + known.length
			&& std::memcmp(bytes.data + known.offset, known.signature, known.length) == 0)
			return known.name;
	return LooksLikePcx(bytes) ? "PCX" : nullptr;
}

}  // namespace

const Translator* FindTranslator(Span bytes)
{
	for (const Translator* translator : kBySignature)
		if (translator->matches(bytes))
			return translator;
	return kTgaTranslator.matches(bytes) ? &kTgaTranslator : nullptr;
}

const Translator* TranslatorNamed(const char* format)
{
	for (const Translator* translator : kBySignature)
		if (std::strcmp(translator->format, format) == 0)
			return translator;
	return std::strcmp(kTgaTranslator.format, format) == 0 ? &kTgaTranslator : nullptr;
}

std::string DescribeContent(Span bytes)
{
	if (bytes.size == 0)
		return "empty file";
	if (const char* name = KnownContentName(bytes))
		return name;
	return "unknown content";
}

}  // namespace translation
