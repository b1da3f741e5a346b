/*
 * Annotates a seccomp filter by following what is known about A and the architecture along its
 * paths. One forward pass takes the facts that reach an instruction, derives its comment from
 * them, and passes the updated facts on to each successor, where merge joins them with those from
 * other paths. Comments are made only for a program that bpf_check accepts as a seccomp filter;
 * otherwise the plain listing is printed.
 */
#include "seccomp_view.h"

#include "arch_table.h"
#include "bpf_check.h"
#include "run_view.h"
#include "syscall_names.h"

#include <array>
#include <bit>
#include <cstdio>

namespace bpf {
namespace {

// What is known, on every path into an instruction, of A and of the
// architecture the call is made in.
struct facts {
	bool reached = false;
	std::optional<std::uint32_t> field;    // A holds this word of struct seccomp_data
	std::optional<std::uint32_t> constant; // A holds this number
	std::optional<std::uint32_t> arch;     // the call's architecture, as compared
};

// An unreached side adds nothing, so the first path to arrive is copied whole. After that a fact
// survives only if both paths agree on it, so joining can lose facts but never invent them.
facts merge(const facts &a, const facts &b)
{
	if (!a.reached)
		return b;
	if (!b.reached)
		return a;
	facts both{true, {}, {}, {}};
	both.field = a.field == b.field ? a.field : std::nullopt;
	both.constant = a.constant == b.constant ? a.constant : std::nullopt;
	both.arch = a.arch == b.arch ? a.arch : std::nullopt;
	return both;
}

constexpr std::uint32_t nr_word = 0;
constexpr std::uint32_t arch_word = 4;
constexpr std::uint32_t args_word = 16;

bool little_endian(std::optional<std::uint32_t> arch)
{
	if (arch)
		return (*arch & __AUDIT_ARCH_LE) != 0;
	return std::endian::native == std::endian::little;
}

// The name of a word of struct seccomp_data; the halves of a 64-bit field
// lie as the architecture's byte order lays them.
std::string field_name(std::uint32_t k, std::optional<std::uint32_t> arch)
{
	if (k == nr_word)
		return "nr";
	if (k == arch_word)
		return "arch";
	// For example, k = 20 is the second half of args[0], since 20 % 8 is 4 and (20 - 16) / 8 is 0:
	// "(high)" on a little-endian architecture, "(low)" on a big-endian one.
	const bool first_half = k % 8 == 0;
	const char *half = first_half == little_endian(arch) ? " (low)" : " (high)";
	if (k < args_word)
		return std::string("instruction_pointer") + half;
	return "args[" + std::to_string((k - args_word) / 8) + "]" + half;
}

std::string arch_comment(std::uint32_t k)
{
	if (const arch_info *arch = find_arch(k))
		return std::string(arch->audit_name);
	return "an architecture this tool does not name";
}

std::string call_comment(std::uint32_t k, std::optional<std::uint32_t> arch)
{
	if (!arch)
		return {};
	const arch_info *known = find_arch(*arch);
	std::string name = syscall_name(k, *arch);
	if (!name.empty())
		return name;
	// The test is for a prefix because the text used without the library also contains the word
	// "libseccomp", only further on.
	if (syscall_names_source().rfind("libseccomp", 0) != 0)
		return {}; // no names at all: say nothing rather than something wrong
	return "no call " + std::to_string(k) + " that libseccomp knows on " +
	       (known != nullptr ? std::string(known->name) : "this architecture");
}

bool is_jump(std::uint16_t code)
{
	return (code & 0x07U) == 0x05;
}

} // namespace

std::vector<std::string> seccomp_comments(const std::vector<bpf_insn> &insns,
					  std::optional<std::uint32_t> arch)
{
	std::vector<std::string> comments(insns.size());
	// The extra slot takes what flows past the last instruction, and makes the write to into[0]
	// valid for an empty program.
	std::vector<facts> into(insns.size() + 1);
	into[0] = facts{true, {}, {}, {}};
	// Classic BPF jumps only go forward, so by the time pc is visited every path into it has been
	// merged and a single pass is enough.
	for (std::size_t pc = 0; pc < insns.size(); ++pc) {
		facts now = into[pc];
		if (!now.reached)
			continue;
		const bpf_insn &insn = insns[pc];
		// What the program itself has compared takes precedence over the caller's assumption.
		const std::optional<std::uint32_t> assumed = now.arch ? now.arch : arch;
		const auto flow = [&into, pc](std::uint32_t offset, const facts &f) {
			const std::size_t target = pc + 1 + offset;
			if (target < into.size())
				into[target] = merge(into[target], f);
		};
		const std::uint16_t code = insn.code;
		if (code == 0x20) { // ld [k]
			comments[pc] = field_name(insn.k, assumed);
			now.field = insn.k;
			now.constant.reset();
		} else if (code == 0x00 || code == 0x80) { // ld #k, ld #len
			now.field.reset();
			// The length of the data is a constant for seccomp: struct seccomp_data is 64 bytes.
			now.constant = code == 0x00 ? insn.k : 64;
		} else if ((code & 0x07U) == 0x06) { // a return: the path ends here
			if (code == 0x06)
				comments[pc] = seccomp_action_text(insn.k);
			else if (code == 0x16 && now.constant)
				comments[pc] = seccomp_action_text(*now.constant);
			continue;
		} else if (code == 0x15) { // jeq #k
			facts taken = now;
			if (now.field == arch_word) {
				comments[pc] = arch_comment(insn.k);
				// Only the equal branch learns the architecture; the other branch goes on with
				// what was known before.
				taken.arch = insn.k;
			} else if (now.field == nr_word) {
				comments[pc] = call_comment(insn.k, assumed);
			}
			flow(insn.jt, taken);
			flow(insn.jf, now);
			continue;
		} else if (is_jump(code)) {
			if ((code & 0xf0U) == 0)
				flow(insn.k, now);
			else {
				flow(insn.jt, now);
				flow(insn.jf, now);
			}
			continue;
		} else if ((code & 0x07U) == 0x00 || (code & 0x07U) == 0x04 || code == 0x87) {
			// Covers the remaining loads, arithmetic and txa. Stores, tax and loads of X fall
			// through with the facts intact, as they leave A alone.
			now.field.reset(); // anything else that sets A
			now.constant.reset();
		}
		flow(0, now);
	}
	return comments;
}

void print_seccomp_listing(const std::vector<bpf_insn> &insns, std::optional<std::uint32_t> arch)
{
	const bpf_program program{static_cast<std::uint32_t>(insns.size()), insns.data()};
	const bool seccomp = bpf_check(&program, BPF_CHECK_SECCOMP, nullptr, 0) == 0;
	if (!seccomp)
		(void)std::fprintf(stderr,
				   "bpf-dump: the kernel would not take this program as a seccomp filter; "
				   "it is shown without seccomp comments\n");
	// Without comments a vector of empty strings stands in, so the loop below can index it either
	// way.
	const std::vector<std::string> comments =
		seccomp ? seccomp_comments(insns, arch) : std::vector<std::string>(insns.size());
	for (std::size_t i = 0; i < insns.size(); ++i) {
		const char *line = bpf_image(&insns[i], static_cast<int>(i));
		if (comments[i].empty())
			(void)std::printf("%s\n", line);
		else
			(void)std::printf("%s\t; %s\n", line, comments[i].c_str());
	}
}

} // namespace bpf
