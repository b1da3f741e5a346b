// The checker, rule by rule: each row a program, a target and every finding
// the kernel's rules give it, in order.  The running kernel's own verdicts
// on many more programs are in kernel_test.
#include "bpf_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using program = std::vector<bpf_insn>;

// Rows close with a return because a program that ends in anything else gets a no-final-return
// finding too.
constexpr bpf_insn ret_0{0x06, 0, 0, 0};
// 0x7fff0000 is SECCOMP_RET_ALLOW, so a seccomp filter that ends here lets the call through.
constexpr bpf_insn allow{0x06, 0, 0, 0x7fff0000};

// One row: insns is checked for target and must give exactly the findings in expected, where an
// empty list means the program is accepted.
struct check_case {
	const char *name;
	program insns;
	int target;
	// Index, problem, detail: the index is -1 when the finding concerns the whole program, and the
	// detail is the offending code, operand or jump offset.
	std::vector<bpf_check_finding> expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// check_case.
void PrintTo(const check_case &c, std::ostream *os)
{
	*os << c.name;
}

// Joins the findings in order, so one string comparison covers their number, order and values, and
// a failure prints both lists. Numbers come out in decimal: a detail of 0x34 shows as 52. No
// findings give an empty string.
std::string text(const std::vector<bpf_check_finding> &findings)
{
	std::string out;
	for (const bpf_check_finding &f : findings)
		out += "(" + std::to_string(f.index) + " " + std::to_string(f.problem) + " " +
		       std::to_string(f.detail) + ")";
	return out;
}

class check_rule : public testing::TestWithParam<check_case> {};

TEST_P(check_rule, gives_every_finding_in_order)
{
	const check_case &c = GetParam();
	const bpf_program prog{static_cast<std::uint32_t>(c.insns.size()), c.insns.data()};
	// Eight slots are more than the longest expected list, which has five.
	std::vector<bpf_check_finding> found(8);
	const int count = bpf_check(&prog, c.target, found.data(), static_cast<int>(found.size()));
	// The count includes findings that did not fit. Above 8, resize appends zeroed entries, so the
	// texts differ and nothing past the buffer is read.
	found.resize(static_cast<std::size_t>(count));
	EXPECT_EQ(text(found), text(c.expected));
}

// The target picks the rule set: 0x94 with a k of 0 is a division by zero for a socket filter,
// while seccomp refuses the code itself, even with a k of 3.
constexpr int socket = BPF_CHECK_SOCKET;
constexpr int seccomp = BPF_CHECK_SECCOMP;

// clang-format off
INSTANTIATE_TEST_SUITE_P(socket_filters, check_rule, testing::Values(
	check_case{"accepted", {{0x28, 0, 0, 12}, {0x15, 0, 1, 0x806}, {0x06, 0, 0, 0x40000}, ret_0}, socket, {}},
	check_case{"empty", {}, socket, {{-1, BPF_PROBLEM_EMPTY, 0}}},
	check_case{"unknown code", {{0x18, 0, 0, 0}, ret_0}, socket, {{0, BPF_PROBLEM_UNKNOWN_CODE, 0x18}}},
	check_case{"ret x is no socket filter's", {{0x0e, 0, 0, 0}}, socket,
		   {{0, BPF_PROBLEM_NOT_ALLOWED, 0x0e}, {0, BPF_PROBLEM_NO_FINAL_RETURN, 0x0e}}},
	check_case{"jumps to the last instruction", {{0x15, 1, 0, 1}, ret_0, ret_0}, socket, {}},
	check_case{"jt one past the end", {{0x15, 2, 0, 1}, ret_0, ret_0}, socket, {{0, BPF_PROBLEM_JUMP_PAST_END, 2}}},
	check_case{"jt and jf past the end", {{0x1d, 5, 9, 0}, ret_0}, socket,
		   {{0, BPF_PROBLEM_JUMP_PAST_END, 5}, {0, BPF_PROBLEM_JUMP_PAST_END, 9}}},
	check_case{"ja to the last", {{0x05, 0, 0, 1}, ret_0, ret_0}, socket, {}},
	check_case{"ja one past the end", {{0x05, 0, 0, 2}, ret_0, ret_0}, socket, {{0, BPF_PROBLEM_JUMP_PAST_END, 2}}},
	check_case{"ja far past the end", {{0x05, 0, 0, 0xffffffff}, ret_0}, socket,
		   {{0, BPF_PROBLEM_JUMP_PAST_END, 0xffffffff}}},
	check_case{"div and mod by 0", {{0x34, 0, 0, 0}, {0x94, 0, 0, 0}, {0x3c, 0, 0, 0}, ret_0}, socket,
		   {{0, BPF_PROBLEM_DIVISION_BY_ZERO, 0x34}, {1, BPF_PROBLEM_DIVISION_BY_ZERO, 0x94}}},
	check_case{"shifts of 31 and 32", {{0x64, 0, 0, 31}, {0x74, 0, 0, 32}, {0x6c, 0, 0, 99}, ret_0}, socket,
		   {{1, BPF_PROBLEM_SHIFT_TOO_LARGE, 32}}},
	check_case{"scratch index 16", {{0x02, 0, 0, 15}, {0x03, 0, 0, 16}, {0x60, 0, 0, 16}, ret_0}, socket,
		   {{1, BPF_PROBLEM_SCRATCH_INDEX, 16}, {2, BPF_PROBLEM_SCRATCH_INDEX, 16}}},
	check_case{"no final return", {ret_0, {0x28, 0, 0, 12}}, socket, {{1, BPF_PROBLEM_NO_FINAL_RETURN, 0x28}}},
	check_case{"ancillary: every defined word, XOR of A and X included", {{0x20, 0, 0, 0xfffff028},
		   {0x30, 0, 0, 0xfffff03c}, {0x28, 0, 0, 0xfffff000}, ret_0}, socket, {}},
	check_case{"ancillary: past the last and between two", {{0x20, 0, 0, 0xfffff040}, {0x20, 0, 0, 0xfffff001},
		   {0x40, 0, 0, 0xfffff040}, ret_0}, socket,
		   {{0, BPF_PROBLEM_UNKNOWN_ANCILLARY, 0xfffff040}, {1, BPF_PROBLEM_UNKNOWN_ANCILLARY, 0xfffff001}}},
	check_case{"network and link offsets are loads like any other", {{0x20, 0, 0, 0xfff00000},
		   {0x20, 0, 0, 0xffe00000}, ret_0}, socket, {}}));

// Scratch memory must be written on every path before it is read; the walk
// is the kernel's, so a jump resets what is known, and falling through a
// return counts as a path.
INSTANTIATE_TEST_SUITE_P(scratch_paths, check_rule, testing::Values(
	check_case{"written, then read", {{0x02, 0, 0, 3}, {0x60, 0, 0, 3}, ret_0}, socket, {}},
	check_case{"read first", {{0x61, 0, 0, 3}, {0x02, 0, 0, 3}, ret_0}, socket, {{0, BPF_PROBLEM_SCRATCH_UNSET, 3}}},
	check_case{"written on one branch only", {{0x15, 0, 1, 1}, {0x02, 0, 0, 4}, {0x60, 0, 0, 4}, ret_0}, socket,
		   {{2, BPF_PROBLEM_SCRATCH_UNSET, 4}}},
	check_case{"written on both branches", {{0x15, 0, 2, 1}, {0x02, 0, 0, 4}, {0x05, 0, 0, 1}, {0x03, 0, 0, 4},
		   {0x60, 0, 0, 4}, ret_0}, socket, {}},
	check_case{"after a return, what the jumps into it wrote", {{0x02, 0, 0, 1}, {0x15, 1, 0, 0}, ret_0,
		   {0x60, 0, 0, 1}, ret_0}, socket, {}},
	check_case{"only unreachable code writes", {ret_0, {0x02, 0, 0, 2}, {0x60, 0, 0, 2}, ret_0}, socket, {}},
	check_case{"not checked while other rules fail", {{0x60, 0, 0, 1}, {0x05, 0, 0, 9}, ret_0}, socket,
		   {{1, BPF_PROBLEM_JUMP_PAST_END, 9}}}));

// A seccomp load must be a whole aligned word inside the 64-byte seccomp_data, so a k of 60 passes
// while 64 and 2 fail. In the accepted row, a match at index 1 with jt 1 goes to 1 + 1 + 1 = 3,
// past the return at 2.
INSTANTIATE_TEST_SUITE_P(seccomp_filters, check_rule, testing::Values(
	check_case{"accepted", {{0x20, 0, 0, 4}, {0x15, 1, 0, 0xc000003e}, ret_0, {0x20, 0, 0, 0}, allow}, seccomp, {}},
	check_case{"every word of seccomp_data", {{0x20, 0, 0, 0}, {0x20, 0, 0, 60}, {0x80, 0, 0, 0}, {0x81, 0, 0, 0},
		   allow}, seccomp, {}},
	check_case{"past seccomp_data, unaligned, an ancillary word", {{0x20, 0, 0, 64}, {0x20, 0, 0, 2},
		   {0x20, 0, 0, 0xfffff000}, allow}, seccomp,
		   {{0, BPF_PROBLEM_SECCOMP_LOAD, 64}, {1, BPF_PROBLEM_SECCOMP_LOAD, 2},
		    {2, BPF_PROBLEM_SECCOMP_LOAD, 0xfffff000}}},
	check_case{"no packet loads, MSH or modulo", {{0x28, 0, 0, 0}, {0x40, 0, 0, 0}, {0xb1, 0, 0, 0},
		   {0x94, 0, 0, 3}, {0x9c, 0, 0, 0}, allow}, seccomp,
		   {{0, BPF_PROBLEM_NOT_ALLOWED, 0x28}, {1, BPF_PROBLEM_NOT_ALLOWED, 0x40}, {2, BPF_PROBLEM_NOT_ALLOWED, 0xb1},
		    {3, BPF_PROBLEM_NOT_ALLOWED, 0x94}, {4, BPF_PROBLEM_NOT_ALLOWED, 0x9c}}},
	check_case{"the classic rules too", {{0x34, 0, 0, 0}, {0x05, 0, 0, 5}, allow}, seccomp,
		   {{0, BPF_PROBLEM_DIVISION_BY_ZERO, 0x34}, {1, BPF_PROBLEM_JUMP_PAST_END, 5}}}));
// clang-format on

TEST(check_length, up_to_4096_instructions)
{
	program longest(BPF_CHECK_MAX_INSNS, ret_0);
	bpf_program prog{BPF_CHECK_MAX_INSNS, longest.data()};
	// A null buffer goes with a capacity of 0: just the count comes back.
	EXPECT_EQ(bpf_check(&prog, BPF_CHECK_SOCKET, nullptr, 0), 0);
	longest.push_back(ret_0);
	prog.bf_len = BPF_CHECK_MAX_INSNS + 1;
	bpf_check_finding finding{};
	// ASSERT ends the test on a wrong count, since the checks below would then look at a finding
	// that may still be zeroed.
	ASSERT_EQ(bpf_check(&prog, BPF_CHECK_SECCOMP, &finding, 1), 1);
	EXPECT_EQ(finding.index, -1);
	EXPECT_EQ(finding.problem, BPF_PROBLEM_TOO_LONG);
	// The detail is the refused length itself; the U keeps both sides of the comparison unsigned.
	EXPECT_EQ(finding.detail, BPF_CHECK_MAX_INSNS + 1U);
}

TEST(check_length, a_count_with_its_top_bit_set_is_empty_and_never_read)
{
	// Read as a signed 32-bit number, 0x80000000 is -2147483648, hence empty; read as unsigned it
	// would be too long instead. The null pointer would fault if an instruction were fetched.
	const bpf_program prog{0x80000000U, nullptr};
	bpf_check_finding finding{};
	ASSERT_EQ(bpf_check(&prog, BPF_CHECK_SOCKET, &finding, 1), 1);
	EXPECT_EQ(finding.problem, BPF_PROBLEM_EMPTY);
}

TEST(check_capacity, counts_every_finding_and_writes_what_fits)
{
	// Each 0x18 gives one unknown-code finding and the closing return adds none, so the total is
	// 3.
	const program many{{0x18, 0, 0, 0}, {0x18, 0, 0, 0}, {0x18, 0, 0, 0}, ret_0};
	const bpf_program prog{static_cast<std::uint32_t>(many.size()), many.data()};
	// No finding here has an index of 99, so a slot that still holds it was not written.
	std::vector<bpf_check_finding> room(2, bpf_check_finding{99, 99, 99});
	room.push_back(bpf_check_finding{99, 99, 99}); // beyond the capacity given: untouched
	EXPECT_EQ(bpf_check(&prog, BPF_CHECK_SOCKET, room.data(), 2), 3);
	EXPECT_EQ(room[1].index, 1);
	EXPECT_EQ(room[2].index, 99);
	// The count does not depend on the room given, so a caller can ask for it first and then size
	// a buffer.
	EXPECT_EQ(bpf_check(&prog, BPF_CHECK_SOCKET, nullptr, 0), 3);
}

} // namespace
