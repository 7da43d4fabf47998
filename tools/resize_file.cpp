// One file through the whole road: translation layer in, engine, encoder and atomic write out.
#include "resize_file.h"

#include "atomic_file.h"
#include "output_limits.h"

#include <TranslationUtils.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

std::string Named(const std::filesystem::path& file, const std::string& reason)
{
	return file.string() + ": " + reason;
}

// GetBitmapFile answers only yes or no; trying to open the file tells a missing or unreadable
// file apart from one that is no image.
std::string WhyUnreadable(const std::filesystem::path& input)
{
	std::error_code status;
	if (std::filesystem::is_directory(input, status))
		return "cannot read: Is a directory";
	std::FILE* file = std::fopen(input.c_str(), "rb");
	if (file == nullptr)
		return std::string("cannot read: ") + std::strerror(errno);
	std::fclose(file);
	return "not an image in a format this program reads, or the file is damaged";
}

// Why an output's name gives no format we write.
std::string UnknownFormat(const std::filesystem::path& output)
{
	const std::string extension = output.extension().string();
	return Named(output,
		(extension.empty() ? std::string("no extension") : "unknown extension '" + extension + "'")
			+ " (write .png, .jpg or .jpeg)");
}

// What a file holds at its peak: the decoded source, the scaled copy and, while it is written,
// its encoding (at most about the copy's size).
uint64_t BytesInFlight(PixelSize source, PixelSize scaled)
{
	return 4 * static_cast<uint64_t>(source.width) * static_cast<uint64_t>(source.height)
		   + 8 * static_cast<uint64_t>(scaled.width) * static_cast<uint64_t>(scaled.height);
}

}  // namespace

std::string ResizeFile(const std::filesystem::path& input, const std::filesystem::path& output,
	const ResizeSettings& settings, EngineThread& engine, MemoryBudget& budget)
{
	const auto format = FormatForExtension(output.extension().string());
	if (!format)
		return UnknownFormat(output);

	std::unique_ptr<BBitmap> source(BTranslationUtils::GetBitmapFile(input.c_str()));
	if (!source)
		return Named(input, WhyUnreadable(input));

	const BRect bounds = ScaledBounds(settings.size, source->Bounds());
	const PixelSize scaledSize = PixelsOf(bounds);
	const std::string unwritable = WhyNotWritable(scaledSize, *format);
	if (!unwritable.empty())
		return Named(
			input, "the scaled image (" + DescribeSize(scaledSize) + " pixels) is " + unwritable);
	const MemoryGrant grant(budget, BytesInFlight(PixelsOf(source->Bounds()), scaledSize));
	const std::unique_ptr<BBitmap> scaled(new (std::nothrow) BBitmap(bounds, B_RGBA32));
	if (!scaled || !scaled->IsValid())
		return Named(
			input, "out of memory for the scaled image (" + DescribeSize(scaledSize) + " pixels)");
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
