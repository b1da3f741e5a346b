// A program run as the kernel runs it: on a packet, or on a system call.
#ifndef RUN_VIEW_H
#define RUN_VIEW_H

#include "bpf_run.h"

#include <cstdint>
#include <string>
#include <vector>

namespace bpf {

// The seccomp result as the kernel spells its action: "ALLOW", "ERRNO(1)".
std::string seccomp_action_text(std::uint32_t result);

// Runs the program on the packet and prints "keep N" or "drop", after the
// path it took when `trace`; returns 0, or 1 with a message on standard
// error when it cannot be run.
int print_packet_run(const std::vector<bpf_insn> &insns, const bpf_packet &packet, bool trace);

// Runs the filters (in the order installed) on the call and prints the
// action; returns as print_packet_run does.
int print_syscall_run(const std::vector<std::vector<bpf_insn>> &filters, const bpf_seccomp_data &call,
		      bool trace);

} // namespace bpf

#endif
