// tolvex-resize: scales image files with the engine, one file or a batch in parallel.
#include "resize_command.h"

int main(int argc, char** argv)
{
	return RunResizeCommand(argc, argv);
}
