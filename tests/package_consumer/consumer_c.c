/* A C program outside the project that scales a tiny image with the installed C interface, its
 * options block set up as the header says. It compiles without a warning as C and as C++. */
#include <tolvex/tolvex.h>

#include <stdio.h>
#include <string.h>

int main(void)
{
	/* Opaque red then opaque blue, two pixels of a row padded to 12 bytes. */
	const uint8_t source[12] = {0, 0, 255, 255, 255, 0, 0, 255, 9, 9, 9, 9};
	uint8_t wide[16], extended[16];
	uint32_t width = 0, height = 0;
	float factor = 0.0f;
	tolvex_options options = TOLVEX_OPTIONS_INIT;
	options.edges = TOLVEX_EDGES_EXTEND;
	tolvex_status status = tolvex_resize(source, 2, 1, 12, wide, 4, 1, 16);
	if (status == TOLVEX_OK)
		status = tolvex_resize_with(source, 2, 1, 12, extended, 4, 1, 16, &options);
	if (status == TOLVEX_OK)
		status = tolvex_zoom_steps(1.0f, 3, &factor);
	if (status == TOLVEX_OK)
		status = tolvex_zoom_size(2, 1, factor, &width, &height);
	/* The blank edge fades the last pixel toward transparent; the extended one keeps it opaque. */
	const int right = status == TOLVEX_OK && memcmp(wide, source, 4) == 0 && wide[15] < 255
					  && extended[15] == 255 && width == 3 && height == 1;
	printf("C: first enlarged pixel %u %u %u %u, last alpha %u blank and %u extended, three steps "
		   "give %u x %u: %s\n",
		wide[0], wide[1], wide[2], wide[3], wide[15], extended[15], width, height,
		right ? "as expected" : tolvex_status_name(status));
	return right ? 0 : 1;
}
