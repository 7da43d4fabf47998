/* The scaling engine for C and for any language that calls C: caller-owned pixel buffers in,
 * caller-owned pixel buffers out, a status code back.
 *
 * Pixels are 32 bits, four bytes that the engine treats as four independent channels in memory
 * order (it writes them in the order it reads them, whatever they stand for). A palette source
 * holds one byte per pixel, an index into a caller-given 256-entry palette.
 *
 * Each buffer is described by its first byte, its width and height in pixels and its row
 * stride: the bytes from the start of one row to the start of the next, at least the packed
 * row (width x 4, or width for palette indices). The engine reads and writes the caller's
 * buffers in place at any stride, and never touches the bytes between rows.
 *
 * The results are byte for byte those of ResizeBitmap (tolvex_resizer.h) on bitmaps of the same
 * sizes with bounds from (0, 0), on every processor, instruction set and thread count (with
 * TOLVEX_EDGES_EXTEND, those of ResizeBitmap under a ScaleControl that extends the edges). Every
 * call checks all its arguments first: on any status but TOLVEX_OK nothing has been read from
 * the source or written to the destination. A buffer's bytes run from its first to the last
 * byte of its last row; the destination's may share none with the source's or the palette's.
 *
 * Threads: calls may run at once from several threads, each writing its own destination (a
 * source may be shared, as long as no call writes it); each call spreads its rows over the
 * cores itself (tolvex_set_threads sets how many, process-wide, best before the first call).
 */
#ifndef TOLVEX_H
#define TOLVEX_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum tolvex_status {
	TOLVEX_OK = 0,
	TOLVEX_ERROR_NULL_POINTER = 1,     /* a buffer or result pointer is null */
	TOLVEX_ERROR_BAD_SIZE = 2,         /* a width or height is 0 */
	TOLVEX_ERROR_STRIDE_TOO_SMALL = 3, /* a row stride is below the packed row */
	TOLVEX_ERROR_OVERLAP = 4,          /* the source or palette meets the destination */
	TOLVEX_ERROR_TOO_LARGE = 5,        /* a size, ratio or buffer beyond the engine's limits */
	TOLVEX_ERROR_BAD_FACTOR = 6,       /* a zoom factor that is not positive and finite */
	TOLVEX_ERROR_SIZE_MISMATCH = 7,    /* a destination size other than the zoom gives */
	TOLVEX_ERROR_OUT_OF_MEMORY = 8,    /* the engine's working memory could not be had: the
										* destination may be partly written */
	TOLVEX_ERROR_BAD_OPTION = 9,       /* an options block of unknown size or with unknown values */
	TOLVEX_CANCELLED = 10              /* stopped by its cancel flag: the rows before the band of
										* rows in progress are written, none after it */
} tolvex_status;

/* A flag that stops calls between bands of destination rows, for a program that must be able to
 * interrupt a long call (Ctrl-C, a closed window). Set it from any thread, or from a signal
 * handler: tolvex_cancel_request only stores to a lock-free atomic. A call whose options name it
 * reads it before each band; once it is set, the call finishes the bands in progress and
 * returns TOLVEX_CANCELLED. The flag stays set until it is cleared. */
typedef struct tolvex_cancel tolvex_cancel;
tolvex_cancel* tolvex_cancel_create(void); /* null when memory ran out */
void tolvex_cancel_request(tolvex_cancel* cancel);
void tolvex_cancel_clear(tolvex_cancel* cancel);
int tolvex_cancel_requested(const tolvex_cancel* cancel);
void tolvex_cancel_destroy(tolvex_cancel* cancel);

/* What a sample past the source's last column or row reads. */
typedef enum tolvex_edges {
	/* Four zero bytes, which keep their weight: the engine's defined result and what the viewer
	 * shows; enlarged images shade toward transparent black along their right and bottom edges,
	 * and reductions whose last footprints reach past the source darken there. */
	TOLVEX_EDGES_BLANK = 0,
	/* The nearest pixel of the last column or row (the last pixel past both), with the same
	 * positions, weights, order and rounding: an opaque image stays opaque. */
	TOLVEX_EDGES_EXTEND = 1
} tolvex_edges;

/* How a call of the *_with functions scales. Start from TOLVEX_OPTIONS_INIT, which sets size to
 * the size of the block this header declares and every setting to its default, then change
 * what you need: the library reads the block by its size, so a program built against this
 * header keeps working with later libraries whose block has grown at its end. A null options
 * pointer means every default; the plain calls (tolvex_resize and the rest) are the *_with
 * calls with every default. */
/* Every field is 32 bits, or a pointer at an offset that is a multiple of 8, so that the block
 * has no padding on 32- and 64-bit systems and a later one only adds fields. */
typedef struct tolvex_options {
	uint32_t size;  /* sizeof(tolvex_options) */
	uint32_t edges; /* a tolvex_edges value; TOLVEX_EDGES_BLANK by default */
	/* A flag from tolvex_cancel_create, or null (the default): never cancelled. */
	tolvex_cancel* cancel;
} tolvex_options;

/* The block's first version with every field given, so that `tolvex_options o =
 * TOLVEX_OPTIONS_INIT;` draws no warning in C or C++ (a brace list that stops after size, such as
 * {sizeof o}, leaves the rest zero too but draws -Wmissing-field-initializers under -Wextra). */
