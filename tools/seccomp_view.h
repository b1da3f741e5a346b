// A seccomp filter's listing in its own terms: each line the companion
// renderer's, with a trailing comment where the instruction means something
// certain for seccomp, so that the listing still reassembles.
#ifndef SECCOMP_VIEW_H
#define SECCOMP_VIEW_H

#include "bpf_dump.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace bpf {

// The comment for each instruction ("" for none).  `arch` is the
// architecture to assume where the program has not established one on the
// way to an instruction.
std::vector<std::string> seccomp_comments(const std::vector<bpf_insn> &insns,
					  std::optional<std::uint32_t> arch);

// Prints the annotated listing; a program the kernel would not take as a
// seccomp filter is printed without comments, with a note on standard error.
void print_seccomp_listing(const std::vector<bpf_insn> &insns, std::optional<std::uint32_t> arch);

} // namespace bpf

#endif
