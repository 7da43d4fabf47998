// Files in and out from Python through the command's own pipeline: the same decoders, size
// rules, engine calls, encoders and safe writes as tolvex-resize, so that the same options give
// the same bytes. The Python side turns its keywords into the command's option texts, which the
// command's parsers read here, so each keyword means exactly what its option means.
#include "file_calls.h"

#include <ImageFile.h>
#include <engine_thread.h>
#include <flatten_alpha.h>
#include <memory_budget.h>
#include <option_values.h>
#include <resize_file.h>
#include <size_rule.h>

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace py = pybind11;

namespace {

// A file that could not be read, scaled or written: tolvex.ImageError, a ValueError.
struct ImageFailure : std::runtime_error {
	using std::runtime_error::runtime_error;
};

// Set from another thread to stop a resize_file call (tolvex.resize_file sets it on
// KeyboardInterrupt).
struct CancelFlag {
	std::atomic<bool> flag{false};
};

// One engine thread and one memory budget for every call of the process, as the command has
// for every file of a batch. A process forked after they were made (multiprocessing's fork) has
// no engine thread, so it makes its own; the parent's are left to the parent.
struct FileRuntime {
	EngineThread* engine = nullptr;
	MemoryBudget* budget = nullptr;
	pid_t owner = 0;
};

FileRuntime& Runtime()
{
	static std::mutex lock;
	static FileRuntime runtime;
	const std::lock_guard<std::mutex> held(lock);
	if (runtime.engine == nullptr || runtime.owner != getpid()) {
		// Never destroyed: a call may still be on the engine's thread while the interpreter
		// exits, and the operating system reclaims both.
		runtime.engine = new EngineThread;
		runtime.budget = new MemoryBudget(MemoryBudget::ForThisMachine());
		runtime.owner = getpid();
	}
	return runtime;
}

// An option's text read by the command's parser for it; a ValueError naming the keyword with
// the parser's reason otherwise.
template <typename Parser>
auto Parsed(const std::string& keyword, const std::string& text, Parser parse)
{
	std::string error;
	auto value = parse(text, error);
	if (!value)
		throw py::value_error(keyword + ": " + error);
	return *value;
}

// The size rule that the option `keyword` (size, fit, width, height, scale, zoom or steps)
// gives with this text.
SizeRule RuleOf(const std::string& keyword, const std::string& text)
{
	if (keyword == "size")
		return Parsed(keyword, text, ParseSize);
	if (keyword == "fit")
		return Parsed(keyword, text, ParseBox);
	if (keyword == "width")
		return FitInside{Parsed(keyword, text, ParseSide), 0};
	if (keyword == "height")
		return FitInside{0, Parsed(keyword, text, ParseSide)};
	if (keyword == "scale")
		return Parsed(keyword, text, ParseScale);
	if (keyword == "zoom")
		return ZoomFactor{Parsed(keyword, text, ParseZoomFactor)};
	if (keyword == "steps")
		return ZoomFactor{Parsed(keyword, text, ParseSteps)};
	throw py::value_error("unknown size option " + keyword);
}

// The output's format from its extension, as the command names an unknown one.
ImageFormat FormatOf(const std::filesystem::path& destination)
{
	const std::string extension = destination.extension().string();
	if (const auto format = FormatForExtension(extension))
		return *format;
	throw py::value_error(destination.string() + ": "
						  + (extension.empty() ? std::string("no extension")
											   : "unknown extension '" + extension + "'")
						  + " (write .png, .jpg, .jpeg, .webp, .tif, .tiff or .avif)");
}

py::tuple ResizeFileCall(const std::string& source, const std::string& destination,
	const std::string& sizeKeyword, const std::string& sizeText, bool enlarge,
	const std::optional<std::string>& quality, const std::optional<std::string>& pngLevel,
	const std::optional<std::string>& subsampling, bool progressive, bool lossless,
	const std::optional<std::string>& background, const std::string& edges, bool strip, bool rotate,
	bool replace, const std::optional<uint64_t>& maxPixels, const CancelFlag* cancel)
{
	ResizeSettings settings;
	if (cancel != nullptr)
		settings.cancel = &cancel->flag;
	if (maxPixels)
		settings.maxPixels = *maxPixels;
	settings.size.rule = RuleOf(sizeKeyword, sizeText);
	settings.size.enlarge = enlarge;
	if (quality)
		settings.encode.quality =
			Parsed("quality", *quality, [](std::string_view text, std::string& error) {
				return ParseWholeNumber(text, 1, 100, error);
			});
	if (pngLevel)
		settings.encode.pngLevel =
			Parsed("png_level", *pngLevel, [](std::string_view text, std::string& error) {
				return ParseWholeNumber(text, kLowestPngLevel, kHighestPngLevel, error);
			});
	if (subsampling)
		settings.encode.jpegSubsampling = Parsed("subsampling", *subsampling, ParseSubsampling);
	settings.encode.jpegProgressive = progressive;
	settings.encode.webpLossless = lossless;
	if (background)
		settings.background = Parsed("background", *background, ParseBackground);
	settings.edges = Parsed("edges", edges, ParseEdges);
	settings.strip = strip;
	settings.rotate = rotate;
	settings.replace = replace;
	const FileJob job{source, destination, FormatOf(destination)};

	ResizeOutcome outcome;
	{
		const py::gil_scoped_release released;
		FileRuntime& runtime = Runtime();
		outcome = ResizeFile(job, settings, *runtime.engine, *runtime.budget);
	}
	if (outcome.result == ResizeOutcome::Result::Failed)
		throw ImageFailure(outcome.error);
	return py::make_tuple(outcome.result == ResizeOutcome::Result::Written,
		py::make_tuple(outcome.input.width, outcome.input.height),
		py::make_tuple(outcome.output.width, outcome.output.height), outcome.warnings);
}

py::object BytesOrNone(const std::vector<unsigned char>& block)
{
	if (block.empty())
		return py::none();
	return py::bytes(reinterpret_cast<const char*>(block.data()), block.size());
}

// The file's pixels as a new (height, width, 4) RGBA array, with what the file carries.
py::tuple ReadImageCall(const std::string& path, bool rotate)
{
	DecodedImage decoded;
	uint8_t storedOrientation = 1;
	{
		const py::gil_scoped_release released;
		decoded = DecodeImageFile(path.c_str());
		storedOrientation = decoded.metadata.orientation;
		if (decoded.bitmap && rotate)
			TurnUpright(decoded);
	}
	if (!decoded.bitmap)
		throw ImageFailure(path + ": " + decoded.header.reason);
	const BBitmap& bitmap = *decoded.bitmap;
	// Sized by the block itself: its rows are packed, 4 bytes a pixel.
	const auto rowBytes = static_cast<py::ssize_t>(bitmap.BytesPerRow());
	const py::ssize_t width = rowBytes / 4;
	const py::ssize_t height = rowBytes > 0 ? bitmap.BitsLength() / rowBytes : 0;
	py::array_t<uint8_t, py::array::c_style> pixels({height, width, py::ssize_t{4}});
	uint8_t* into = pixels.mutable_data();
	const auto* rows = static_cast<const uint8_t*>(bitmap.Bits());
	{
		const py::gil_scoped_release released;
		// The bitmap's bytes are blue, green, red, alpha.
		for (py::ssize_t y = 0; y < height; y++) {
			const uint8_t* from = rows + y * rowBytes;
			for (py::ssize_t x = 0; x < width; x++, from += 4, into += 4) {
				into[0] = from[2];
				into[1] = from[1];
				into[2] = from[0];
				into[3] = from[3];
			}
		}
	}
	py::dict metadata;
	metadata["format"] = decoded.header.format == nullptr
							 ? py::object(py::none())
							 : py::object(py::str(decoded.header.format));
	metadata["icc_profile"] = BytesOrNone(decoded.metadata.iccProfile);
	metadata["exif"] = BytesOrNone(decoded.metadata.exif);
	metadata["xmp"] = BytesOrNone(decoded.metadata.xmp);
	metadata["orientation"] = storedOrientation;
	metadata["grey"] = decoded.metadata.grey;
	return py::make_tuple(pixels, metadata);
}

}  // namespace

