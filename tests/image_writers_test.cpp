// The writers beyond PNG: lossless WebP and TIFF against the PNG writer's pixels, lossy WebP and
// AVIF near the source and following -q, JPEG's subsampling and progressive mode, and the
// largest sides each format holds.
#include <ImageFile.h>
#include <image_encoder.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// A bitmap of a smooth picture with noise on top; with `alpha`, alpha runs from 0 (with colour
// under it, which a lossless writer must keep) to 255 across each row.
std::unique_ptr<BBitmap> MakeBitmap(int width, int height, bool alpha)
{
	auto bitmap =
		std::make_unique<BBitmap>(BRect(0, 0, float(width - 1), float(height - 1)), B_RGBA32);
	auto* bits = static_cast<unsigned char*>(bitmap->Bits());
	unsigned seed = 7;
	for (int y = 0; y < height; y++)
		for (int x = 0; x < width; x++) {
			unsigned char* p = bits + (size_t(y) * width + x) * 4;
			seed = seed * 1103515245u + 12345u;
			const int noise = int(seed >> 16 & 7);
			p[0] = static_cast<unsigned char>(x * 200 / width + noise);
			p[1] = static_cast<unsigned char>(y * 200 / height + noise);
			p[2] = static_cast<unsigned char>((x + y) * 100 / (width + height) + 40 + noise);
			p[3] = static_cast<unsigned char>(alpha ? x * 255 / (width - 1) : 255);
		}
	return bitmap;
}

Bytes Encode(const BBitmap& bitmap, ImageFormat format, const EncodeOptions& options = {})
{
	Bytes encoded;
	std::string error;
	EXPECT_TRUE(EncodeBitmap(bitmap, format, options, {}, encoded, error))
		<< FormatName(format) << ": " << error;
	return encoded;
}

Bytes Decoded(const Bytes& file)
{
	const DecodedImage image = DecodeImageBytes(file.data(), file.size());
	if (!image.bitmap)
		return {};
	const auto* bits = static_cast<const unsigned char*>(image.bitmap->Bits());
	return Bytes(bits, bits + image.bitmap->BitsLength());
}

// The largest difference of any byte between two pixel blocks of the same length.
int LargestDifference(const Bytes& a, const Bytes& b)
{
	int most = 0;
	for (size_t i = 0; i < a.size(); i++)
		most = std::max(most, std::abs(int(a[i]) - int(b[i])));
	return most;
}

TEST(ImageWriters, LosslessWebpAndTiffGiveThePngWritersPixels)
{
	EncodeOptions lossless;
	lossless.webpLossless = true;
	for (bool alpha : {false, true}) {
		const auto owned = MakeBitmap(37, 23, alpha);
		const BBitmap& bitmap = *owned;
		const auto* bits = static_cast<const unsigned char*>(bitmap.Bits());
		const Bytes source(bits, bits + bitmap.BitsLength());
		const Bytes png = Decoded(Encode(bitmap, ImageFormat::Png));
		EXPECT_EQ(png, source);
		EXPECT_EQ(Decoded(Encode(bitmap, ImageFormat::Webp, lossless)), png)
			<< "WebP, alpha " << alpha;
		EXPECT_EQ(Decoded(Encode(bitmap, ImageFormat::Tiff)), png) << "TIFF, alpha " << alpha;
	}
}

// Lossy WebP and AVIF keep the picture and its alpha close, and a higher -q spends more bytes.
TEST(ImageWriters, LossyWebpAndAvifFollowTheQuality)
{
	const auto owned = MakeBitmap(64, 48, true);
	const BBitmap& bitmap = *owned;
	const auto* bits = static_cast<const unsigned char*>(bitmap.Bits());
	const Bytes source(bits, bits + bitmap.BitsLength());
	for (ImageFormat format : {ImageFormat::Webp, ImageFormat::Avif}) {
		EncodeOptions low, high;
		low.quality = 20;
		high.quality = 95;
		const Bytes small = Encode(bitmap, format, low), large = Encode(bitmap, format, high);
		EXPECT_LT(small.size(), large.size()) << FormatName(format);
		const Bytes decoded = Decoded(large);
		ASSERT_EQ(decoded.size(), source.size()) << FormatName(format);
		// Colour under nearly transparent pixels is free to change; only alpha is kept there.
		for (size_t at = 0; at < source.size(); at += 4) {
			EXPECT_LE(std::abs(int(decoded[at + 3]) - int(source[at + 3])), 8)
				<< FormatName(format) << " alpha at pixel " << at / 4;
			if (source[at + 3] < 64)
				continue;
			for (size_t c = 0; c < 3; c++)
				EXPECT_LE(std::abs(int(decoded[at + c]) - int(source[at + c])), 12)
					<< FormatName(format) << " pixel " << at / 4 << " channel " << c;
		}
	}
}

