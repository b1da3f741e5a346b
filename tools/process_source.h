// Programs held by the kernel for a running process: its seccomp filters,
// read through ptrace, and the classic filter on one of its sockets, read
// through a copy of the descriptor.  Linux only.
#ifndef PROCESS_SOURCE_H
#define PROCESS_SOURCE_H

#include "bpf_dump.h"

#include <string>
#include <sys/types.h>
#include <variant>
#include <vector>

namespace bpf {

struct seccomp_filter {
	std::vector<bpf_insn> insns;
	bool logs = false; // installed with SECCOMP_FILTER_FLAG_LOG
};

// Every seccomp filter of the thread `tid`, in the order the kernel counts
// them: from the first installed to the most recent, which it runs first.
// The thread is attached, read and detached, and left as it was on every
// path; an error is a message.
std::variant<std::vector<seccomp_filter>, std::string> read_seccomp_filters(pid_t tid);

// The classic filter attached to descriptor `fd` of process `pid`.
std::variant<std::vector<bpf_insn>, std::string> read_socket_filter(pid_t pid, int fd);

// The command name of a process, as the kernel keeps it, or "".
std::string process_name(pid_t pid);

} // namespace bpf

#endif