void AddFileCalls(py::module_& module)
{
	py::register_exception<ImageFailure>(module, "ImageError", PyExc_ValueError);
	py::class_<CancelFlag>(module, "_Cancel", "A flag that stops a _resize_file call it is given.")
		.def(py::init<>())
		.def("request", [](CancelFlag& cancel) { cancel.flag.store(true); });
	module.def("_resize_file", &ResizeFileCall, py::arg("source"), py::arg("destination"),
		py::arg("size_keyword"), py::arg("size_text"), py::arg("enlarge"), py::arg("quality"),
		py::arg("png_level"), py::arg("subsampling"), py::arg("progressive"), py::arg("lossless"),
		py::arg("background"), py::arg("edges"), py::arg("strip"), py::arg("rotate"),
		py::arg("replace"), py::arg("max_pixels"), py::arg("cancel") = nullptr,
		"The command's pipeline on one file, from option texts; tolvex.resize_file calls it.");
	module.def("_read_image", &ReadImageCall, py::arg("path"), py::arg("rotate"),
		"A file decoded by the command's decoders; tolvex.read_image calls it.");
	module.def(
		"_writes",
		[](const std::string& extension) { return FormatForExtension(extension).has_value(); },
		py::arg("extension"), "Whether an output of this extension (\".png\") is written.");
	module.def(
		"_is_image",
		[](const std::string& path) {
			const py::gil_scoped_release released;
			return ReadImageHeader(path.c_str()).status != ImageStatus::kUnsupported;
		},
		py::arg("path"),
		"Whether the file's content is a format the decoders read (or it cannot be read at all), "
		"as a folder of the command's is walked.");
}
