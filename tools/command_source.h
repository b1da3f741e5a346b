// Runs a command under observation and reports each seccomp filter it
// installs, in any of its threads and child processes, at the moment the
// kernel answers the call that installs it.  Linux only.
#ifndef COMMAND_SOURCE_H
#define COMMAND_SOURCE_H

#include "bpf_dump.h"

#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace bpf {

struct installed_filter {
	pid_t process = 0; // the thread group
	pid_t thread = 0;  // the thread that made the call
	std::string arch;  // the architecture the call was made in, as the kernel names it
	std::string call;  // the call and its flags, as written in C
	std::vector<bpf_insn> insns;
	int error = 0;          // the errno the kernel refused it with, or 0
	pid_t unsynced = 0;     // with TSYNC: the thread that could not be synchronised
	std::string unreadable; // why the program could not be read, or ""
};

struct command_result {
	std::string problem;  // why the observation failed, or ""
	int start_error = 0;  // errno of a command that could not be started
	int status = 0;       // the command's wait status
	bool stopped = false; // ended after the filters asked for
};

// Runs `argv` and calls `report` for each filter; when it returns false
// the command and everything it started are killed and the run ends.
// The command's standard output is `command_stdout` when that is not -1.
command_result run_command(const std::vector<char *> &argv, int command_stdout,
			   const std::function<bool(const installed_filter &)> &report);

} // namespace bpf

#endif
