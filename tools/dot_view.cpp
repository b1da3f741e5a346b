/*
 * Splits a program into basic blocks and writes them as a Graphviz digraph. block_starts finds
 * where blocks begin, ways_out derives the last instruction and the outgoing edges of the blocks
 * inside the program, and reachable walks those edges from instruction 0. control_flow_graph runs
 * the three in that order and prints the result. A block is known throughout by the index of its
 * first instruction, which is also its node name.
 */
#include "dot_view.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <set>
#include <vector>

namespace bpf {
namespace {

constexpr std::uint16_t class_of(std::uint16_t code)
{
	return code & 0x07U;
}

constexpr std::uint16_t class_jmp = 0x05;
constexpr std::uint16_t class_ret = 0x06;

bool is_conditional(const bpf_insn &insn)
{
	// Within the jump class, operation bits of zero mean the unconditional ja, whose distance is
	// in k; the other operations use jt and jf.
	return class_of(insn.code) == class_jmp && (insn.code & 0xf0U) != 0;
}

bool is_ja(const bpf_insn &insn)
{
	return class_of(insn.code) == class_jmp && (insn.code & 0xf0U) == 0;
}

// Text for a double-quoted Graphviz string.
std::string quoted(const std::string &text)
{
	std::string out;
	for (const char c : text) {
		// Quotes and backslashes are escaped here, so Graphviz's own escapes such as \l must be
		// added after this call, not passed through it.
		if (c == '"' || c == '\\')
			out += '\\';
		out += c == '\t' ? ' ' : c;
	}
	return out;
}

struct edge {
	std::int64_t to; // a block's first instruction; past the end when >= the length
	const char *label;
};

using edges = std::map<std::int64_t, std::vector<edge>>; // by the block's first instruction

// Blocks start at the program's start, at every jump target inside it and
// after every jump and return.
std::set<std::int64_t> block_starts(const std::vector<bpf_insn> &insns)
{
	const auto length = static_cast<std::int64_t>(insns.size());
	std::set<std::int64_t> starts{0};
	for (std::int64_t i = 0; i < length; ++i) {
		const bpf_insn &insn = insns[static_cast<std::size_t>(i)];
		if (is_conditional(insn)) {
			// Offsets count from the next instruction: a jump at 2 with jt 0 and jf 3 starts
			// blocks at 3 and 6. Starts at or beyond the length may be stored too; ways_out skips
			// them.
			starts.insert(i + 1 + insn.jt);
			starts.insert(i + 1 + insn.jf);
		} else if (is_ja(insn)) {
			starts.insert(i + 1 + std::int64_t{insn.k});
		}
		if (class_of(insn.code) == class_jmp || class_of(insn.code) == class_ret)
			starts.insert(i + 1);
	}
	return starts;
}

// The ways out of each block, and each block's last instruction.
edges ways_out(const std::vector<bpf_insn> &insns, const std::set<std::int64_t> &starts,
	       std::map<std::int64_t, std::int64_t> &last)
{
	const auto length = static_cast<std::int64_t>(insns.size());
	edges out;
	for (auto it = starts.begin(); it != starts.end() && *it < length; ++it) {
		const auto next = std::next(it);
		// A following start beyond the program is cut back to its length. Since end is one past
		// the last instruction, it is also the base for that instruction's jump offsets.
		const std::int64_t end = next == starts.end() || *next > length ? length : *next;
		last[*it] = end - 1;
		const bpf_insn &insn = insns[static_cast<std::size_t>(end - 1)];
		if (is_conditional(insn))
			out[*it] = {{end + insn.jt, "true"}, {end + insn.jf, "false"}};
		else if (is_ja(insn))
			out[*it] = {{end + std::int64_t{insn.k}, "ja"}};
		else if (class_of(insn.code) != class_ret)
			out[*it] = {{end, ""}};
	}
	return out;
}

// The blocks a path from the start reaches.
std::set<std::int64_t> reachable(edges &out, std::int64_t length)
{
	// A start that was already reached is not expanded again, so blocks where paths join are
	// walked once. Targets past the end are dropped because no block exists there.
	std::set<std::int64_t> reached;
	std::vector<std::int64_t> work{0};
	while (!work.empty()) {
		const std::int64_t at = work.back();
		work.pop_back();
		if (at >= length || !reached.insert(at).second)
			continue;
		std::transform(out[at].begin(), out[at].end(), std::back_inserter(work),
			       [](const edge &e) { return e.to; });
	}
	return reached;
}

} // namespace

std::string control_flow_graph(const std::vector<bpf_insn> &insns, const std::string &name,
			       const std::string &about)
{
	const auto length = static_cast<std::int64_t>(insns.size());
	std::map<std::int64_t, std::int64_t> last;
	edges out = ways_out(insns, block_starts(insns), last);
	const std::set<std::int64_t> reached = reachable(out, length);

	std::string dot = "digraph \"" + quoted(name) + "\" {\n";
	if (!about.empty())
		dot += "\tlabel=\"" + quoted(about) + "\";\n\tlabelloc=t;\n";
	dot += "\tnode [shape=box, fontname=\"monospace\"];\n";
	std::set<std::int64_t> outside;
	for (const auto &[start, end] : last) {
		const bool unreachable = !reached.contains(start);
		// Each \l ends a line and aligns it to the left in the box.
		std::string text = unreachable ? "(unreachable)\\l" : "";
		for (std::int64_t i = start; i <= end; ++i)
			text += quoted(bpf_image(&insns[static_cast<std::size_t>(i)], static_cast<int>(i))) +
				"\\l";
		dot += "\tl" + std::to_string(start) + " [label=\"" + text + "\"";
		if (class_of(insns[static_cast<std::size_t>(end)].code) == class_ret)
			dot += ", peripheries=2";
		if (unreachable)
			dot += ", style=dashed";
		dot += "];\n";
		for (const edge &e : out[start]) {
			// The set gives one node per target outside the program, however many edges lead to
			// it.
			if (e.to >= length)
				outside.insert(e.to);
			dot += "\tl" + std::to_string(start) + " -> l" + std::to_string(e.to);
			dot += e.label[0] != '\0' ? std::string(" [label=\"") + e.label + "\"];\n" : ";\n";
		}
	}
	for (const std::int64_t target : outside)
		dot += "\tl" + std::to_string(target) + " [label=\"l" + std::to_string(target) +
		       ": past the end of the program\", shape=octagon, color=red];\n";
	return dot + "}\n";
}

} // namespace bpf
