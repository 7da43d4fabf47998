// Writes the photo fixtures with libpng, libjpeg, libwebp, libtiff, libjxl and Little CMS.
#include "photo_fixtures.h"

#include "image_fixtures.h"
#include "temp_files.h"

#include <jpeglib.h>
#include <jxl/encode.h>
#include <jxl/encode_cxx.h>
#include <lcms2.h>
#include <png.h>
#include <tiffio.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace photo_fixtures {
namespace {

// Writes 16- and 32-bit numbers in one byte order.
struct Writer {
	bool big;
	Bytes bytes;

	// Taking the value apart by shifts keeps the result independent of the machine's own byte
	// order. Bits above the low 16 are dropped, so 274 (0x0112) becomes 01 12 in big-endian and 12
	// 01 in little-endian.
	void Put16(unsigned value)
	{
		const unsigned char high = static_cast<unsigned char>(value >> 8 & 0xFF),
							low = static_cast<unsigned char>(value & 0xFF);
		bytes.insert(bytes.end(), {big ? high : low, big ? low : high});
	}
	void Put32(uint32_t value)
	{
		// The halves swap places as the bytes within them do: 8 is written 00 00 00 08 in
		// big-endian and 08 00 00 00 in little-endian.
		Put16(big ? value >> 16 : value & 0xFFFF);
		Put16(big ? value & 0xFFFF : value >> 16);
	}
	// A directory entry; a value of up to four bytes sits in it, left-aligned.
	void Entry(unsigned tag, unsigned type, uint32_t count, uint32_t value)
	{
		Put16(tag);
		Put16(type);
		Put32(count);
		// A single 16-bit value fills the first two of the four value bytes and zeros follow.
		// Put32 would be right for little-endian, but in big-endian it would put the value in the
		// last two bytes, where a reader finds 0.
		if (type == 3 && count == 1) {
			Put16(value);
			Put16(0);
		} else {
			Put32(value);
		}
	}
	void Text(const char* text, size_t length) { bytes.insert(bytes.end(), text, text + length); }
};

struct ProfileCloser {
	void operator()(void* profile) const { cmsCloseProfile(profile); }
};

// Takes ownership of the handle and closes it on return and on a throw, so callers must not use it
// afterwards. Little CMS is asked twice: with no buffer it gives the length, then it fills a
// buffer of that length.
Bytes Saved(cmsHPROFILE handle)
{
	const std::unique_ptr<void, ProfileCloser> profile(handle);
	cmsUInt32Number length = 0;
	// The null test covers a profile that could not be created, so the builders below pass their
	// handles on unchecked.
	if (profile == nullptr || !cmsSaveProfileToMem(profile.get(), nullptr, &length))
		throw std::runtime_error("Little CMS cannot size the profile");
	Bytes bytes(length);
	if (!cmsSaveProfileToMem(profile.get(), bytes.data(), &length))
		throw std::runtime_error("Little CMS cannot write the profile");
	bytes.resize(length);
	return bytes;
}

// Builds the RGB profile that both the wide-gamut and the CMYK fixture start from. The caller owns
// the handle and hands it to Saved, which closes it.
cmsHPROFILE WideRgb()
{
	const cmsCIExyY white = {0.3127, 0.3290, 1.0};
	const cmsCIExyYTRIPLE primaries = {
		{0.6400, 0.3300, 1.0}, {0.2100, 0.7100, 1.0}, {0.1500, 0.0600, 1.0}};
	// 563/256 is 2.19921875, the exponent in the 8.8 fixed-point form that ICC curves use. The
	// three channels share this one curve, so it is freed once.
	cmsToneCurve* gamma = cmsBuildGamma(nullptr, 563.0 / 256.0);
	cmsToneCurve* curves[3] = {gamma, gamma, gamma};
	cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
	cmsFreeToneCurve(gamma);
	return profile;
}

// Owns libpng's two structs together with the bytes written, so that PngWith releases them on a
// normal return and on a throw.
struct PngWriter {
	png_structp png = nullptr;
	png_infop info = nullptr;
	Bytes out;
	~PngWriter() { png_destroy_write_struct(&png, &info); }
};

// libpng's write callback: png_set_write_fn stored the address of the output vector, which comes
// back here as the io pointer. libpng calls it with pieces of the file in order, so appending them
// builds the file.
void AppendPng(png_structp png, png_bytep data, png_size_t length)
{
	auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
	out->insert(out->end(), data, data + length);
}

bool Opaque(const Picture& picture)
{
	// Starts at the first pixel's alpha, byte 3, and steps a pixel at a time. An empty picture
	// counts as opaque.
	for (size_t at = 3; at < picture.rgba.size(); at += 4)
		if (picture.rgba[at] != 255)
			return false;
	return true;
}

}  // namespace

