// The words the command and the Python file function both take for an edge setting and a JPEG
// subsampling, parsed in one place so that both accept and refuse the same texts.
#ifndef TOLVEX_OPTION_VALUES_H
#define TOLVEX_OPTION_VALUES_H

#include "image_encoder.h"

#include <scale_image.h>

#include <optional>
#include <string>
#include <string_view>

// "blank" or "extend", or nothing with a one-line reason in `error`.
std::optional<tolvex::Edges> ParseEdges(std::string_view text, std::string& error);

// "444", "422" or "420", or nothing with a one-line reason in `error`.
std::optional<ChromaSubsampling> ParseSubsampling(std::string_view text, std::string& error);

#endif
