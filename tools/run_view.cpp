/*
 * Runs classic BPF programs on a packet or a system call and prints the outcome on standard
 * output. Instruction vectors are wrapped as bpf_program without copying and handed to the runner,
 * whose numeric result is then turned into text. When a run ends with anything but BPF_RUN_OK, the
 * reason goes to standard error and 1 is returned in place of a verdict.
 */
#include "run_view.h"

#include "check_view.h"

#include <array>
#include <cstdio>

namespace bpf {
namespace {

void print_step(const bpf_run_step *step, void * /*context*/)
{
	(void)std::printf("l%d: A=0x%08x X=0x%08x\n", static_cast<int>(step->index),
			  static_cast<unsigned>(step->a), static_cast<unsigned>(step->x));
}

// Why a program cannot be run, on standard error.
int cannot_run(int status, const std::vector<bpf_insn> &insns, int target)
{
	if (status == BPF_RUN_NOT_MODELLED) {
		(void)std::fprintf(
			stderr, "bpf-dump: the program loads ld #poff, #nla or #nlan, whose values "
				"depend on parsing the packet as the kernel does, which is not modelled\n");
		return 1;
	}
	(void)std::fprintf(stderr, "bpf-dump: the kernel would refuse this %s, so it cannot be run:\n",
			   target == BPF_CHECK_SECCOMP ? "seccomp filter" : "socket filter");
	const bpf_program program{static_cast<std::uint32_t>(insns.size()), insns.data()};
	// The first check has no buffer and serves only to count the findings; the second fills a
	// vector of just that size.
	std::vector<bpf_check_finding> found(
		static_cast<std::size_t>(bpf_check(&program, target, nullptr, 0)));
	(void)bpf_check(&program, target, found.data(), static_cast<int>(found.size()));
	for (const bpf_check_finding &finding : found)
		(void)std::fprintf(stderr, "  %s\n", describe_finding(finding, insns, target).c_str());
	return 1;
}

// The result borrows the vector's storage, so the vector must outlive it and must not be resized
// meanwhile.
bpf_program as_program(const std::vector<bpf_insn> &insns)
{
	return bpf_program{static_cast<std::uint32_t>(insns.size()), insns.data()};
}

} // namespace

std::string seccomp_action_text(std::uint32_t result)
{
	const bpf_seccomp_action action = bpf_seccomp_action_of(result);
	// Only TRAP, ERRNO and TRACE show this suffix; for the other actions the data is left out of
	// the text.
	const std::string data = "(" + std::to_string(action.data) + ")";
	switch (action.action) {
	case 0x80000000U:
		return "KILL_PROCESS";
	case 0x00000000U:
		return "KILL_THREAD";
	case 0x00030000U:
		return "TRAP" + data;
	case 0x00050000U:
		return "ERRNO" + data;
	case 0x7fc00000U:
		return "USER_NOTIF";
	case 0x7ff00000U:
		return "TRACE" + data;
	case 0x7ffc0000U:
		return "LOG";
	default:
		return "ALLOW";
	}
}

int print_packet_run(const std::vector<bpf_insn> &insns, const bpf_packet &packet, bool trace)
{
	const bpf_program program = as_program(insns);
	std::uint32_t result = 0;
	const int status = bpf_run_packet(&program, &packet, &result, trace ? print_step : nullptr, nullptr);
	if (status != BPF_RUN_OK)
		return cannot_run(status, insns, BPF_CHECK_SOCKET);
	// The result is capped at the packet's length: 65535 on a packet of length 60 prints "keep
	// 60".
	if (result == 0)
		(void)std::printf("drop\n");
	else
		(void)std::printf("keep %u\n",
				  static_cast<unsigned>(result < packet.len ? result : packet.len));
	return 0;
}

int print_syscall_run(const std::vector<std::vector<bpf_insn>> &filters, const bpf_seccomp_data &call,
		      bool trace)
{
	// Each filter first runs alone, so that the trace falls into sections and a failure is
	// explained from the instructions of the filter that caused it.
	std::vector<bpf_program> programs;
	for (std::size_t i = 0; i < filters.size(); ++i) {
		programs.push_back(as_program(filters[i]));
		std::uint32_t one = 0;
		if (trace && filters.size() > 1)
			(void)std::printf("# filter %zu\n", i);
		const int status =
			bpf_run_seccomp(&programs.back(), &call, &one, trace ? print_step : nullptr, nullptr);
		if (status != BPF_RUN_OK)
			return cannot_run(status, filters[i], BPF_CHECK_SECCOMP);
		if (trace && filters.size() > 1)
			(void)std::printf("%s\n", seccomp_action_text(one).c_str());
	}
	// Every filter has by now returned BPF_RUN_OK for this same call, so the status of the
	// combined run is not looked at.
	std::uint32_t result = 0;
	(void)bpf_run_seccomp_filters(programs.data(), static_cast<int>(programs.size()), &call, &result);
	(void)std::printf("%s\n", seccomp_action_text(result).c_str());
	return 0;
}

} // namespace bpf