Picture Blocks(int columns, int rows, int block, bool grey)
{
	Picture picture{columns * block, rows * block, {}};
	// The offset of the row just past the last one is the size of the whole picture in bytes.
	picture.rgba.resize(picture.Offset(0, picture.height));
	for (int y = 0; y < picture.height; y++)
		for (int x = 0; x < picture.width; x++) {
			// Blocks are numbered row by row from 0: with 3 columns and 2-pixel blocks, pixel (5,
			// 3) is in block 3 / 2 * 3 + 5 / 2 = 5.
			const int index = y / block * columns + x / block;
			unsigned char* p = picture.At(x, y);
			// The remainder is taken before the sum, so red stays within 30 to 229, green within
			// 41 to 220 and blue within 60 to 249, and the casts lose nothing. Block 5 is 30 + 185
			// = 215, 220 - 115 = 105 and 60 + 355 % 190 = 225.
			p[0] = static_cast<unsigned char>(30 + 37 * index % 200);
			p[1] = grey ? p[0] : static_cast<unsigned char>(220 - 23 * index % 180);
			p[2] = grey ? p[0] : static_cast<unsigned char>(60 + 71 * index % 190);
			p[3] = 255;
		}
	return picture;
}

// Walks the stored picture and fetches the upright pixel that belongs at each place, so no stored
// pixel is left unset. Orientation must be 1 to 8.
Picture StoredFor(const Picture& upright, int orientation)
{
	const int w = upright.width, h = upright.height;
	// Orientations 5 to 8 exchange rows and columns, so the stored sides are swapped; the cases
	// below rely on that to keep ux under w and uy under h.
	const bool sideways = orientation >= 5;
	Picture stored{sideways ? h : w, sideways ? w : h, Bytes(upright.rgba.size())};
	for (int y = 0; y < stored.height; y++)
		for (int x = 0; x < stored.width; x++) {
			// The upright pixel that the stored one at (x, y) shows.
			int ux = x, uy = y;
			// For a 3 x 2 picture and orientation 6, the stored one is 2 x 3 and its top row, (0,
			// 0) and (1, 0), shows upright (2, 0) and (2, 1): the right-hand column, read
			// downwards.
			switch (orientation) {
				case 2:
					ux = w - 1 - x;
					break;  // mirrored
				case 3:
					ux = w - 1 - x;
					uy = h - 1 - y;
					break;  // half turn
				case 4:
					uy = h - 1 - y;
					break;  // flipped
				case 5:
					ux = y;
					uy = x;
					break;  // transposed
				case 6:
					ux = w - 1 - y;
					uy = x;
					break;  // a quarter counter-clockwise
				case 7:
					ux = w - 1 - y;
					uy = h - 1 - x;
					break;  // transversed
				case 8:
					ux = y;
					uy = h - 1 - x;
					break;  // a quarter clockwise
				default:
					break;
			}
			std::memcpy(stored.At(x, y), upright.At(ux, uy), 4);
		}
	return stored;
}