/* clang-format off */
#define TOLVEX_OPTIONS_INIT {sizeof(tolvex_options), TOLVEX_EDGES_BLANK, NULL}
/* clang-format on */

/* A short English phrase that names the status, such as "row stride too small"; never null
 * (unknown values give "unknown status"). */
const char* tolvex_status_name(tolvex_status status);

/* Scales a 32-bit source of source_width x source_height pixels to destination_width x
 * destination_height: bilinear enlargement when the destination is wider or taller, area-average
 * reduction otherwise (the same size included). Each side may be from 1 to 2^24 pixels, and
 * the ratio of the two sizes must keep the engine's positions within 2^24 too. */
tolvex_status tolvex_resize(const uint8_t* source, uint32_t source_width, uint32_t source_height,
	size_t source_stride, uint8_t* destination, uint32_t destination_width,
	uint32_t destination_height, size_t destination_stride);

/* The same from palette indices. palette holds 256 entries of 4 bytes: entry i's first three
 * bytes become channels 0 to 2 of each pixel of index i, and channel 3 becomes 0 for the
 * transparent index and 255 for every other (the entries' fourth bytes are not read). */
tolvex_status tolvex_resize_palette(const uint8_t* indices, uint32_t source_width,
	uint32_t source_height, size_t source_stride, const uint8_t* palette, uint8_t transparent,
	uint8_t* destination, uint32_t destination_width, uint32_t destination_height,
	size_t destination_stride);

/* The viewer's zoom: the factor after steps presses from factor, each press multiplying it by
 * 1.1 (steps > 0) or by 0.9 (steps < 0) and rounding once to a float; start from 1.0f for the
 * factor that steps presses give. TOLVEX_ERROR_BAD_FACTOR when factor, or the factor reached,
 * is not positive and finite. */
tolvex_status tolvex_zoom_steps(float factor, int32_t steps, float* zoomed_factor);

/* The size of the viewer's copy of a width x height image at factor: its bounds run from
 * (0, 0) to (width - 1) x factor and (height - 1) x factor, each rounded once to a float, so its
 * extents (right + 1, bottom + 1) may be fractional; the size is those extents rounded up. */
tolvex_status tolvex_zoom_size(
	uint32_t width, uint32_t height, float factor, uint32_t* zoomed_width, uint32_t* zoomed_height);

/* The viewer's copy at factor: destination_width x destination_height must be what
 * tolvex_zoom_size gives. The engine scales to the copy's fractional extents, so these bytes
 * can differ from tolvex_resize's to the same whole size. */
tolvex_status tolvex_zoom(const uint8_t* source, uint32_t source_width, uint32_t source_height,
	size_t source_stride, float factor, uint8_t* destination, uint32_t destination_width,
	uint32_t destination_height, size_t destination_stride);
tolvex_status tolvex_zoom_palette(const uint8_t* indices, uint32_t source_width,
	uint32_t source_height, size_t source_stride, const uint8_t* palette, uint8_t transparent,
	float factor, uint8_t* destination, uint32_t destination_width, uint32_t destination_height,
	size_t destination_stride);

/* The four scaling calls above with options (null for the defaults); TOLVEX_ERROR_BAD_OPTION
 * when the block is smaller than its first version, holds an unknown edges value, or is larger
 * than this library's and has a byte other than 0 past what it knows. */
tolvex_status tolvex_resize_with(const uint8_t* source, uint32_t source_width,
	uint32_t source_height, size_t source_stride, uint8_t* destination, uint32_t destination_width,
	uint32_t destination_height, size_t destination_stride, const tolvex_options* options);
tolvex_status tolvex_resize_palette_with(const uint8_t* indices, uint32_t source_width,
	uint32_t source_height, size_t source_stride, const uint8_t* palette, uint8_t transparent,
	uint8_t* destination, uint32_t destination_width, uint32_t destination_height,
	size_t destination_stride, const tolvex_options* options);
tolvex_status tolvex_zoom_with(const uint8_t* source, uint32_t source_width, uint32_t source_height,
	size_t source_stride, float factor, uint8_t* destination, uint32_t destination_width,
	uint32_t destination_height, size_t destination_stride, const tolvex_options* options);
tolvex_status tolvex_zoom_palette_with(const uint8_t* indices, uint32_t source_width,
	uint32_t source_height, size_t source_stride, const uint8_t* palette, uint8_t transparent,
	float factor, uint8_t* destination, uint32_t destination_width, uint32_t destination_height,
	size_t destination_stride, const tolvex_options* options);

/* The most threads one call may use; 0 (or less) means one per core. Until it is set the
 * environment variable TOLVEX_THREADS decides. The same setting as SetScalingThreads. */
void tolvex_set_threads(int32_t count);
int32_t tolvex_threads(void);

/* Non-zero forces the plain reference engine (on the calling thread), 0 allows the vector
 * engine; until it is set TOLVEX_REFERENCE=1 forces the reference. Neither setting changes a
 * byte of any result. The same setting as SetReferenceEngine. */
void tolvex_set_reference_engine(int forced);
int tolvex_reference_engine(void);

#ifdef __cplusplus
}
#endif

#endif
