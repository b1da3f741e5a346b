// How a program is shown: one of bpf_dump's three forms, or the raw
// records.  Programs from a live source are led by a comment line that
// the readers of each text form skip (bpf_asm and this tool alike).
#ifndef VIEWS_H
#define VIEWS_H

#include "bpf_dump.h"
#include "program_reader.h"

#include <string>
#include <vector>

namespace bpf {

struct view {
	int level = 1; // bpf_dump's level, unless binary
	bool binary = false;
	byte_order order = byte_order::automatic; // of binary output: host unless little or big
};

// Writes `insns` to standard output; `about`, when not empty, is said
// first on a comment line (never in binary).
void show(const view &how, const std::vector<bpf_insn> &insns, const std::string &about = {});

} // namespace bpf

#endif
