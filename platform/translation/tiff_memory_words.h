// libtiff's words for an allocation that failed, told apart from those for damaged data: its
// own size cap words a refusal otherwise, and is met before any allocation is tried.
#ifndef TOLVEX_TIFF_MEMORY_WORDS_H
#define TOLVEX_TIFF_MEMORY_WORDS_H

#include <string_view>

inline bool TiffOutOfMemory(std::string_view message)
{
	for (const std::string_view start :
		{"No space for", "Out of memory", "Failed to allocate", "Cannot allocate"})
		if (message.starts_with(start))
			return true;
	return false;
}

#endif