// Lays the block out by hand at fixed offsets, which MetadataSeeds and the tests use to damage
// single bytes. The count is at 8, the entries at 10, 22 and 34, the orientation's value at 30 and
// the next-directory offset at 46. A change of layout must be followed there.
Bytes MakeExif(int orientation, bool bigEndian)
{
	Writer exif{bigEndian, {}};
	exif.Text(bigEndian ? "MM" : "II", 2);
	exif.Put16(42);
	// Offsets count from the start of the block; the first directory follows directly on this
	// 8-byte header.
	exif.Put32(8);
	// The first directory: three entries and no next directory, then Make's text.
	constexpr uint32_t kMakeAt = 8 + 2 + 3 * 12 + 4, kExifDirectoryAt = kMakeAt + 10;
	// TIFF wants a directory's entries in ascending tag order, which 271, 274 and 34665 keep.
	exif.Put16(3);
	// Ten bytes do not fit in the entry, so it holds their offset, 8 + 2 + 36 + 4 = 50. The EXIF
	// directory then starts at 60.
	exif.Entry(271, 2, 10, kMakeAt);
	exif.Entry(274, 3, 1, static_cast<uint32_t>(orientation));
	exif.Entry(34665, 4, 1, kExifDirectoryAt);
	exif.Put32(0);
	// Nine letters and the terminating zero, which TIFF counts as part of a text.
	exif.Text("TolvexCam", 10);
	// The EXIF directory: when the photo was taken.
	exif.Put16(1);
	// The text follows this directory's count, single entry and next-directory offset: 60 + 2 + 12
	// + 4 = 78. Its 20 bytes include the terminating zero, so the block is 98 bytes long.
	exif.Entry(36867, 2, 20, kExifDirectoryAt + 2 + 12 + 4);
	exif.Put32(0);
	exif.Text("2026:12:25 10:00:00", 20);
	return exif.bytes;
}

Bytes MakeXmp(int orientation)
{
	// Orientations 1 to 8 are one digit, so packets for different orientations have equal length
	// and differ in one byte.
	const std::string packet =
		"<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
		"<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
		"xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
		"xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\" tiff:Orientation=\""
		+ std::to_string(orientation)
		+ "\" tiff:Make=\"TolvexCam\"/></rdf:RDF></x:xmpmeta>\n<?xpacket end=\"w\"?>";
	return Bytes(packet.begin(), packet.end());
}

Bytes MakeWideRgbProfile(size_t padding)
{
	cmsHPROFILE profile = WideRgb();
	if (padding > 0) {
		Bytes filler(padding);
		// Noise, as a profile's tables are to deflate: the PNG holding it is about as long.
		uint32_t state = 12345;
		for (unsigned char& byte : filler) {
			state = state * 1103515245u + 12345u;
			// The top byte is taken because the low bits of such a generator repeat after short
			// periods.
			byte = static_cast<unsigned char>(state >> 24);
		}
		// The tag must be added before Saved, which writes the profile out and closes it.
		cmsWriteRawTag(profile, static_cast<cmsTagSignature>(0x746F6C76), filler.data(),
			static_cast<cmsUInt32Number>(padding));
	}
	return Saved(profile);
}

Bytes MakeGreyProfile()
{
	cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
	cmsHPROFILE profile = cmsCreateGrayProfile(cmsD50_xyY(), gamma);
	cmsFreeToneCurve(gamma);
	return Saved(profile);
}

Bytes MakeCmykProfile()
{
	cmsHPROFILE profile = WideRgb();
	// This changes the colour space named in the header; the tags remain those of the RGB profile.
	// It serves readers that go by the header, not a conversion of inks.
	cmsSetColorSpace(profile, cmsSigCmykData);
	return Saved(profile);
}

