// One file through the whole road: translation layer in, engine, encoder and atomic write out.
#include "resize_file.h"

#include "atomic_file.h"
#include "output_limits.h"

#include <ImageFile.h>

#include <memory>
#include <new>
#include <vector>

namespace {

std::string Named(const std::filesystem::path& file, const std::string& reason)
{
	return file.string() + ": " + reason;
}

// Why an output's name gives no format we write.
std::string UnknownFormat(const std::filesystem::path& output)
{
	const std::string extension = output.extension().string();
	return Named(output,
		(extension.empty() ? std::string("no extension") : "unknown extension '" + extension + "'")
			+ " (write .png, .jpg or .jpeg)");
}

// Why the scaled copy of a source with these bounds cannot be written, or an empty string.
std::string WhyNotScalable(
	const std::filesystem::path& input, const OutputSizing& rule, BRect source, ImageFormat format)
{
	const PixelSize scaled = PixelsOf(ScaledBounds(rule, source));
	const std::string unwritable = WhyNotWritable(scaled, format);
	return unwritable.empty() ? std::string()
							  : Named(input, "the scaled image (" + DescribeSize(scaled)
												 + " pixels) is " + unwritable);
}

BRect BoundsOf(const ImageHeader& header)
{
	return BRect(0.0f, 0.0f, static_cast<float>(header.width) - 1.0f,
		static_cast<float>(header.height) - 1.0f);
}

// What a file holds at its peak besides its decoding: the scaled copy and, while it is
// written, its encoding (at most about the copy's size).
uint64_t OutputBytes(const OutputSizing& rule, BRect source)
{
	const PixelSize scaled = PixelsOf(ScaledBounds(rule, source));
	return 8 * static_cast<uint64_t>(scaled.width) * static_cast<uint64_t>(scaled.height);
}

}  // namespace

std::string ResizeFile(const std::filesystem::path& input, const std::filesystem::path& output,
	const ResizeSettings& settings, EngineThread& engine, MemoryBudget& budget)
{
	const auto format = FormatForExtension(output.extension().string());
	if (!format)
		return UnknownFormat(output);

	// The declared size settles, before anything is decoded, whether the input is over the
	// pixel budget, whether its output can be written, and how much memory to wait for.
	const ImageHeader header = ReadImageHeader(input.c_str());
	if (header.status != ImageStatus::kOk)
		return Named(input, header.reason);
	const bool sized = header.width > 0 && header.height > 0;
	std::string refusal =
		sized ? WhyNotScalable(input, settings.size, BoundsOf(header), *format) : "";
	if (!refusal.empty())
		return refusal;
	const MemoryGrant grant(
		budget, header.DecodeBytes() + (sized ? OutputBytes(settings.size, BoundsOf(header)) : 0));

	DecodedImage decoded = DecodeImageFile(input.c_str());
	if (!decoded.bitmap)
		return Named(input, decoded.header.reason);
	std::unique_ptr<BBitmap> source = std::move(decoded.bitmap);
	refusal = WhyNotScalable(input, settings.size, source->Bounds(), *format);
	if (!refusal.empty())
		return refusal;

	const BRect bounds = ScaledBounds(settings.size, source->Bounds());
	const std::unique_ptr<BBitmap> scaled(new (std::nothrow) BBitmap(bounds, B_RGBA32));
	if (!scaled || !scaled->IsValid())
		return Named(input,
			"out of memory for the scaled image (" + DescribeSize(PixelsOf(bounds)) + " pixels)");
	engine.Resize(source.get(), scaled.get());
	source.reset();

	std::vector<unsigned char> encoded;
	std::string error;
	if (!EncodeBitmap(*scaled, *format, settings.encode, encoded, error))
		return Named(output, "cannot encode: " + error);
	if (WriteFileAtomically(output, encoded, settings.replace, error) == WriteResult::Failed)
		return Named(output, error);
	return {};
}
