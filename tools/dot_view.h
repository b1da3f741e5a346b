// A program's control flow in Graphviz's language: one node per basic block
// holding its listing lines, an edge for each way out of it (labelled true
// and false for a conditional jump), blocks that return drawn as terminal
// nodes, and blocks no path reaches marked.
#ifndef DOT_VIEW_H
#define DOT_VIEW_H

#include "bpf_dump.h"

#include <string>
#include <vector>

namespace bpf {

// The graph named `name`; `about`, when not empty, becomes its title.
std::string control_flow_graph(const std::vector<bpf_insn> &insns, const std::string &name,
			       const std::string &about);

} // namespace bpf

#endif
