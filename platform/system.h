#pragma once
// Process-level services: the number of processors this process may run on,
// the signals an engine under a user interface must ignore, and the fast exit
// used at the end of input.

// Processors in this process's affinity mask (so taskset and cpusets count),
// else the hardware's count; never less than 1.
int processorCount();

// Ignores SIGINT (interfaces send it to the whole process group) and SIGPIPE
// (a closed interface pipe ends the engine through end of input, not a signal).
void ignoreSignals();

// Flushes all stdio streams and ends the process at once with the status,
// without running destructors of objects other threads may still be using.
[[noreturn]] void quickExit(int status);
