#pragma once

// CPU time of other processes, read from /proc, for benchmarks that compare the program with a bare tool
// over the same window of time.

#include <sys/types.h>

#include <vector>

namespace velkar::test {

/// User plus system time of `pid` so far, with that of its children it has reaped; 0 when it is gone.
double process_cpu_seconds(pid_t pid);

/// `process_cpu_seconds` summed over `root` and every process below it (its children, theirs, ...).
double tree_cpu_seconds(pid_t root);

/// Every process below `root`, found through the parent ids of /proc.
std::vector<pid_t> descendants(pid_t root);

/// The process ids whose command name (/proc/<pid>/comm) is `name`.
std::vector<pid_t> processes_named(char const* name);

}
