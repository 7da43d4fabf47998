// The native part of the Python package tolvex: the C interface on numpy arrays. Four-channel
// arrays whose pixels lie packed within each row reach the engine as they are, whatever their
// row stride; any other layout, and every image of 1 or 3 channels, is copied once into a
// C-contiguous four-channel array first. Results are new C-contiguous arrays of the source's
// shape. The package's Python part (tolvex/__init__.py) re-exports these calls.
#include <tolvex.h>

#ifdef TOLVEX_FILE_CALLS
#include "file_calls.h"
#endif

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace {

using ByteArray = py::array_t<uint8_t>;
using ContiguousBytes = py::array_t<uint8_t, py::array::c_style>;

// The largest side the engine takes: every whole number up to it is exact as a float.
constexpr py::ssize_t kLargestSide = py::ssize_t{1} << 24;

std::string ShapeText(const py::array& array)
{
	std::string text = "(";
	for (py::ssize_t i = 0; i < array.ndim(); i++)
		text += (i > 0 ? ", " : "") + std::to_string(array.shape(i));
	return text + (array.ndim() == 1 ? ",)" : ")");
}

// The channel counts an image may have: grey, grey in a last axis of its own, RGB and RGBA (or
// any other four). The engine scales every channel by itself, so any order of them works.
bool KnownChannels(const py::array& array)
{
	return array.ndim() == 2
		   || (array.ndim() == 3
			   && (array.shape(2) == 1 || array.shape(2) == 3 || array.shape(2) == 4));
}

py::ssize_t ChannelsOf(const py::array& array)
{
	return array.ndim() == 2 ? 1 : array.shape(2);
}

// The argument as a uint8 array of an image's shape (pixels: (height, width) or (height, width,
// 1, 3 or 4); otherwise palette indices, (height, width)), or a TypeError or ValueError that
// says what was wrong.
py::array CheckedImage(const py::handle& object, const char* what, bool pixels)
{
	const auto array = py::array::ensure(object);
	if (!array)
		throw py::type_error(std::string(what) + " must be a numpy array");
	if (!array.dtype().is(py::dtype::of<uint8_t>()))
		throw py::type_error(std::string(what) + " must have dtype uint8, not "
							 + py::str(array.dtype()).cast<std::string>());
	if (pixels ? !KnownChannels(array) : array.ndim() != 2)
		throw py::value_error(
			std::string(what) + " must have shape "
			+ (pixels ? "(height, width) or (height, width, 1, 3 or 4)" : "(height, width)")
			+ ", not " + ShapeText(array));
	if (array.shape(0) == 0 || array.shape(1) == 0)
		throw py::value_error(std::string(what) + " is empty: shape " + ShapeText(array));
	if (array.shape(0) > kLargestSide || array.shape(1) > kLargestSide)
		throw py::value_error(std::string(what)
							  + " is larger than the engine takes (2**24 pixels a "
								"side): shape "
							  + ShapeText(array));
	return array;
}

// An image the C interface reads: its rows may lie at any positive stride as long as each row's
// bytes are packed; otherwise a C-contiguous copy.
struct SourceImage {
	py::array array;  // keeps the bytes alive while the engine reads them
	const uint8_t* bytes;
	uint32_t width;
	uint32_t height;
	size_t stride;
};

SourceImage Readable(py::array array, py::ssize_t bytesPerPixel)
{
	const py::ssize_t width = array.shape(1);
	const bool packedRows = (array.ndim() == 2 || array.strides(2) == 1)
							&& (width == 1 || array.strides(1) == bytesPerPixel)
							&& (array.shape(0) == 1 || array.strides(0) >= width * bytesPerPixel);
	if (!packedRows)
		array = ContiguousBytes::ensure(array);
	if (!array)
		throw py::error_already_set();
	const auto stride = array.shape(0) == 1 ? width * bytesPerPixel : array.strides(0);
	return {array, static_cast<const uint8_t*>(array.data()), static_cast<uint32_t>(width),
		static_cast<uint32_t>(array.shape(0)), static_cast<size_t>(stride)};
}

// Pixels of 1 or 3 channels in a new (height, width, 4) array for the four-channel engine,
// the channels past theirs 0; four-channel pixels as Readable reads them.
SourceImage FourChannelSource(const py::array& array)
{
	const py::ssize_t channels = ChannelsOf(array);
	if (channels == 4)
		return Readable(array, 4);
	const py::ssize_t height = array.shape(0), width = array.shape(1);
	ContiguousBytes padded({height, width, py::ssize_t{4}});
	uint8_t* into = padded.mutable_data();
	const auto* from = static_cast<const char*>(array.data());
	const py::ssize_t rowStep = array.strides(0), columnStep = array.strides(1);
	const py::ssize_t channelStep = array.ndim() == 3 ? array.strides(2) : 0;
	{
		const py::gil_scoped_release released;
		for (py::ssize_t y = 0; y < height; y++)
			for (py::ssize_t x = 0; x < width; x++, into += 4) {
				const char* pixel = from + y * rowStep + x * columnStep;
				for (py::ssize_t c = 0; c < 4; c++)
					into[c] = c < channels ? static_cast<uint8_t>(pixel[c * channelStep]) : 0;
			}
	}
	return Readable(padded, 4);
}

// The engine's (height, width, 4) result as an image of the source's shape: the same channel
// count, and two axes for a two-axis source.
py::array WithChannelsOf(const py::array& source, py::array result)
{
	const py::ssize_t channels = ChannelsOf(source);
	if (channels == 4)
		return result;
	const py::ssize_t height = result.shape(0), width = result.shape(1);
	ContiguousBytes narrowed(source.ndim() == 2
								 ? std::vector<py::ssize_t>{height, width}
								 : std::vector<py::ssize_t>{height, width, channels});
	const auto* from = static_cast<const uint8_t*>(result.data());
	uint8_t* into = narrowed.mutable_data();
	{
		const py::gil_scoped_release released;
		for (py::ssize_t i = 0; i < height * width; i++, from += 4, into += channels)
			std::memcpy(into, from, static_cast<size_t>(channels));
	}
	return narrowed;
}

// A whole number from anything with __index__ (int, numpy's integers), never a bool; a value
// beyond long long is reported as past `highest`.
long long WholeNumber(const py::handle& value, const std::string& what, long long highest)
{
	if (py::isinstance<py::bool_>(value) || !PyIndex_Check(value.ptr()))
		throw py::type_error(what);
	const auto index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
	if (!index)
		throw py::error_already_set();
	int overflow = 0;
	const long long whole = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
	if (overflow != 0)
		return overflow > 0 ? highest + 1 : LLONG_MIN;
	return whole;
}

// The destination size from a (width, height) pair of positive whole numbers.
std::pair<uint32_t, uint32_t> CheckedSize(const py::handle& size)
{
	if (!py::isinstance<py::sequence>(size) || py::isinstance<py::str>(size) || py::len(size) != 2)
		throw py::type_error("size must be a (width, height) pair");
	const auto sequence = py::reinterpret_borrow<py::sequence>(size);
	uint32_t sides[2];
	for (size_t i = 0; i < 2; i++) {
		const long long value = WholeNumber(
			sequence[i], "size must be a (width, height) pair of whole numbers", kLargestSide);
		if (value < 1 || value > kLargestSide)
			throw py::value_error("size must be from 1 to 2**24 pixels a side, not "
								  + py::repr(size).cast<std::string>());
		sides[i] = static_cast<uint32_t>(value);
	}
	return {sides[0], sides[1]};
}

// A status other than TOLVEX_OK as the Python exception that fits it.
void Raise(tolvex_status status)
{
	if (status == TOLVEX_OK)
		return;
	const std::string message = tolvex_status_name(status);
	if (status == TOLVEX_ERROR_OUT_OF_MEMORY)
		throw std::bad_alloc();
	throw py::value_error(message);
}

// The palette as 256 entries of 4 bytes: from a uint8 array of shape (256, 3) or (256, 4).
struct Palette {
	uint8_t entries[256 * 4] = {};
	uint8_t transparent = 0;
};

Palette CheckedPalette(const py::handle& object, const py::handle& transparent)
{
	const auto array = py::array::ensure(object);
	if (!array || !array.dtype().is(py::dtype::of<uint8_t>()))
		throw py::type_error("palette must be a numpy array of dtype uint8");
	if (array.ndim() != 2 || array.shape(0) != 256 || (array.shape(1) != 3 && array.shape(1) != 4))
		throw py::value_error(
			"palette must have shape (256, 3) or (256, 4), not " + ShapeText(array));
	const long long index =
		WholeNumber(transparent, "transparent must be a palette index, a whole number", 255);
	if (index < 0 || index > 255)
		throw py::value_error("transparent must be from 0 to 255, not " + std::to_string(index));
	Palette palette;
	palette.transparent = static_cast<uint8_t>(index);
	const auto entries = array.unchecked<uint8_t, 2>();
	for (py::ssize_t i = 0; i < 256; i++)
		for (py::ssize_t k = 0; k < 3; k++)
			palette.entries[4 * i + k] = entries(i, k);
	return palette;
}

// What a zoom call asks for: a factor, or key presses from factor 1.
float CheckedFactor(const py::handle& factor, const py::handle& steps)
{
	if (factor.is_none() == steps.is_none())
		throw py::type_error("give a zoom factor or a number of steps, one of them");
	float zoomed = 0.0f;
	if (!steps.is_none()) {
		// Beyond a few thousand presses every factor has left the floats.
		const long long presses =
			WholeNumber(steps, "steps must be a whole number (+ zooms in, - out)", INT32_MAX);
		const auto clamped =
			static_cast<int32_t>(std::clamp<long long>(presses, INT32_MIN, INT32_MAX));
		if (tolvex_zoom_steps(1.0f, clamped, &zoomed) != TOLVEX_OK)
			throw py::value_error(
				py::repr(steps).cast<std::string>() + " steps give no finite zoom factor");
		return zoomed;
	}
	// Anything with __float__ (or __index__): float, int, numpy's numbers, Fraction, Decimal.
	if (py::isinstance<py::bool_>(factor) || py::isinstance<py::str>(factor)
		|| py::isinstance(factor, py::module_::import("numpy").attr("bool_")))
		throw py::type_error("factor must be a number");
	const double value = PyFloat_AsDouble(factor.ptr());
	if (value == -1.0 && PyErr_Occurred()) {
		PyErr_Clear();
		throw py::type_error("factor must be a number");
	}
	zoomed = static_cast<float>(value);
	if (!(zoomed > 0.0f) || zoomed == INFINITY)
		throw py::value_error("factor must be positive and finite as a 32-bit float, not "
							  + py::repr(factor).cast<std::string>());
	return zoomed;
}

// The options of a call whose edges keyword is "blank" (samples past the source are transparent
// black, the engine's defined result) or "extend" (they read the last column or row).
tolvex_options CheckedEdges(const py::handle& edges)
{
	if (!py::isinstance<py::str>(edges))
		throw py::type_error(
			"edges must be \"blank\" or \"extend\", not " + py::repr(edges).cast<std::string>());
	const auto name = edges.cast<std::string>();
	tolvex_options options = TOLVEX_OPTIONS_INIT;
	if (name == "extend")
		options.edges = TOLVEX_EDGES_EXTEND;
	else if (name != "blank")
		throw py::value_error(
			"edges must be \"blank\" or \"extend\", not " + py::repr(edges).cast<std::string>());
	return options;
}

// A new C-contiguous (height, width, 4) image that `scale` fills with the GIL released; scale
// gets the destination, its size and its row stride and returns the C interface's status.
template <class Scale>
py::array ScaledImage(std::pair<uint32_t, uint32_t> size, Scale scale)
{
	const auto [width, height] = size;
	ContiguousBytes result({py::ssize_t{height}, py::ssize_t{width}, py::ssize_t{4}});
	uint8_t* destination = result.mutable_data();
	tolvex_status status;
	{
		const py::gil_scoped_release released;
		status = scale(destination, width, height, size_t{width} * 4);
	}
	Raise(status);
	return result;
}

py::array Resize(const py::object& image, const py::object& size, const py::object& edges)
{
	const py::array pixels = CheckedImage(image, "image", true);
	const auto destinationSize = CheckedSize(size);
	const tolvex_options options = CheckedEdges(edges);
	const SourceImage source = FourChannelSource(pixels);
	return WithChannelsOf(
		pixels, ScaledImage(destinationSize,
					[&](uint8_t* destination, uint32_t width, uint32_t height, size_t stride) {
						return tolvex_resize_with(source.bytes, source.width, source.height,
							source.stride, destination, width, height, stride, &options);
					}));
}

py::array ResizePalette(const py::object& indices, const py::object& palette,
	const py::object& transparent, const py::object& size, const py::object& edges)
{
	const SourceImage source = Readable(CheckedImage(indices, "indices", false), 1);
	const Palette colors = CheckedPalette(palette, transparent);
	const tolvex_options options = CheckedEdges(edges);
	return ScaledImage(CheckedSize(size), [&](uint8_t* destination, uint32_t width, uint32_t height,
											  size_t stride) {
		return tolvex_resize_palette_with(source.bytes, source.width, source.height, source.stride,
			colors.entries, colors.transparent, destination, width, height, stride, &options);
	});
}

std::pair<uint32_t, uint32_t> ZoomedSize(const SourceImage& source, float factor)
{
	uint32_t width = 0, height = 0;
	Raise(tolvex_zoom_size(source.width, source.height, factor, &width, &height));
	return {width, height};
}

py::array Zoom(const py::object& image, const py::object& factor, const py::object& steps,
	const py::object& edges)
{
	const py::array pixels = CheckedImage(image, "image", true);
	const float zoom = CheckedFactor(factor, steps);
	const tolvex_options options = CheckedEdges(edges);
	const SourceImage source = FourChannelSource(pixels);
	return WithChannelsOf(
		pixels, ScaledImage(ZoomedSize(source, zoom),
					[&](uint8_t* destination, uint32_t width, uint32_t height, size_t stride) {
						return tolvex_zoom_with(source.bytes, source.width, source.height,
							source.stride, zoom, destination, width, height, stride, &options);
					}));
}

py::array ZoomPalette(const py::object& indices, const py::object& palette,
	const py::object& transparent, const py::object& factor, const py::object& steps,
	const py::object& edges)
{
	const SourceImage source = Readable(CheckedImage(indices, "indices", false), 1);
	const Palette colors = CheckedPalette(palette, transparent);
	const float zoom = CheckedFactor(factor, steps);
	const tolvex_options options = CheckedEdges(edges);
	return ScaledImage(ZoomedSize(source, zoom), [&](uint8_t* destination, uint32_t width,
													 uint32_t height, size_t stride) {
		return tolvex_zoom_palette_with(source.bytes, source.width, source.height, source.stride,
			colors.entries, colors.transparent, zoom, destination, width, height, stride, &options);
	});
}

}  // namespace