Bytes PngWith(const Picture& picture, const Metadata& metadata, bool grey)
{
	PngWriter writer;
	writer.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
	writer.info = writer.png ? png_create_info_struct(writer.png) : nullptr;
	if (writer.info == nullptr)
		throw std::runtime_error("libpng");
	if (setjmp(png_jmpbuf(writer.png)))
		throw std::runtime_error("libpng failed");
	png_set_write_fn(writer.png, &writer.out, AppendPng, nullptr);
	// The colour type follows the pixels: one alpha other than 255 gives the whole file an alpha
	// channel.
	const bool alpha = !Opaque(picture);
	const int type = grey ? (alpha ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY)
						  : (alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB);
	png_set_IHDR(writer.png, writer.info, static_cast<png_uint_32>(picture.width),
		static_cast<png_uint_32>(picture.height), 8, type, PNG_INTERLACE_NONE,
		PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
	if (!metadata.iccProfile.empty())
		png_set_iCCP(writer.png, writer.info, "test profile", PNG_COMPRESSION_TYPE_BASE,
			metadata.iccProfile.data(), static_cast<png_uint_32>(metadata.iccProfile.size()));
	if (!metadata.exif.empty())
		png_set_eXIf_1(writer.png, writer.info, static_cast<png_uint_32>(metadata.exif.size()),
			const_cast<png_bytep>(metadata.exif.data()));
	// libpng takes the text through a non-const, zero-terminated pointer, so the packet is copied
	// into a string that outlives the write.
	std::string xmp(metadata.xmp.begin(), metadata.xmp.end());
	png_text text{};
	if (!xmp.empty()) {
		text.compression = PNG_ITXT_COMPRESSION_NONE;
		text.key = const_cast<char*>("XML:com.adobe.xmp");
		text.text = xmp.data();
		text.itxt_length = xmp.size();
		png_set_text(writer.png, writer.info, &text, 1);
	}
	// Writes the chunks before the pixels, so the profile, EXIF and text have to be set by now.
	png_write_info(writer.png, writer.info);
	// Must agree with the colour type above: 1 for grey, 2 for grey and alpha, 3 for RGB, 4 for
	// RGBA. For grey the red byte is the sample, so the picture's three colours should be equal.
	const int channels = (grey ? 1 : 3) + (alpha ? 1 : 0);
	Bytes row(static_cast<size_t>(picture.width * channels));
	for (int y = 0; y < picture.height; y++) {
		unsigned char* to = row.data();
		for (int x = 0; x < picture.width; x++) {
			const unsigned char* p = picture.At(x, y);
			for (int c = 0; c < (grey ? 1 : 3); c++)
				*to++ = p[c];
			if (alpha)
				*to++ = p[3];
		}
		png_write_row(writer.png, row.data());
	}
	png_write_end(writer.png, writer.info);
	return writer.out;
}

Bytes JpegWith(const Picture& picture, const Metadata& metadata, int components)
{
	jpeg_compress_struct compress;
	jpeg_error_mgr errors;
	// The error manager has to be in place before the compressor is created. This standard one
	// prints a message and exits the process on a fatal error, so a failure does not reach the
	// caller as an exception.
	compress.err = jpeg_std_error(&errors);
	jpeg_create_compress(&compress);
	// A null buffer makes libjpeg allocate one and grow it as needed; it belongs to this function
	// and is freed below.
	unsigned char* buffer = nullptr;
	unsigned long size = 0;
	jpeg_mem_dest(&compress, &buffer, &size);
	compress.image_width = static_cast<JDIMENSION>(picture.width);
	compress.image_height = static_cast<JDIMENSION>(picture.height);
	compress.input_components = components;
	compress.in_color_space = components == 1   ? JCS_GRAYSCALE
							  : components == 3 ? JCS_RGB
												: JCS_CMYK;
	// The defaults depend on in_color_space, so it is set first, and they would overwrite the
	// quality and sampling factors, so those come after.
	jpeg_set_defaults(&compress);
	jpeg_set_quality(&compress, 100, TRUE);
	// By default libjpeg halves the colour resolution of RGB input both ways; equal factors of 1
	// keep full resolution, so colours do not bleed across blocks.
	for (int c = 0; c < compress.num_components; c++)
		compress.comp_info[c].h_samp_factor = compress.comp_info[c].v_samp_factor = 1;
	// Markers can be written only between this call and the first scanline, hence the metadata
	// comes here.
	jpeg_start_compress(&compress, TRUE);
	if (!metadata.exif.empty()) {
		Bytes payload = {'E', 'x', 'i', 'f', 0, 0};
		payload.insert(payload.end(), metadata.exif.begin(), metadata.exif.end());
		jpeg_write_marker(
			&compress, JPEG_APP0 + 1, payload.data(), static_cast<unsigned>(payload.size()));
	}
	if (!metadata.xmp.empty()) {
		// The array's size counts its terminating zero, which is part of the signature that
		// separates XMP from EXIF, as both use APP1.
		const char name[] = "http://ns.adobe.com/xap/1.0/";
		Bytes payload(name, name + sizeof name);
		payload.insert(payload.end(), metadata.xmp.begin(), metadata.xmp.end());
		jpeg_write_marker(
			&compress, JPEG_APP0 + 1, payload.data(), static_cast<unsigned>(payload.size()));
	}
	// A marker holds at most 65519 bytes of profile, so libjpeg splits a longer one over several
	// numbered APP2 markers.
	if (!metadata.iccProfile.empty())
		jpeg_write_icc_profile(&compress, metadata.iccProfile.data(),
			static_cast<unsigned>(metadata.iccProfile.size()));
	Bytes row(static_cast<size_t>(picture.width * components));
	// jpeg_write_scanlines advances next_scanline, which ends the loop.
	while (compress.next_scanline < compress.image_height) {
		const int y = static_cast<int>(compress.next_scanline);
		for (int x = 0; x < picture.width; x++) {
			const unsigned char* p = picture.At(x, y);
			for (int c = 0; c < components; c++)
				// Inverted CMYK with no black: each ink's sample is the colour's own value.
				row[static_cast<size_t>(x * components + c)] =
					components == 4 ? (c < 3 ? p[c] : 255) : p[c];
		}
		JSAMPROW rows[1] = {row.data()};
		jpeg_write_scanlines(&compress, rows, 1);
	}
	// The buffer and size variables get their final values here, so they are read afterwards;
	// destroying the compressor leaves the buffer alone.
	jpeg_finish_compress(&compress);
	jpeg_destroy_compress(&compress);
	Bytes out(buffer, buffer + size);
	std::free(buffer);
	return out;
}

Bytes WebpWith(const Picture& picture, const Metadata& metadata)
{
	uint8_t* encoded = nullptr;
	// The simple lossless call may change the colour under fully transparent pixels, so compare
	// those by their alpha alone.
	const size_t size = WebPEncodeLosslessRGBA(
		picture.rgba.data(), picture.width, picture.height, picture.width * 4, &encoded);
	if (size == 0)
		throw std::runtime_error("libwebp failed");
	WebPMux* mux = WebPMuxNew();
	const WebPData image{encoded, size};
	WebPMuxSetImage(mux, &image, 1);
	// Chunk names are exactly four characters, hence the space that ends XMP's.
	const std::pair<const char*, const Bytes*> chunks[] = {
		{"ICCP", &metadata.iccProfile}, {"EXIF", &metadata.exif}, {"XMP ", &metadata.xmp}};
	for (const auto& [fourcc, bytes] : chunks)
		if (!bytes->empty()) {
			const WebPData chunk{bytes->data(), bytes->size()};
			WebPMuxSetChunk(mux, fourcc, &chunk, 1);
		}
	WebPData assembled;
	WebPDataInit(&assembled);
	const WebPMuxError status = WebPMuxAssemble(mux, &assembled);
	// Both the mux and the encoded image are released before the status is looked at, so a failed
	// assembly leaks neither.
	WebPMuxDelete(mux);
	WebPFree(encoded);
	if (status != WEBP_MUX_OK)
		throw std::runtime_error("libwebpmux failed");
	Bytes out(assembled.bytes, assembled.bytes + assembled.size);
	WebPDataClear(&assembled);
	return out;
}

Bytes JxlWith(const Picture& picture, int orientation, const Metadata& metadata, JxlBoxes boxes)
{
	const JxlEncoderPtr encoder = JxlEncoderMake(nullptr);
	JxlBasicInfo info;
	JxlEncoderInitBasicInfo(&info);
	info.xsize = static_cast<uint32_t>(picture.width);
	info.ysize = static_cast<uint32_t>(picture.height);
	info.bits_per_sample = 8;
	info.num_color_channels = 3;
	// Keeps the pixels in the file's own colour space instead of libjxl's internal one, which
	// lossless coding needs.
	info.uses_original_profile = JXL_TRUE;
	info.orientation = static_cast<JxlOrientation>(orientation);
	// The container and the use of boxes have to be announced before anything is written, or the
	// metadata boxes are refused.
	if (JxlEncoderUseContainer(encoder.get(), JXL_TRUE) != JXL_ENC_SUCCESS
		|| JxlEncoderUseBoxes(encoder.get()) != JXL_ENC_SUCCESS
		|| JxlEncoderSetBasicInfo(encoder.get(), &info) != JXL_ENC_SUCCESS)
		throw std::runtime_error("libjxl refuses the header");
	JxlColorEncoding srgb;
	JxlColorEncodingSetToSRGB(&srgb, JXL_FALSE);
	if ((metadata.iccProfile.empty() ? JxlEncoderSetColorEncoding(encoder.get(), &srgb)
									 : JxlEncoderSetICCProfile(encoder.get(),
										 metadata.iccProfile.data(), metadata.iccProfile.size()))
		!= JXL_ENC_SUCCESS)
		throw std::runtime_error("libjxl refuses the profile");
	// Shared by the two places a box can go: libjxl writes boxes and frames in the order they are
	// added, so calling this before or after the frame decides the layout.
	const auto addBoxes = [&] {
		if (!metadata.exif.empty()) {
			// The box begins with the offset from there to the TIFF header: 0, as the block
			// follows at once.
			Bytes exif{0, 0, 0, 0};
			exif.insert(exif.end(), metadata.exif.begin(), metadata.exif.end());
			if (JxlEncoderAddBox(encoder.get(), "Exif", exif.data(), exif.size(), boxes.compressed)
				!= JXL_ENC_SUCCESS)
				throw std::runtime_error("libjxl refuses the EXIF box");
		}
		if (!metadata.xmp.empty()
			&& JxlEncoderAddBox(encoder.get(), "xml ", metadata.xmp.data(), metadata.xmp.size(),
				   boxes.compressed)
				   != JXL_ENC_SUCCESS)
			throw std::runtime_error("libjxl refuses the XMP box");
	};
	if (!boxes.afterCodestream)
		addBoxes();
	JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(encoder.get(), nullptr);
	JxlEncoderSetFrameLossless(settings, JXL_TRUE);
	JxlEncoderFrameSettingsSetOption(settings, JXL_ENC_FRAME_SETTING_EFFORT, 1);
	// A photo's three colour channels, no alpha.
	Bytes rgb;
	for (size_t at = 0; at < picture.rgba.size(); at += 4)
		rgb.insert(rgb.end(), picture.rgba.begin() + static_cast<long>(at),
			picture.rgba.begin() + static_cast<long>(at) + 3);
	// Three interleaved channels, matching num_color_channels and the rgb buffer; an RGBA buffer
	// here would not fit the header.
	const JxlPixelFormat format{3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
	if (JxlEncoderAddImageFrame(settings, &format, rgb.data(), rgb.size()) != JXL_ENC_SUCCESS)
		throw std::runtime_error("libjxl refuses the frame");
	if (boxes.afterCodestream)
		addBoxes();
	// Tells libjxl that no more frames or boxes follow; without it the encoder would wait for more
	// input and not finish the file.
	JxlEncoderCloseInput(encoder.get());
	return image_fixtures::JxlEncoderOutput(encoder.get());
}

Bytes TiffWith(const Picture& picture, int orientation, const Metadata& metadata)
{
	// libtiff writes to a path here, so the file lives in a temporary directory that goes away on
	// return, after its bytes have been read.
	temp_files::TempDir dir;
	const std::string path = (dir.Path() / "photo.tif").string();
	TIFF* tiff = TIFFOpen(path.c_str(), "w");
	if (tiff == nullptr)
		throw std::runtime_error("libtiff cannot write");
	TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, picture.width);
	TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, picture.height);
	TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
	TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
	TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
	TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
	// This is a label alone: libtiff writes the rows as given, so the caller passes a picture
	// already turned by StoredFor.
	TIFFSetField(tiff, TIFFTAG_ORIENTATION, orientation);
	if (!metadata.iccProfile.empty())
		TIFFSetField(tiff, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(metadata.iccProfile.size()),
			metadata.iccProfile.data());
	if (!metadata.xmp.empty())
		TIFFSetField(tiff, TIFFTAG_XMLPACKET, static_cast<uint32_t>(metadata.xmp.size()),
			metadata.xmp.data());
	Bytes row(size_t(picture.width) * 3);
	for (int y = 0; y < picture.height; y++) {
		for (int x = 0; x < picture.width; x++)
			std::memcpy(row.data() + size_t(x) * 3, picture.At(x, y), 3);
		TIFFWriteScanline(tiff, row.data(), static_cast<uint32_t>(y), 0);
	}
	// Closing writes the directory with the tags, so the file is complete only from here on and is
	// read back after it.
	TIFFClose(tiff);
	return temp_files::ReadFile(path);
}

