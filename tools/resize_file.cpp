// One file through the whole road: translation layer in, engine, encoder and atomic write out.
#include "resize_file.h"

#include "atomic_file.h"
#include "carried_metadata.h"
#include "output_limits.h"
#include "stream_io.h"

#include <ImageFile.h>

#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <vector>

namespace {

std::string Named(const std::filesystem::path& file, const std::string& reason)
{
	return file.string() + ": " + reason;
}

// Why a scaled copy of this size cannot be written, or an empty string.
std::string WhyNotScalable(const std::filesystem::path& input, PixelSize scaled, ImageFormat format)
{
	const std::string unwritable = WhyNotWritable(scaled, format);
	return unwritable.empty() ? std::string()
							  : Named(input, "the scaled image (" + DescribeSize(scaled)
												 + " pixels) is " + unwritable);
}

// The declared picture's bounds, upright when it is to be turned and its header says how.
BRect BoundsOf(const ImageHeader& header, bool rotate)
{
	const bool sideways = rotate && header.orientation >= 5;
	const uint32_t width = sideways ? header.height : header.width;
	const uint32_t height = sideways ? header.width : header.height;
	return BRect(0.0f, 0.0f, static_cast<float>(width) - 1.0f, static_cast<float>(height) - 1.0f);
}

// What a file holds at its peak besides its decoding: the scaled copy and, while it is
// written, its encoding (at most about the copy's size).
uint64_t OutputBytes(PixelSize scaled)
{
	return 8 * static_cast<uint64_t>(scaled.width) * static_cast<uint64_t>(scaled.height);
}

// What decoding holds at its peak, or turning the decoded pixels upright if that is more: the
// stored bitmap and its upright copy, once the decoder's own buffers are gone.
uint64_t InputBytes(const ImageHeader& header, bool rotate)
{
	const uint64_t upright =
		rotate ? 8 * static_cast<uint64_t>(header.width) * header.height + header.fileBytes : 0;
	return std::max(header.DecodeBytes(), upright);
}

// The decoded input: from its file, or from standard input read whole (its header is only
// known once it is read).
DecodedImage DecodeInput(const std::filesystem::path& input)
{
	if (!IsStandardStream(input))
		return DecodeImageFile(input.c_str());
	std::vector<unsigned char> bytes;
	std::string error;
	if (!ReadStandardInput(bytes, MemoryBudget::ForThisMachine(), error)) {
		DecodedImage failed;
		failed.header.status = ImageStatus::kUnreadable;
		failed.header.reason = error;
		return failed;
	}
	return DecodeImageBytes(bytes.data(), bytes.size());
}

std::string Write(const FileJob& job, std::span<const unsigned char> bytes, bool replace,
	ResizeOutcome::Result& result)
{
	std::string error;
	if (IsStreamOutput(job.output)) {
		if (!WriteToStream(job.output, bytes, error))
			return error;
	} else {
		const WriteResult written = WriteFileAtomically(job.output, bytes, replace, error);
		if (written == WriteResult::Failed)
			return error;
		if (written == WriteResult::Exists) {
			result = ResizeOutcome::Result::Kept;
			return {};
		}
	}
	result = ResizeOutcome::Result::Written;
	return {};
}

// Names standard input and output in messages.
std::string NameOf(const std::filesystem::path& file, const char* stream)
{
	return IsStandardStream(file) ? std::string(stream) : file.string();
}

}  // namespace

ResizeOutcome ResizeFile(
	const FileJob& job, const ResizeSettings& settings, EngineThread& engine, MemoryBudget& budget)
{
	ResizeOutcome outcome;
	const std::filesystem::path input = NameOf(job.input, "standard input");
	const std::filesystem::path output = NameOf(job.output, "standard output");
	const auto fail = [&outcome](std::string error) {
		outcome.result = ResizeOutcome::Result::Failed;
		outcome.error = std::move(error);
		return outcome;
	};

	// The declared size settles, before anything is decoded, whether the input is over the
	// pixel budget, whether its output can be written, and how much memory to wait for.
	std::optional<MemoryGrant> grant;
	if (!IsStandardStream(job.input)) {
		const ImageHeader header = ReadImageHeader(job.input.c_str());
		if (header.status != ImageStatus::kOk)
			return fail(Named(input, header.reason));
		if (header.width > 0 && header.height > 0) {
			const BRect declared = BoundsOf(header, settings.rotate);
			outcome.input = PixelsOf(declared);
			outcome.output = PixelsOf(ScaledBounds(settings.size, declared));
			if (std::string refusal = WhyNotScalable(input, outcome.output, job.format);
				!refusal.empty())
				return fail(refusal);
			if (settings.dryRun) {
				outcome.result = ResizeOutcome::Result::Planned;
				return outcome;
			}
		}
		grant.emplace(budget, InputBytes(header, settings.rotate) + OutputBytes(outcome.output));
	}

	DecodedImage decoded = DecodeInput(job.input);
	const bool turned = settings.rotate && decoded.metadata.orientation != 1;
	if (settings.rotate)
		TurnUpright(decoded);
	if (!decoded.bitmap)
		return fail(Named(input, decoded.header.reason));
	std::unique_ptr<BBitmap> source = std::move(decoded.bitmap);
	const BRect bounds = ScaledBounds(settings.size, source->Bounds());
	outcome.input = PixelsOf(source->Bounds());
	outcome.output = PixelsOf(bounds);
	if (std::string refusal = WhyNotScalable(input, outcome.output, job.format); !refusal.empty())
		return fail(refusal);
	if (settings.dryRun) {
		outcome.result = ResizeOutcome::Result::Planned;
		return outcome;
	}

	// Alpha that the format cannot hold is composed onto the background before scaling, so
	// that the colour of clear pixels never blends into their neighbours'.
	const bool keepsAlpha = KeepsAlpha(job.format);
	if (!keepsAlpha)
		FlattenOnto(*source, settings.background);

	const std::unique_ptr<BBitmap> scaled(new (std::nothrow) BBitmap(bounds, B_RGBA32));
	if (!scaled || !scaled->IsValid())
		return fail(Named(input,
			"out of memory for the scaled image (" + DescribeSize(outcome.output) + " pixels)"));
	engine.Resize(source.get(), scaled.get(), settings.edges);
	source.reset();
	// Blank edges of an enlargement are not opaque either.
	if (!keepsAlpha)
		FlattenOnto(*scaled, settings.background);

	std::vector<std::string> lines;
	// Grey is written where the encoder has a grey form (PNG, JPEG), and only while every pixel
	// is still grey (a coloured background makes translucent grey pixels colour).
	const bool greyOutput = WritesGrey(job.format) && decoded.metadata.grey && IsGrey(*scaled);
	const CarryRules rules{settings.strip, turned, greyOutput};
	const ImageMetadata carried = MetadataToWrite(decoded.metadata, job.format, rules, lines);
	for (const std::string& line : lines)
		outcome.warnings.push_back(Named(input, "warning: " + line));

	std::vector<unsigned char> encoded;
	std::string error;
	if (!EncodeBitmap(*scaled, job.format, settings.encode, carried, encoded, error))
		return fail(Named(output, "cannot encode: " + error));
	error = Write(job, encoded, settings.replace, outcome.result);
	if (!error.empty())
		return fail(Named(output, error));
	return outcome;
}
