/*
 * Turns the results of bpf_check into sentences and prints them with a verdict. print_check picks
 * the targets, findings_of collects the findings for one of them, and describe_finding words a
 * finding from its problem, its detail and the instruction at its index. A finding holds an index
 * and not the instruction, so the wording needs the same vector that was checked.
 */
#include "check_view.h"

#include <array>
#include <cstdio>
#include <string_view>

namespace bpf {
namespace {

std::string label(std::int64_t index)
{
	return "l" + std::to_string(index);
}

// The instruction as the listing writes it, without its label.
std::string instruction_text(const bpf_insn &insn)
{
	// With no tab in the line, find gives npos and npos + 1 wraps to 0, so the whole line is kept.
	const std::string_view line = bpf_image(&insn, 0);
	std::string_view text = line.substr(line.find('\t') + 1);
	return std::string(text.substr(0, text.find('\t')));
}

const char *target_name(int target)
{
	return target == BPF_CHECK_SECCOMP ? "seccomp filter" : "socket filter";
}

std::string count_of(std::size_t n)
{
	return std::to_string(n) + (n == 1 ? " instruction" : " instructions");
}

std::vector<bpf_check_finding> findings_of(const std::vector<bpf_insn> &insns, int target)
{
	const bpf_program program{static_cast<std::uint32_t>(insns.size()), insns.data()};
	// The first call has no room for findings and serves only to count them; the second fills a
	// vector of that size. Both must get the same program and target.
	std::vector<bpf_check_finding> found(
		static_cast<std::size_t>(bpf_check(&program, target, nullptr, 0)));
	(void)bpf_check(&program, target, found.data(), static_cast<int>(found.size()));
	return found;
}

} // namespace

std::string describe_finding(const bpf_check_finding &finding, const std::vector<bpf_insn> &insns, int target)
{
	const std::uint32_t detail = finding.detail;
	// A negative index marks a finding about the whole program. It is handled before insns is
	// indexed, since an empty program has no instruction to look up.
	if (finding.index < 0) {
		if (finding.problem == BPF_PROBLEM_EMPTY)
			return "the program is empty (the kernel takes 1 to " +
			       std::to_string(BPF_CHECK_MAX_INSNS) + " instructions)";
		return "the program has " + count_of(detail) + ", more than the kernel's " +
		       std::to_string(BPF_CHECK_MAX_INSNS);
	}
	const bpf_insn &insn = insns[static_cast<std::size_t>(finding.index)];
	const std::string at = label(finding.index) + ": ";
	std::array<char, 16> hex{};
	(void)std::snprintf(hex.data(), hex.size(), "0x%x", static_cast<unsigned>(detail));
	switch (finding.problem) {
	case BPF_PROBLEM_UNKNOWN_CODE:
		return at + "code " + hex.data() + " is not an instruction";
	case BPF_PROBLEM_NOT_ALLOWED:
		return at + instruction_text(insn) + " is not allowed in a " + target_name(target);
	case BPF_PROBLEM_JUMP_PAST_END:
		// A jump counts from the next instruction. The sum is made in 64 bits so that a large
		// offset cannot wrap: index 7 with detail 292 gives l300.
		return at + "jump target " + label(finding.index + std::int64_t{1} + detail) +
		       " is past the end of the program (" + count_of(insns.size()) + ")";
	case BPF_PROBLEM_DIVISION_BY_ZERO:
		return at + ((insn.code & 0xf0U) == 0x90 ? "modulo" : "division") + " by the constant 0";
	case BPF_PROBLEM_SHIFT_TOO_LARGE:
		return at + "shift by " + std::to_string(detail) + " (at most 31)";
	case BPF_PROBLEM_SCRATCH_INDEX:
		return at + "scratch memory M[" + std::to_string(detail) + "] does not exist (M[0] to M[15])";
	case BPF_PROBLEM_SCRATCH_UNSET:
		return at + "M[" + std::to_string(detail) + "] is read where some path has not written it";
	case BPF_PROBLEM_NO_FINAL_RETURN:
		return at + "the last instruction is not a return (ret #k or ret a)";
	case BPF_PROBLEM_UNKNOWN_ANCILLARY:
		return at + "offset " + std::to_string(detail) +
		       " is in the range Linux keeps for ancillary data, and names nothing";
	default: // BPF_PROBLEM_SECCOMP_LOAD
		return at + "offset " + std::to_string(detail) +
		       " is not a word of struct seccomp_data (0 to 60, a multiple of 4)";
	}
}

bool print_check(const std::vector<bpf_insn> &insns, int target)
{
	bool all = true;
	for (const int each : {BPF_CHECK_SOCKET, BPF_CHECK_SECCOMP}) {
		if (target != 0 && target != each)
			continue;
		const std::vector<bpf_check_finding> found = findings_of(insns, each);
		// With target 0 the verdict comes first and the findings are indented under it; with a
		// single target the findings come first and the verdict closes.
		if (target == 0)
			(void)std::printf("%s: %s\n", target_name(each),
					  found.empty() ? "accepted" : "refused");
		for (const bpf_check_finding &finding : found)
			(void)std::printf("%s%s\n", target == 0 ? "  " : "",
					  describe_finding(finding, insns, each).c_str());
		if (target != 0 && found.empty())
			(void)std::printf("accepted as a %s\n", target_name(each));
		else if (target != 0)
			(void)std::printf("refused as a %s (%zu %s)\n", target_name(each), found.size(),
					  found.size() == 1 ? "problem" : "problems");
		all = all && found.empty();
	}
	return all;
}

} // namespace bpf
