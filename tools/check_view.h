// Whether the kernel would take a program, and why not, said by label.
#ifndef CHECK_VIEW_H
#define CHECK_VIEW_H

#include "bpf_check.h"

#include <string>
#include <vector>

namespace bpf {

// The reason for one finding, led by the label of its instruction:
// "l7: jump target l300 is past the end of the program (12 instructions)".
std::string describe_finding(const bpf_check_finding &finding, const std::vector<bpf_insn> &insns,
			     int target);

// Prints the findings for `target` (a bpf_check_target, or 0 for both) and
// a verdict; true when the kernel would take the program for each.
bool print_check(const std::vector<bpf_insn> &insns, int target);

} // namespace bpf

#endif
