// The Python module tolvex: the C interface on numpy arrays. Arrays whose pixels lie packed
// within each row reach the engine as they are, whatever their row stride; any other layout is
// copied once into a C-contiguous array first. Results are new C-contiguous arrays.
#include <tolvex.h>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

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

// The argument as a uint8 array of the expected shape, or a TypeError or ValueError that says
// what was wrong. trailing is the size of the last axis (4 for pixels), or 0 for none.
py::array CheckedImage(const py::handle& object, const char* what, int ndim, py::ssize_t trailing)
{
	const auto array = py::array::ensure(object);
	if (!array)
		throw py::type_error(std::string(what) + " must be a numpy array");
	if (!array.dtype().is(py::dtype::of<uint8_t>()))
		throw py::type_error(std::string(what) + " must have dtype uint8, not "
							 + py::str(array.dtype()).cast<std::string>());
	const std::string expected = trailing > 0 ? "(height, width, " + std::to_string(trailing) + ")"
											  : std::string("(height, width)");
	if (array.ndim() != ndim || (trailing > 0 && array.shape(2) != trailing))
		throw py::value_error(
			std::string(what) + " must have shape " + expected + ", not " + ShapeText(array));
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

// The destination size from a (width, height) pair of positive whole numbers.
std::pair<uint32_t, uint32_t> CheckedSize(const py::handle& size)
{
	if (!py::isinstance<py::sequence>(size) || py::isinstance<py::str>(size) || py::len(size) != 2)
		throw py::type_error("size must be a (width, height) pair");
	const auto sequence = py::reinterpret_borrow<py::sequence>(size);
	py::ssize_t sides[2];
	for (size_t i = 0; i < 2; i++) {
		const py::object side = sequence[i];
		if (!py::isinstance<py::int_>(side) || py::isinstance<py::bool_>(side))
			throw py::type_error("size must be a (width, height) pair of whole numbers");
		const long long value = side.cast<long long>();
		if (value < 1 || value > kLargestSide)
			throw py::value_error("size must be from 1 to 2**24 pixels a side, not "
								  + py::repr(size).cast<std::string>());
		sides[i] = static_cast<py::ssize_t>(value);
	}
	return {static_cast<uint32_t>(sides[0]), static_cast<uint32_t>(sides[1])};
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
	if (!py::isinstance<py::int_>(transparent) || py::isinstance<py::bool_>(transparent))
		throw py::type_error("transparent must be a palette index, a whole number");
	const long long index = transparent.cast<long long>();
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
		if (!py::isinstance<py::int_>(steps) || py::isinstance<py::bool_>(steps))
			throw py::type_error("steps must be a whole number (+ zooms in, - out)");
		// Beyond a few thousand presses every factor has left the floats.
		const long long presses = steps.cast<long long>();
		const auto clamped = static_cast<int32_t>(presses > INT32_MAX   ? INT32_MAX
												  : presses < INT32_MIN ? INT32_MIN
																		: presses);
		if (tolvex_zoom_steps(1.0f, clamped, &zoomed) != TOLVEX_OK)
			throw py::value_error(std::to_string(presses) + " steps give no finite zoom factor");
		return zoomed;
	}
	const bool number = py::isinstance<py::float_>(factor) || py::isinstance<py::int_>(factor)
						|| py::isinstance(factor, py::module_::import("numpy").attr("floating"));
	if (!number || py::isinstance<py::bool_>(factor))
		throw py::type_error("factor must be a number");
	zoomed = static_cast<float>(factor.cast<double>());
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
	const SourceImage source = Readable(CheckedImage(image, "image", 3, 4), 4);
	const tolvex_options options = CheckedEdges(edges);
	return ScaledImage(CheckedSize(size),
		[&](uint8_t* destination, uint32_t width, uint32_t height, size_t stride) {
			return tolvex_resize_with(source.bytes, source.width, source.height, source.stride,
				destination, width, height, stride, &options);
		});
}

py::array ResizePalette(const py::object& indices, const py::object& palette,
	const py::object& transparent, const py::object& size, const py::object& edges)
{
	const SourceImage source = Readable(CheckedImage(indices, "indices", 2, 0), 1);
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
	const SourceImage source = Readable(CheckedImage(image, "image", 3, 4), 4);
	const float zoom = CheckedFactor(factor, steps);
	const tolvex_options options = CheckedEdges(edges);
	return ScaledImage(ZoomedSize(source, zoom),
		[&](uint8_t* destination, uint32_t width, uint32_t height, size_t stride) {
			return tolvex_zoom_with(source.bytes, source.width, source.height, source.stride, zoom,
				destination, width, height, stride, &options);
		});
}

py::array ZoomPalette(const py::object& indices, const py::object& palette,
	const py::object& transparent, const py::object& factor, const py::object& steps,
	const py::object& edges)
{
	const SourceImage source = Readable(CheckedImage(indices, "indices", 2, 0), 1);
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

PYBIND11_MODULE(tolvex, m)
{
	m.doc() = "Exact area-average reduction and bilinear enlargement of uint8 images, the same "
			  "bytes on every machine.";
	m.attr("__version__") = TOLVEX_VERSION;
	m.def("resize", &Resize, py::arg("image"), py::arg("size"), py::kw_only(),
		py::arg("edges") = "blank",
		"resize(image, (width, height), *, edges=\"blank\") -> new image\n\n"
		"Scales a uint8 array of shape (height, width, 4), four independent channels, to the "
		"given size: bilinear enlargement when the result is wider or taller, area-average "
		"reduction otherwise. Returns a new C-contiguous array of shape (height, width, 4).\n\n"
		"edges says what a sample past the image's last column or row reads: \"blank\", "
		"transparent black (the engine's defined result, what the viewer shows: enlargements "
		"shade toward it along the right and bottom edges), or \"extend\", the nearest pixel "
		"of the last column or row, so that an opaque image stays opaque.");
	m.def("zoom", &Zoom, py::arg("image"), py::arg("factor") = py::none(),
		py::arg("steps") = py::none(), py::kw_only(), py::arg("edges") = "blank",
		"zoom(image, factor=None, steps=None, *, edges=\"blank\") -> new image\n\n"
		"The viewer's zoom of a (height, width, 4) uint8 array: by factor (rounded to a 32-bit "
		"float), or by steps key presses from factor 1 (each multiplies by 1.1 for + and 0.9 "
		"for -). The result's size is (width - 1) x factor + 1 by (height - 1) x factor + 1, "
		"rounded up. edges as resize() takes it.");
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
