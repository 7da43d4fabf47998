// The options of tolvex-resize, parsed once into the values the program runs with. Each option
// is added in command_options.cpp to the group it belongs to (sizes, encodings, batch, inputs).
#ifndef TOLVEX_COMMAND_OPTIONS_H
#define TOLVEX_COMMAND_OPTIONS_H

#include "resize_file.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class Verbosity {
	Quiet,    // errors only
	Normal,   // errors, the progress of a batch and its closing line
	Verbose,  // and each input with its output and their sizes
};

struct CommandOptions {
	ResizeSettings settings;
	// The positional arguments: INPUT OUTPUT, or with an output folder the inputs.
	std::vector<std::string> files;
	std::string outputDir;
	std::string format;  // the extension every batch output gets, without its dot; may be empty
	unsigned jobs = 1;   // files handled at once in a batch
	std::optional<uint64_t> maxPixels;
	// Walk the subfolders of folder inputs too.
	bool recursive = false;
	// The batch outputs' names without extension, {name} and {ext} standing for the input's;
	// empty for the input's own name.
	std::string nameTemplate;
	Verbosity verbosity = Verbosity::Normal;
	// How often a batch whose standard error is not a terminal prints a line of progress.
	double progressSeconds = 10;
};

// Parses the command line (and the environment variables it stands in for). Returns the exit
// status when the program is done already: 0 after --help, the usage error's status after a
// message on standard error; nothing when `options` holds what to run.
std::optional<int> ParseCommandLine(int argc, char** argv, CommandOptions& options);

inline constexpr int kFileFailed = 1;
inline constexpr int kUsageError = 2;
inline constexpr const char* kProgram = "tolvex-resize";

// One line on standard error, after the program's name.
void Complain(const std::string& line);
// The same, with a pointer to --help below it; returns kUsageError.
int UsageError(const std::string& line);

#endif
