// One file through the whole road: translation layer in, engine, encoder and atomic write out,
// in bands of rows where the decoder gives them, else as whole images.
#include "resize_file.h"

#include "atomic_file.h"
#include "band_pipeline.h"
#include "carried_metadata.h"
#include "output_limits.h"
#include "row_encoder.h"
#include "stream_io.h"

#include <ImageFile.h>
#include <ImageRows.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <vector>

namespace {

std::string Named(const std::filesystem::path& file, const std::string& reason)
{
	return file.string() + ": " + reason;
}

// Why a scaled copy of this size cannot be written, or an empty string. Streamed rows are
// bounded by no bitmap: past what one holds, the pixel cap on inputs bounds them too, so that
// a mistyped zoom is refused rather than left to run for days.
std::string WhyNotScalable(const std::filesystem::path& input, PixelSize scaled, ImageFormat format,
	HeldAs held = HeldAs::kBitmap, uint64_t maxPixels = 0)
{
	std::string unwritable = WhyNotWritable(scaled, format, held);
	const uint64_t pixels =
		static_cast<uint64_t>(scaled.width) * static_cast<uint64_t>(scaled.height);
	if (unwritable.empty() && held == HeldAs::kRows
		&& pixels > std::max<uint64_t>(maxPixels, kLargestBitmapBytes / 4))
		unwritable = "over the limit of " + std::to_string(maxPixels) + " pixels (--max-pixels)";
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

std::string Mebibytes(uint64_t bytes)
{
	return std::to_string((bytes + (uint64_t{1} << 20) - 1) >> 20) + " MiB";
}

std::string TooMuchMemory(const std::filesystem::path& input, uint64_t needed, uint64_t limit)
{
	return Named(input, "too large (needs " + Mebibytes(needed)
							+ " at once, over the memory limit of " + Mebibytes(limit) + ")");
}

bool IsRegularFile(const std::filesystem::path& path)
{
	struct stat status;
	return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

bool AllOpaque(const unsigned char* pixels, size_t count)
{
	unsigned char all = 255;
	for (size_t at = 0; at < count; at++)
		all &= pixels[at * 4 + 3];
	return all == 255;
}

bool AllGrey(const unsigned char* pixels, size_t count)
{
	for (size_t at = 0; at < count * 4; at += 4)
		if (pixels[at] != pixels[at + 1] || pixels[at] != pixels[at + 2])
			return false;
	return true;
}

// The scaled rows of an input that cannot be read again (a pipe), held until every one is
// known, so that whether the output needs alpha or colour is known before it is encoded.
class HeldRows final : public RowEncoder {
  public:
	bool Reserve(uint32_t width, uint32_t height)
	{
		fRowBytes = size_t{width} * 4;
		fHeight = height;
		try {
			fPixels.reserve(fRowBytes * height);
		} catch (const std::bad_alloc&) {
			return false;
		}
		return true;
	}

	bool WriteRows(const unsigned char* first, size_t stride, uint32_t count, std::string&) override
	{
		for (uint32_t y = 0; y < count; y++)
			fPixels.insert(fPixels.end(), first + y * stride, first + y * stride + fRowBytes);
		return true;
	}

	bool Finish(std::string&) override { return true; }

	size_t Pixels() const { return fPixels.size() / 4; }
	const unsigned char* Data() const { return fPixels.data(); }

	bool EncodeInto(RowEncoder& encoder, std::string& error) const
	{
		return encoder.WriteRows(fPixels.data(), fRowBytes, fHeight, error)
			   && encoder.Finish(error);
	}

  private:
	std::vector<unsigned char> fPixels;
	size_t fRowBytes = 0;
	uint32_t fHeight = 0;
};

bool Cancelled(const ResizeSettings& settings)
{
	return settings.cancel != nullptr && settings.cancel->load();
}

// Where a streamed file's bytes go: a new file that takes the output's name only once it is
// whole, or straight into a stream output (standard output, a pipe), where whatever was
// written before a failure stays written.
class OutputWriter {
  public:
	explicit OutputWriter(const std::filesystem::path& output) : fIntoStream(IsStreamOutput(output))
	{
	}

	WriteResult Open(const std::filesystem::path& output, bool replace, std::string& error)
	{
		if (!fIntoStream)
			return fFile.Open(output, replace, error);
		return fStream.Open(output, error) ? WriteResult::Written : WriteResult::Failed;
	}

	bool Write(std::span<const unsigned char> bytes, std::string& error)
	{
		return fIntoStream ? fStream.Write(bytes, error) : fFile.Write(bytes, error);
	}

	// Only a file can be written again over what it was given (a TIFF's header, at its end).
	bool CanWriteAgain() const { return !fIntoStream; }
	bool WriteAt(uint64_t offset, std::span<const unsigned char> bytes, std::string& error)
	{
		if (fIntoStream) {
			error = "cannot write: a stream cannot be written again";
			return false;
		}
		return fFile.WriteAt(offset, bytes, error);
	}

	WriteResult Commit(std::string& error)
	{
		if (!fIntoStream)
			return fFile.Commit(error);
		return fStream.Close(error) ? WriteResult::Written : WriteResult::Failed;
	}

  private:
	const bool fIntoStream;
	AtomicFileWriter fFile;
	StreamWriter fStream;
};

// What is known of the output before its rows are: a PNG or a TIFF is taken to need no alpha,
// and a grey input to give grey rows (in a format that writes grey) until a band shows otherwise,
// and the input's metadata to be what came before its pixels until its end shows more.
struct OutputGuess {
	bool alpha = false;
	bool grey = false;
	bool moreMetadata = false;
};

bool SameBlocks(const ImageMetadata& one, const ImageMetadata& other)
{
	return one.iccProfile == other.iccProfile && one.exif == other.exif && one.xmp == other.xmp;
}

// The blocks that came after the pixels: those the metadata before them did not have.
ImageMetadata GainedBlocks(const ImageMetadata& before, const ImageMetadata& complete)
{
	ImageMetadata gained;
	if (before.exif.empty())
		gained.exif = complete.exif;
	if (before.xmp.empty())
		gained.xmp = complete.xmp;
	return gained;
}

// An encoder that is handed, when its rows are through, what the input's metadata gained at
// its end, to write after the pixels.
class TrailingMetadataEncoder final : public RowEncoder {
  public:
	TrailingMetadataEncoder(RowEncoder& encoder, std::function<void(RowEncoder&)> atTheEnd)
		: fEncoder(encoder), fAtTheEnd(std::move(atTheEnd))
	{
	}

	bool WriteRows(
		const unsigned char* first, size_t stride, uint32_t count, std::string& error) override
	{
		return fEncoder.WriteRows(first, stride, count, error);
	}

	bool Finish(std::string& error) override
	{
		fAtTheEnd(fEncoder);
		return fEncoder.Finish(error);
	}

  private:
	RowEncoder& fEncoder;
	const std::function<void(RowEncoder&)> fAtTheEnd;
};

struct StreamJob {
	const FileJob& job;
	const ResizeSettings& settings;
	EngineThread& engine;
	const std::filesystem::path& input;   // as named in messages
	const std::filesystem::path& output;  // as named in messages
	tolvex::ScalePlan plan;
	ImageMetadata metadata;  // the input's, as far as it is known
	BandSteps steps;
	bool again;  // the input can be read again, and the output started anew
};

// Starts the encoder for the guess, with the metadata that goes with it.
std::unique_ptr<RowEncoder> StartEncoder(const StreamJob& s, const ImageMetadata& metadata,
	OutputGuess guess, ByteSink sink, ByteRewriter rewrite, std::vector<std::string>& warnings,
	std::string& error)
{
	warnings.clear();
	const CarryRules rules{s.settings.strip, false, guess.grey};
	const ImageMetadata carried = MetadataToWrite(metadata, s.job.format, rules, warnings);
	return RowEncoder::Start(s.job.format, s.plan.size.columns, s.plan.size.rows, guess.alpha,
		s.settings.encode, std::move(sink), error, carried, std::move(rewrite));
}

// One pass of the input's rows into a new temporary output, which is renamed into place only
// when everything went through. kStopped when a band showed the guess wrong, or the input's
// end held metadata that a new pass can write where the whole-image encoders write it;
// `guess` then says what was shown.
PipelineOutcome StreamOnce(
	const StreamJob& s, ImageRows& rows, OutputGuess& guess, HeldRows* held, ResizeOutcome& outcome)
{
	const auto fail = [&outcome](PipelineOutcome why, std::string error) {
		outcome.result = ResizeOutcome::Result::Failed;
		outcome.error = std::move(error);
		return why;
	};
	OutputWriter writer(s.job.output);
	std::string error;
	std::string sinkError;
	const ByteSink sink = [&](std::span<const unsigned char> bytes, std::string& why) {
		if (writer.Write(bytes, why))
			return true;
		sinkError = why;
		return false;
	};
	// Only a file can be written again over what it was given.
	ByteRewriter rewrite;
	if (writer.CanWriteAgain())
		rewrite = [&](uint64_t offset, std::span<const unsigned char> bytes, std::string& why) {
			if (writer.WriteAt(offset, bytes, why))
				return true;
			sinkError = why;
			return false;
		};
	const auto open = [&]() {
		const WriteResult opened = writer.Open(s.job.output, s.settings.replace, error);
		if (opened == WriteResult::Failed)
			fail(PipelineOutcome::kOutputFailed, Named(s.output, error));
		if (opened == WriteResult::Exists)
			outcome.result = ResizeOutcome::Result::Kept;
		return opened == WriteResult::Written;
	};
	const auto encodeFailure = [&](const std::string& reason) {
		return fail(PipelineOutcome::kOutputFailed,
			Named(s.output, sinkError.empty() ? "cannot encode: " + reason : sinkError));
	};

	std::vector<std::string> warnings;
	std::unique_ptr<RowEncoder> encoder;
	BandSteps steps = s.steps;
	if (held == nullptr) {
		if (!open())
			return outcome.result == ResizeOutcome::Result::Kept ? PipelineOutcome::kDone
																 : PipelineOutcome::kOutputFailed;
		encoder = StartEncoder(s, s.metadata, guess, sink, rewrite, warnings, error);
		if (!encoder)
			return encodeFailure(error);
		const bool checkAlpha = KeepsAlpha(s.job.format) && !guess.alpha;
		const bool checkGrey = guess.grey;
		steps.check = [&guess, checkAlpha, checkGrey](const unsigned char* pixels, size_t count) {
			if (checkAlpha && !AllOpaque(pixels, count))
				guess.alpha = true;
			if (checkGrey && !AllGrey(pixels, count))
				guess.grey = false;
			return !(checkAlpha && guess.alpha) && !(checkGrey && !guess.grey);
		};
	}
	// Metadata after the pixels of an input that is not read again goes after the output's.
	std::vector<std::string> trailingWarnings;
	const auto addTrailing = [&](RowEncoder& into) {
		const ImageMetadata gained = GainedBlocks(s.metadata, rows.Metadata());
		const CarryRules rules{s.settings.strip, false, guess.grey};
		const ImageMetadata carried =
			MetadataToWrite(gained, s.job.format, rules, trailingWarnings);
		if ((carried.exif.empty() && carried.xmp.empty()) || into.AddTrailingMetadata(carried))
			return;
		const std::string reason = " is left out: it came after the pixels, and a "
								   + std::string(FormatName(s.job.format)) + " has it before them";
		if (!carried.exif.empty())
			trailingWarnings.push_back("its EXIF block" + reason);
		if (!carried.xmp.empty())
			trailingWarnings.push_back("its XMP packet" + reason);
	};
	std::optional<TrailingMetadataEncoder> trailing;
	if (held == nullptr && !s.again)
		trailing.emplace(*encoder, addTrailing);
	RowEncoder& into = held != nullptr ? static_cast<RowEncoder&>(*held)
					   : trailing      ? static_cast<RowEncoder&>(*trailing)
									   : *encoder;
	const PipelineResult result =
		RunBandPipeline(rows, s.plan, {s.settings.edges, s.settings.cancel}, steps, into, s.engine);
	if (Cancelled(s.settings))
		return fail(PipelineOutcome::kOutputFailed, Named(s.input, "cancelled"));
	switch (result.outcome) {
		case PipelineOutcome::kDone:
			break;
		case PipelineOutcome::kStopped:
			return PipelineOutcome::kStopped;
		case PipelineOutcome::kCancelled:
			return fail(PipelineOutcome::kOutputFailed, Named(s.input, "cancelled"));
		case PipelineOutcome::kInputFailed:
			return fail(result.outcome, Named(s.input, result.reason));
		case PipelineOutcome::kOutputFailed:
			return encodeFailure(result.reason);
		case PipelineOutcome::kScaleFailed:
			return fail(PipelineOutcome::kOutputFailed, Named(s.input, result.reason));
	}
	if (held != nullptr) {
		guess.alpha = KeepsAlpha(s.job.format) && !AllOpaque(held->Data(), held->Pixels());
		guess.grey = guess.grey && AllGrey(held->Data(), held->Pixels());
		if (!open())
			return outcome.result == ResizeOutcome::Result::Kept ? PipelineOutcome::kDone
																 : PipelineOutcome::kOutputFailed;
		// Every row has been read: the metadata is whole.
		encoder = StartEncoder(s, rows.Metadata(), guess, sink, rewrite, warnings, error);
		if (!encoder || !held->EncodeInto(*encoder, error))
			return encodeFailure(error);
	} else if (s.again && !SameBlocks(s.metadata, rows.Metadata())) {
		guess.moreMetadata = true;
		return PipelineOutcome::kStopped;
	}
	if (Cancelled(s.settings))
		return fail(PipelineOutcome::kOutputFailed, Named(s.input, "cancelled"));
	if (writer.Commit(error) == WriteResult::Failed)
		return fail(PipelineOutcome::kOutputFailed, Named(s.output, error));
	outcome.result = ResizeOutcome::Result::Written;
	warnings.insert(warnings.end(), trailingWarnings.begin(), trailingWarnings.end());
	for (const std::string& line : warnings)
		outcome.warnings.push_back(Named(s.input, "warning: " + line));
	return PipelineOutcome::kDone;
}

// The input's rows through the band scaler into the output; `rows` has been started. Nothing
// when the input turns out to be a photo to be turned upright after all (its EXIF came after
// its pixels), which is then made whole.
std::optional<ResizeOutcome> StreamFile(const FileJob& job, const ResizeSettings& settings,
	EngineThread& engine, MemoryBudget& budget, std::unique_ptr<ImageRows> rows,
	const std::filesystem::path& input, const std::filesystem::path& output, ResizeOutcome outcome)
{
	const auto fail = [&outcome](std::string error) {
		outcome.result = ResizeOutcome::Result::Failed;
		outcome.error = std::move(error);
		return outcome;
	};
	const ImageHeader& header = rows->Header();
	const BRect bounds = ScaledBounds(settings.size, BoundsOf(header, false));
	const bool again =
		!IsStandardStream(job.input) && IsRegularFile(job.input) && !IsStreamOutput(job.output);
	StreamJob s{job, settings, engine, input, output,
		tolvex::PlanToBounds(header.width, header.height, bounds.right, bounds.bottom),
		rows->Metadata(), {}, again};
	const uint64_t pipeline = PipelineBytes(header.width, header.height, s.plan);
	if (pipeline == 0)
		return fail(Named(input, "the engine cannot scale " + DescribeSize(outcome.input) + " to "
									 + DescribeSize(outcome.output)));
	// Alpha that the format cannot hold is composed onto the background before scaling, and
	// again after it for the blank edges of an enlargement.
	if (job.format == ImageFormat::Jpeg) {
		const Background background = settings.background;
		s.steps.source = [background](unsigned char* pixels, size_t count) {
			FlattenPixels(pixels, count, background);
		};
		s.steps.band = s.steps.source;
	}
	// The output's alpha and colour are known from the kind of input where they can be: rows
	// opaque by their kind stay opaque when the edges extend them, and grey rows stay grey
	// unless a coloured background is composed into them. Otherwise they are guessed, and the
	// input read again when a band shows the guess wrong; where it cannot be (a pipe), or the
	// output cannot be taken back (a stream), the scaled rows are held until all are known.
	const bool opaque = rows->Opaque() && settings.edges == tolvex::Edges::kExtend;
	const Background& background = settings.background;
	const bool greyBackground =
		background.red == background.green && background.green == background.blue;
	const bool known = (!KeepsAlpha(job.format) || opaque)
					   && (!s.metadata.grey || !WritesGrey(job.format)
						   || job.format == ImageFormat::Png || greyBackground || opaque);
	const uint64_t heldOutput =
		known || again ? 0 : uint64_t{s.plan.size.columns} * s.plan.size.rows * 4;
	const uint64_t needed = rows->HeldBytes() + pipeline + heldOutput;
	if (needed > settings.maxMemory)
		return fail(TooMuchMemory(input, needed, settings.maxMemory));
	const MemoryGrant grant(budget, needed);

	HeldRows held;
	if (heldOutput > 0 && !held.Reserve(s.plan.size.columns, s.plan.size.rows))
		return fail(Named(input,
			"out of memory for the scaled image (" + DescribeSize(outcome.output) + " pixels)"));
	OutputGuess guess{false, s.metadata.grey && WritesGrey(job.format)};
	// Each pass that stops learns one thing more (alpha, colour, metadata), so four passes are
	// enough.
	for (int pass = 0; pass < 4; pass++) {
		if (guess.moreMetadata) {
			s.metadata = rows->Metadata();
			guess.moreMetadata = false;
			if (settings.rotate && s.metadata.orientation != 1)
				return std::nullopt;
		}
		if (pass > 0) {
			if (!again)
				return fail(Named(output, "cannot encode: the scaled rows are not of the kind "
										  "that the input promised"));
			ImageHeader reopened;
			rows = ImageRows::Open(
				job.input.c_str(), {settings.maxPixels, settings.maxMemory}, reopened);
			if (!rows)
				return fail(Named(input, reopened.reason));
		}
		if (StreamOnce(s, *rows, guess, heldOutput > 0 ? &held : nullptr, outcome)
			!= PipelineOutcome::kStopped)
			return outcome;
	}
	return fail(Named(output, "cannot encode: the scaled rows changed between passes"));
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
	const ImageLimits limits{settings.maxPixels};
	const bool fromStandardInput = IsStandardStream(job.input);
	DecodedImage decoded;
	{
		const RowLimits rowLimits{settings.maxPixels, settings.maxMemory};
		ImageHeader header;
		std::unique_ptr<ImageRows> rows =
			fromStandardInput ? ImageRows::OpenHeader(STDIN_FILENO, rowLimits, header)
							  : ImageRows::OpenHeader(job.input.c_str(), rowLimits, header);
		if (!rows)
			return fail(Named(input, header.reason));
		const BRect declared = BoundsOf(header, settings.rotate);
		outcome.input = PixelsOf(declared);
		outcome.output = PixelsOf(ScaledBounds(settings.size, declared));
		if (std::string refusal = WhyNotScalable(
				input, outcome.output, job.format, HeldAs::kRows, settings.maxPixels);
			!refusal.empty())
			return fail(refusal);
		// Starting the decoder reads no pixels: it tells whether the file is streamed.
		if (!rows->Start())
			return fail(Named(input, rows->Header().reason));
		// A photo to be turned upright and one in a format without a row encoder are made
		// whole; PNG and JPEG rows are streamed into an output of any size, the others held
		// in a bitmap (a TIFF past 4 GiB would need BigTIFF).
		const bool turned = settings.rotate && rows->Metadata().orientation != 1;
		// A TIFF streams only into a file, which it can write again where its header is.
		const bool rowsWritten =
			job.format == ImageFormat::Png || job.format == ImageFormat::Jpeg
			|| (job.format == ImageFormat::Tiff && !IsStreamOutput(job.output));
		const bool inRows = rows->Streamed() && !turned && rowsWritten;
		const bool anySize = job.format == ImageFormat::Png || job.format == ImageFormat::Jpeg;
		if (std::string refusal = WhyNotScalable(input, outcome.output, job.format,
				inRows && anySize ? HeldAs::kRows : HeldAs::kBitmap, settings.maxPixels);
			!refusal.empty())
			return fail(refusal);
		if (settings.dryRun) {
			outcome.result = ResizeOutcome::Result::Planned;
			return outcome;
		}
		if (inRows) {
			std::optional<ResizeOutcome> streamed =
				StreamFile(job, settings, engine, budget, std::move(rows), input, output, outcome);
			if (streamed)
				return *streamed;
			// Only a file read again finds out so late that it is to be turned: it is
			// decoded whole from its name below.
		}
		const uint64_t needed = InputBytes(header, settings.rotate) + OutputBytes(outcome.output);
		if (needed > settings.maxMemory)
			return fail(TooMuchMemory(input, needed, settings.maxMemory));
		grant.emplace(budget, needed);
		// Standard input cannot be read again: the rows started on it are taken whole.
		if (fromStandardInput)
			decoded = rows->TakeWhole();
	}
	if (!fromStandardInput)
		decoded = DecodeImageFile(job.input.c_str(), limits);
	const bool turned = settings.rotate && decoded.metadata.orientation != 1;
	if (settings.rotate)
		TurnUpright(decoded);
	if (!decoded.bitmap)
		return fail(Named(input, decoded.header.reason));
	if (Cancelled(settings))
		return fail(Named(input, "cancelled"));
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
	const tolvex::ScaleResult result =
		engine.Resize(source.get(), scaled.get(), {settings.edges, settings.cancel});
	source.reset();
	if (Cancelled(settings))
		return fail(Named(input, "cancelled"));
	if (result == tolvex::ScaleResult::kOutOfMemory)
		return fail(Named(input, "out of memory"));
	if (result != tolvex::ScaleResult::kDone)
		return fail(Named(input, "the engine refuses this size"));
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
	if (Cancelled(settings))
		return fail(Named(input, "cancelled"));
	error = Write(job, encoded, settings.replace, outcome.result);
	if (!error.empty())
		return fail(Named(output, error));
	return outcome;
}