PYBIND11_MODULE(_tolvex, m)
{
	m.doc() = "Exact area-average reduction and bilinear enlargement of uint8 images, the same "
			  "bytes on every machine.";
	m.attr("__version__") = TOLVEX_VERSION;
#ifdef TOLVEX_FILE_CALLS
	AddFileCalls(m);
#endif
	m.def("resize", &Resize, py::arg("image"), py::arg("size"), py::kw_only(),
		py::arg("edges") = "blank",
		"resize(image, (width, height), *, edges=\"blank\") -> new image\n\n"
		"Scales a uint8 array of shape (height, width), (height, width, 1), (height, width, 3) "
		"or (height, width, 4), of any strides (Fortran order too), to the given size: "
		"bilinear enlargement when the result is wider or taller, area-average reduction "
		"otherwise. Every channel is scaled by itself, so RGB, BGR, RGBA or grey all work. "
		"Returns a new C-contiguous array of the same number of axes and channels. The sides "
		"are whole numbers (int, numpy integers: anything with __index__) from 1 to 2**24. "
		"The bytes are the same on every machine, and for 1 and 3 channels they are the "
		"4-channel call's on the image padded with a fourth channel.\n\n"
		"Refused: a dtype other than uint8 (TypeError), another shape or an empty image "
		"(ValueError), a size that is not a pair of whole numbers (TypeError) or out of range "
		"(ValueError).\n\n"
		"edges says what a sample past the image's last column or row reads: \"blank\", "
		"transparent black (the engine's defined result, what the viewer shows: enlargements "
		"shade toward it along the right and bottom edges), or \"extend\", the nearest pixel "
		"of the last column or row, so that an opaque image stays opaque.");
	m.def("zoom", &Zoom, py::arg("image"), py::arg("factor") = py::none(),
		py::arg("steps") = py::none(), py::kw_only(), py::arg("edges") = "blank",
		"zoom(image, factor=None, steps=None, *, edges=\"blank\") -> new image\n\n"
		"The viewer's zoom of a uint8 image of the shapes resize() takes: by factor (anything "
		"with __float__, rounded to a 32-bit float), or by steps key presses from factor 1 "
		"(a whole number, anything with __index__; each press multiplies by 1.1 for + and 0.9 "
		"for -). The result's size is (width - 1) x factor + 1 by (height - 1) x factor + 1, "
		"rounded up. edges as resize() takes it. Refused: both or neither of factor and "
		"steps, a factor that is not a number (TypeError) or not positive and finite, a zoom "
		"past the engine's limits (ValueError).");
	m.def("resize_palette", &ResizePalette, py::arg("indices"), py::arg("palette"),
		py::arg("transparent"), py::arg("size"), py::kw_only(), py::arg("edges") = "blank",
		"resize_palette(indices, palette, transparent, (width, height), *, edges=\"blank\") "
		"-> new image\n\n"
		"resize() for a (height, width) uint8 array of palette indices. palette is a (256, 3) or "
		"(256, 4) uint8 array whose first three columns become channels 0 to 2; channel 3 is 0 "
		"for the transparent index and 255 for every other. With edges=\"extend\" a sample "
		"past the image reads the nearest index's colour and alpha.");
	m.def("zoom_palette", &ZoomPalette, py::arg("indices"), py::arg("palette"),
		py::arg("transparent"), py::arg("factor") = py::none(), py::arg("steps") = py::none(),
		py::kw_only(), py::arg("edges") = "blank",
		"zoom_palette(indices, palette, transparent, factor=None, steps=None, *, "
		"edges=\"blank\") -> new image\n\n"
		"zoom() for palette indices, with the palette as resize_palette() takes it.");
	m.def(
		"set_threads", [](int count) { tolvex_set_threads(count); }, py::arg("count"),
		"Sets the most threads one call may use; 0 means one per core.");
	m.def(
		"threads", []() { return tolvex_threads(); }, "The most threads one call will use now.");
	m.def(
		"set_reference_engine", [](bool forced) { tolvex_set_reference_engine(forced ? 1 : 0); },
		py::arg("forced"),
		"Forces the plain reference engine (True) or allows the vector engine (False); the bytes "
		"are the same.");
	m.def(
		"reference_engine", []() { return tolvex_reference_engine() != 0; },
		"Whether the reference engine is forced.");
}
