// Writes seeded cases and what the C interface makes of them to a file, for the Python module's
// tests to compare against: capi_cases_dump FILE COUNT.
// Each record, in this machine's byte order: u32 kind (0 resize, 1 zoom), u32 palette (0 or 1),
// u32 source width, height, u32 destination width, height, f32 zoom factor, u32 transparent
// index, then the palette's 1024 bytes (palette records only), the packed source, the packed
// result and the packed result with extended edges.
#include "random_cases.h"
#include "whole_size_cases.h"

#include <tolvex.h>

#include <ScreenPalette.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using whole_size_cases::Height;
using whole_size_cases::Width;

struct Record {
	uint32_t kind, palette, sourceWidth, sourceHeight, width, height;
	float factor;
	uint32_t transparent;
};

bool Write(std::FILE* file, const void* bytes, size_t length)
{
	return std::fwrite(bytes, 1, length, file) == length;
}

}  // namespace

int main(int argc, char** argv)
{
	if (argc != 3) {
		std::fprintf(stderr, "usage: %s FILE COUNT\n", argv[0]);
		return 2;
	}
	std::FILE* file = std::fopen(argv[1], "wb");
	if (file == nullptr) {
		std::perror(argv[1]);
		return 1;
	}
	const auto count = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
	bool written = true;
	for (uint32_t i = 0; i < count && written; i++) {
		const random_cases::ScalingCase c =
			whole_size_cases::WholeSized(random_cases::MakeCase(0x9e3779b9ull, i));
		random_cases::UseCasePalette(c);
		const random_cases::CaseBitmaps bitmaps = random_cases::MakeBitmaps(c);
		const auto* source = static_cast<const uint8_t*>(bitmaps.source->Bits());
		const bool palette = c.sourceSpace == B_CMAP8;
		const auto entries = whole_size_cases::ScreenPaletteEntries();
		Record r{i % 2, palette ? 1u : 0u, Width(c.source), Height(c.source), Width(c.destination),
			Height(c.destination), 1.0f, c.transparentIndex};
		if (r.kind == 1) {
			tolvex_zoom_steps(1.0f, whole_size_cases::ZoomSteps(i), &r.factor);
			tolvex_zoom_size(r.sourceWidth, r.sourceHeight, r.factor, &r.width, &r.height);
		}
		const size_t sourceRow = r.sourceWidth * (palette ? 1u : 4u);
		const size_t row = size_t{r.width} * 4;
		// The plain calls, then the same with extended edges.
		const auto scale = [&](const tolvex_options* options, std::vector<uint8_t>& result) {
			result.resize(size_t{r.width} * r.height * 4);
			if (r.kind == 0 && palette)
				return tolvex_resize_palette_with(source, r.sourceWidth, r.sourceHeight, sourceRow,
					entries.data(), c.transparentIndex, result.data(), r.width, r.height, row,
					options);
			if (r.kind == 0)
				return tolvex_resize_with(source, r.sourceWidth, r.sourceHeight, sourceRow,
					result.data(), r.width, r.height, row, options);
			if (palette)
				return tolvex_zoom_palette_with(source, r.sourceWidth, r.sourceHeight, sourceRow,
					entries.data(), c.transparentIndex, r.factor, result.data(), r.width, r.height,
					row, options);
			return tolvex_zoom_with(source, r.sourceWidth, r.sourceHeight, sourceRow, r.factor,
				result.data(), r.width, r.height, row, options);
		};
		tolvex_options extend = TOLVEX_OPTIONS_INIT;
		extend.edges = TOLVEX_EDGES_EXTEND;
		std::vector<uint8_t> result, extended;
		tolvex_status status = scale(nullptr, result);
		if (status == TOLVEX_OK)
			status = scale(&extend, extended);
		if (status != TOLVEX_OK) {
			std::fprintf(stderr, "case %u: %s\n", i, tolvex_status_name(status));
			return 1;
		}
		written = Write(file, &r, sizeof r)
				  && (!palette || Write(file, entries.data(), entries.size()))
				  && Write(file, source, sourceRow * r.sourceHeight)
				  && Write(file, result.data(), result.size())
				  && Write(file, extended.data(), extended.size());
	}
	screen_palette::Reset();
	if (std::fclose(file) != 0 || !written) {
		std::perror(argv[1]);
		return 1;
	}
	return 0;
}