std::vector<std::pair<std::string, Bytes>> MetadataSeeds()
{
	// Upright the picture is 6 x 4 pixels, and stored for orientation 6 it is 4 x 6.
	const Picture stored = StoredFor(Blocks(3, 2, 2), 6);
	const Metadata sound{MakeWideRgbProfile(), MakeExif(6), MakeXmp(6)};
	Bytes exifCut = MakeExif(6);
	// The orientation entry runs from 22 to 34, so the cut falls just before its value.
	exifCut.resize(30);
	Bytes exifLoop = MakeExif(6);
	exifLoop[46] = 8;  // the next directory is the first one again
	Bytes exifPastTheEnd = MakeExif(6, true);
	// Big-endian puts the offset's highest byte first, so 8 becomes 0x7F000008.
	exifPastTheEnd[4] = 0x7F;  // the first directory far past the block
	Bytes hugeProfile = MakeWideRgbProfile();
	// An ICC profile starts with its own length as a 32-bit number, which now claims 4294967295
	// bytes.
	std::fill(hugeProfile.begin(), hugeProfile.begin() + 4, 0xFF);
	// The braces fill Metadata in the order profile, EXIF, XMP, so the damaged files carry one
	// kind each. A padding of 70000 takes the last profile past one marker's 65519 bytes and into
	// a second.
	return {
		{"photo-orientation-6.jpg", JpegWith(stored, sound)},
		{"photo-orientation-6.png", PngWith(stored, sound)},
		{"photo-orientation-6.webp", WebpWith(stored, sound)},
		{"photo-orientation-6.tif", TiffWith(stored, 6, sound)},
		{"photo-orientation-6-brob.jxl", JxlWith(stored, 6, sound, {true, false})},
		{"photo-exif-cut.jpg", JpegWith(stored, {{}, exifCut, {}})},
		{"photo-exif-loop.png", PngWith(stored, {{}, exifLoop, {}})},
		{"photo-exif-past-the-end.webp", WebpWith(stored, {{}, exifPastTheEnd, {}})},
		{"photo-profile-huge-length.jpg", JpegWith(stored, {hugeProfile, {}, {}})},
		{"photo-profile-in-pieces.jpg", JpegWith(stored, {MakeWideRgbProfile(70000), {}, {}})},
	};
}

}  // namespace photo_fixtures
