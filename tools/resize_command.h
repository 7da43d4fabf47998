// The whole of tolvex-resize: the command line read, its files planned and run.
#pragma once

// The program's exit status for these arguments.
int RunResizeCommand(int argc, char** argv);
