/* The C interface from a C program: the header compiles as C, and a small enlargement (with
 * blank and with extended edges), a reduction and one error come out as they should. */
#include <tolvex.h>

#include <stdio.h>
#include <string.h>

int main(void)
{
	/* Two pixels, four channels each; corner-aligned enlargement keeps the first pixel. */
	const uint8_t source[8] = {0, 0, 255, 255, 255, 0, 0, 255};
	uint8_t wide[16];
	uint8_t narrow[4];
	tolvex_status status = tolvex_resize(source, 2, 1, 8, wide, 4, 1, 16);
	if (status != TOLVEX_OK || memcmp(wide, source, 4) != 0) {
		fprintf(stderr, "enlargement: %s\n", tolvex_status_name(status));
		return 1;
	}
	/* The last pixel samples 1.5: half the last pixel with blank edges, all of it extended. */
	tolvex_options options = TOLVEX_OPTIONS_INIT;
	options.edges = TOLVEX_EDGES_EXTEND;
	status = tolvex_resize_with(source, 2, 1, 8, wide, 4, 1, 16, &options);
	if (status != TOLVEX_OK || memcmp(wide + 12, source + 4, 4) != 0) {
		fprintf(stderr, "enlargement with extended edges: %s\n", tolvex_status_name(status));
		return 1;
	}
	status = tolvex_resize(source, 2, 1, 8, narrow, 1, 1, 4);
	if (status != TOLVEX_OK || narrow[0] != 128 || narrow[2] != 128 || narrow[3] != 255) {
		fprintf(stderr, "reduction: %s\n", tolvex_status_name(status));
		return 1;
	}
	status = tolvex_resize(source, 2, 1, 7, narrow, 1, 1, 4);
	if (status != TOLVEX_ERROR_STRIDE_TOO_SMALL) {
		fprintf(stderr, "short stride: %s\n", tolvex_status_name(status));
		return 1;
	}
	printf("enlarged %u %u %u %u, reduced %u %u %u %u, short stride: %s\n", wide[0], wide[1],
		wide[2], wide[3], narrow[0], narrow[1], narrow[2], narrow[3], tolvex_status_name(status));
	return 0;
}