// The frame header's marker (baseline SOF0 or progressive SOF2) and each component's sampling
// factors, as a byte of horizontal and vertical.
struct JpegFrame {
	unsigned marker = 0;
	std::vector<unsigned> factors;
};

JpegFrame FrameOf(const Bytes& jpeg)
{
	for (size_t at = 2; at + 4 < jpeg.size();) {
		const unsigned marker = jpeg[at + 1];
		const size_t length = size_t(jpeg[at + 2]) << 8 | jpeg[at + 3];
		if (marker == 0xC0 || marker == 0xC2) {
			JpegFrame frame{marker, {}};
			for (unsigned c = 0; c < jpeg[at + 9]; c++)
				frame.factors.push_back(jpeg[at + 11 + 3 * c]);
			return frame;
		}
		at += 2 + length;
	}
	return {};
}

TEST(ImageWriters, JpegSubsamplingAndProgressive)
{
	const auto owned = MakeBitmap(64, 48, false);
	const BBitmap& bitmap = *owned;
	const auto* bits = static_cast<const unsigned char*>(bitmap.Bits());
	const Bytes source(bits, bits + bitmap.BitsLength());
	const struct {
		ChromaSubsampling subsampling;
		unsigned lumaFactors;
	} cases[] = {{ChromaSubsampling::k444, 0x11}, {ChromaSubsampling::k422, 0x21},
		{ChromaSubsampling::k420, 0x22}};
	for (const auto& c : cases)
		for (bool progressive : {false, true}) {
			EncodeOptions options;
			options.jpegSubsampling = c.subsampling;
			options.jpegProgressive = progressive;
			const Bytes jpeg = Encode(bitmap, ImageFormat::Jpeg, options);
			const JpegFrame frame = FrameOf(jpeg);
			EXPECT_EQ(frame.marker, progressive ? 0xC2u : 0xC0u);
			EXPECT_EQ(frame.factors, (std::vector<unsigned>{c.lumaFactors, 0x11, 0x11}));
			const Bytes decoded = Decoded(jpeg);
			ASSERT_EQ(decoded.size(), source.size());
			EXPECT_LE(LargestDifference(decoded, source), 24);
		}
}

// The colour profile, EXIF and XMP go in as given and come back out through the readers (a
// TIFF's EXIF, which would need a directory of its own, is left out).
TEST(ImageWriters, MetadataCarriedByWebpAvifAndTiff)
{
	const auto owned = MakeBitmap(16, 8, true);
	ImageMetadata metadata;
	metadata.iccProfile.assign(200, 0x5A);
	metadata.exif = {'M', 'M', 0, '*', 0, 0, 0, 8, 0, 0, 0, 0, 0, 0};
	const std::string xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
	metadata.xmp.assign(xmp.begin(), xmp.end());
	EncodeOptions lossless;
	lossless.webpLossless = true;
	for (ImageFormat format : {ImageFormat::Webp, ImageFormat::Avif, ImageFormat::Tiff}) {
		Bytes encoded;
		std::string error;
		ASSERT_TRUE(EncodeBitmap(*owned, format, lossless, metadata, encoded, error)) << error;
		const DecodedImage image = DecodeImageBytes(encoded.data(), encoded.size());
		ASSERT_NE(image.bitmap, nullptr) << FormatName(format) << ": " << image.header.reason;
		EXPECT_EQ(image.metadata.iccProfile, metadata.iccProfile) << FormatName(format);
		EXPECT_EQ(image.metadata.xmp, metadata.xmp) << FormatName(format);
		const Bytes exif = format == ImageFormat::Tiff ? Bytes{} : metadata.exif;
		EXPECT_EQ(image.metadata.exif, exif) << FormatName(format);
	}
}

TEST(ImageWriters, EachFormatsLargestSide)
{
	const struct {
		ImageFormat format;
		int width;
		const char* error;  // empty when it is written
	} cases[] = {
		{ImageFormat::Webp, 16383, ""},
		{ImageFormat::Webp, 16384, "too large for WebP (at most 16383 pixels a side)"},
		{ImageFormat::Tiff, 70000, ""},
		{ImageFormat::Avif, 65537, "too large for AVIF (at most 65536 pixels a side)"},
	};
	for (const auto& c : cases) {
		const BBitmap bitmap(BRect(0, 0, float(c.width - 1), 0), B_RGBA32);
		Bytes encoded;
		std::string error;
		const bool written = EncodeBitmap(bitmap, c.format, {}, {}, encoded, error);
		EXPECT_EQ(written, error.empty());
		EXPECT_EQ(error, c.error) << FormatName(c.format) << " " << c.width;
	}
}

}  // namespace
