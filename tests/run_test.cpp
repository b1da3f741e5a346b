// The runner, semantics by semantics: loads at and past the packet's end,
// the ancillary facts, arithmetic at its edges, the seccomp record and the
// kernel's order of actions.  The running kernel's own results on many
// generated programs are in kernel_test.
#include "bpf_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

namespace {

using program = std::vector<bpf_insn>;

// Returns A, where 0x06 returns its own k, so a case can show what a load or a sum left in the
// accumulator.
constexpr bpf_insn ret_a{0x16, 0, 0, 0};

// Borrows the instructions without copying them, so p must outlive the result. Callers therefore
// keep the program in a named variable or a test parameter, not in a temporary.
bpf_program as_program(const program &p)
{
	return bpf_program{static_cast<std::uint32_t>(p.size()), p.data()};
}

const std::array<std::uint8_t, 8> bytes{0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0};

struct packet_case {
	const char *name;
	program insns;
	std::uint32_t expected; // what the program returns
};

// GoogleTest finds this by its name and argument type, and shows the case's name in a failure
// instead of the raw bytes of the struct.
void PrintTo(const packet_case &c, std::ostream *os)
{
	*os << c.name;
}

class packet_run : public testing::TestWithParam<packet_case> {};

// Cases meant to stop early finish with a return of 9, so a 9 would show that the run went on past
// the load. A word at offset 5 needs bytes 5 to 8, but the packet ends at byte 7, so the result is
// 0.
TEST_P(packet_run, returns_what_the_kernel_returns)
{
	bpf_packet packet{};
	bpf_packet_init(&packet, bytes.data(), bytes.size());
	const bpf_program prog = as_program(GetParam().insns);
	// No case expects this value, so a run that leaves the result unwritten fails even where the
	// expected answer is 0.
	std::uint32_t result = 0xdeadbeef;
	ASSERT_EQ(bpf_run_packet(&prog, &packet, &result, nullptr, nullptr), BPF_RUN_OK);
	EXPECT_EQ(result, GetParam().expected);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(loads, packet_run, testing::Values(
	packet_case{"word, in network order", {{0x20, 0, 0, 0}, ret_a}, 0x12345678},
	packet_case{"half word at the last two bytes", {{0x28, 0, 0, 6}, ret_a}, 0xdef0},
	packet_case{"word one byte past the end: the program ends with 0", {{0x20, 0, 0, 5}, {0x06, 0, 0, 9}}, 0},
	packet_case{"byte far past the end", {{0x30, 0, 0, 0x7fffffff}, {0x06, 0, 0, 9}}, 0},
	packet_case{"indexed: X plus k", {{0x01, 0, 0, 2}, {0x50, 0, 0, 1}, ret_a}, 0x78},
	packet_case{"indexed past the end", {{0x01, 0, 0, 8}, {0x50, 0, 0, 0}, {0x06, 0, 0, 9}}, 0},
	packet_case{"the IP header length", {{0xb1, 0, 0, 1}, {0x87, 0, 0, 0}, ret_a}, 0x10},
	packet_case{"the length", {{0x80, 0, 0, 0}, ret_a}, 8},
	packet_case{"network offsets count from the data", {{0x28, 0, 0, 0xfff00002}, ret_a}, 0x5678},
	packet_case{"no link-layer header", {{0x30, 0, 0, 0xffe00000}, {0x06, 0, 0, 9}}, 0},
	packet_case{"below the link-layer offsets: nothing", {{0x30, 0, 0, 0xfff00000U - 0x100000U - 1}, {0x06, 0, 0, 9}}, 0}));

// A is loaded first so the outcomes differ: protocol replaces the 7 with 0, while ifidx without a
// device stops with the 7 still in A. vlan_avail adds 1 to its 0, so that a finished run gives 1
// and cannot be taken for one that ended early with 0.
INSTANTIATE_TEST_SUITE_P(ancillary, packet_run, testing::Values(
	packet_case{"protocol, 0 for a local datagram", {{0x00, 0, 0, 7}, {0x20, 0, 0, 0xfffff000}, ret_a}, 0},
	packet_case{"no device: ifidx ends the program with A", {{0x00, 0, 0, 7}, {0x20, 0, 0, 0xfffff008},
		    {0x06, 0, 0, 9}}, 7},
	packet_case{"no device: hatype too, in any width", {{0x00, 0, 0, 5}, {0x30, 0, 0, 0xfffff01c},
		    {0x06, 0, 0, 9}}, 5},
	packet_case{"the XOR of A and X", {{0x00, 0, 0, 6}, {0x01, 0, 0, 3}, {0x20, 0, 0, 0xfffff028}, ret_a}, 5},
	packet_case{"vlan_avail", {{0x20, 0, 0, 0xfffff030}, {0x04, 0, 0, 1}, ret_a}, 1}));

// X starts at 0, so the division and modulo cases need no load to get a zero divisor. The shift by
// 33 uses 33 & 31 = 1, giving 2. The scratch case clears A between store and load, so the 4 must
// come from slot 15, the last one. In the jgt case a signed comparison would take 0x80000000 as
// negative and return 2.
INSTANTIATE_TEST_SUITE_P(arithmetic, packet_run, testing::Values(
	packet_case{"32-bit wrap", {{0x00, 0, 0, 0xffffffff}, {0x04, 0, 0, 2}, ret_a}, 1},
	packet_case{"neg", {{0x00, 0, 0, 1}, {0x84, 0, 0, 0}, ret_a}, 0xffffffff},
	packet_case{"division by an X of 0 ends the program with 0", {{0x00, 0, 0, 9}, {0x3c, 0, 0, 0}, {0x06, 0, 0, 9}}, 0},
	packet_case{"modulo by an X of 0 too", {{0x00, 0, 0, 9}, {0x9c, 0, 0, 0}, {0x06, 0, 0, 9}}, 0},
	packet_case{"modulo by a constant", {{0x00, 0, 0, 10}, {0x94, 0, 0, 4}, ret_a}, 2},
	packet_case{"shift by an X of 33 takes its low five bits", {{0x00, 0, 0, 1}, {0x01, 0, 0, 33},
		    {0x6c, 0, 0, 0}, ret_a}, 2},
	packet_case{"scratch memory", {{0x00, 0, 0, 4}, {0x02, 0, 0, 15}, {0x00, 0, 0, 0}, {0x60, 0, 0, 15}, ret_a}, 4},
	packet_case{"jset", {{0x00, 0, 0, 6}, {0x45, 1, 0, 1}, {0x06, 0, 0, 1}, {0x06, 0, 0, 2}}, 1},
	packet_case{"jgt against X, unsigned", {{0x00, 0, 0, 0x80000000}, {0x01, 0, 0, 1}, {0x2d, 0, 1, 0},
		    {0x06, 0, 0, 1}, {0x06, 0, 0, 2}}, 1}));
// clang-format on

TEST(packet_run_trace, reports_each_instruction_run_with_the_registers)
{
	// The jump at 1 finds A equal to 1 and skips instruction 2, so index 2 is missing from the
	// trace. The registers are those after each step: A is already 1 at step 0, and X is 1 at step
	// 3, which copies A to X.
	const program p{{0x00, 0, 0, 1}, {0x15, 1, 0, 1}, {0x06, 0, 0, 0}, {0x07, 0, 0, 0}, ret_a};
	bpf_packet packet{};
	bpf_packet_init(&packet, bytes.data(), bytes.size());
	std::string steps;
	// The lambda captures nothing, so it can convert to a plain function pointer; the string
	// reaches it through context instead.
	const auto record = [](const bpf_run_step *step, void *context) {
		*static_cast<std::string *>(context) += std::to_string(step->index) + ":" +
							std::to_string(step->a) + "," +
							std::to_string(step->x) + " ";
	};
	const bpf_program prog = as_program(p);
	std::uint32_t result = 0;
	ASSERT_EQ(bpf_run_packet(&prog, &packet, &result, record, &steps), BPF_RUN_OK);
	EXPECT_EQ(steps, "0:1,0 1:1,0 3:1,1 4:1,1 ");
	EXPECT_EQ(result, 1U);
}

TEST(packet_run_refusals, a_program_the_kernel_refuses_is_not_run)
{
	// A jump counts from the next instruction: 0 + 1 + 5 = 6, outside a program of two.
	const program jumps_out{{0x05, 0, 0, 5}, ret_a};
	// This load gets a status of its own, which keeps what the runner does not model apart from
	// what is refused as invalid.
	const program parses{{0x20, 0, 0, 0xfffff034}, ret_a}; // poff
	bpf_packet packet{};
	bpf_packet_init(&packet, bytes.data(), bytes.size());
	std::uint32_t result = 0;
	bpf_program prog = as_program(jumps_out);
	EXPECT_EQ(bpf_run_packet(&prog, &packet, &result, nullptr, nullptr), BPF_RUN_REFUSED);
	prog = as_program(parses);
	EXPECT_EQ(bpf_run_packet(&prog, &packet, &result, nullptr, nullptr), BPF_RUN_NOT_MODELLED);
}

TEST(packet_run_facts, with_a_device_the_facts_given)
{
	// Loads ifindex 3 and moves it to X, loads hatype 1 and adds X, so the sum 4 needs both facts.
	const program p{
		{0x20, 0, 0, 0xfffff008}, {0x07, 0, 0, 0}, {0x28, 0, 0, 0xfffff01c}, {0x0c, 0, 0, 0}, ret_a};
	bpf_packet packet{};
	bpf_packet_init(&packet, bytes.data(), bytes.size());
	// Without this flag the first load would end the program, as in the ancillary cases, whatever
	// ifindex and hatype hold.
	packet.has_device = 1;
	packet.ifindex = 3;
	packet.hatype = 1;
	const bpf_program prog = as_program(p);
	std::uint32_t result = 0;
	ASSERT_EQ(bpf_run_packet(&prog, &packet, &result, nullptr, nullptr), BPF_RUN_OK);
	EXPECT_EQ(result, 4U);
}

// The two halves of each wide field differ, so a test can tell which 32-bit word was read.
// Arguments not set here stay 0.
bpf_seccomp_data call()
{
	bpf_seccomp_data data{};
	data.nr = 59;
	data.arch = 0xc000003e;
	data.instruction_pointer = 0x1122334455667788ULL;
	data.args[0] = 0xaaaaaaaabbbbbbbbULL;
	data.args[5] = 5;
	return data;
}

std::uint32_t run_seccomp(const program &p)
{
	const bpf_program prog = as_program(p);
	const bpf_seccomp_data data = call();
	std::uint32_t result = 0;
	EXPECT_EQ(bpf_run_seccomp(&prog, &data, &result, nullptr, nullptr), BPF_RUN_OK);
	return result;
}

TEST(seccomp_run, reads_the_record_in_the_hosts_order)
{
	EXPECT_EQ(run_seccomp({{0x20, 0, 0, 0}, ret_a}), 59U);
	EXPECT_EQ(run_seccomp({{0x20, 0, 0, 4}, ret_a}), 0xc000003eU);
	// The low word of a 64-bit field comes first on a little-endian host.
	const bool little = std::endian::native == std::endian::little;
	EXPECT_EQ(run_seccomp({{0x20, 0, 0, 8}, ret_a}), little ? 0x55667788U : 0x11223344U);
	EXPECT_EQ(run_seccomp({{0x20, 0, 0, 16}, ret_a}), little ? 0xbbbbbbbbU : 0xaaaaaaaaU);
	// The arguments start at offset 16, so args[5] is at 16 + 5 * 8 = 56. Its value fits the low
	// word, which leaves 0 in the first word on a big-endian host.
	EXPECT_EQ(run_seccomp({{0x20, 0, 0, 56}, ret_a}), little ? 5U : 0U);
	EXPECT_EQ(run_seccomp({{0x80, 0, 0, 0}, ret_a}), 64U); // ld #len is the record's size
}

TEST(seccomp_run, several_filters_in_the_kernels_order)
{
	const program allow{{0x06, 0, 0, 0x7fff0000}};
	const program errno_1{{0x06, 0, 0, 0x00050001}};
	const program errno_2{{0x06, 0, 0, 0x00050002}};
	const program trap{{0x06, 0, 0, 0x00030000}};
	const program kill_process{{0x06, 0, 0, 0x80000000}};
	const bpf_seccomp_data data = call();
	// Takes filters in the order they were installed, oldest first. It holds pointers to the named
	// programs above, which outlive the views built from them.
	const auto combined = [&data](std::initializer_list<const program *> filters) {
		std::vector<bpf_program> progs;
		std::transform(filters.begin(), filters.end(), std::back_inserter(progs),
			       [](const program *p) { return as_program(*p); });
		std::uint32_t result = 0;
		EXPECT_EQ(
			bpf_run_seccomp_filters(progs.data(), static_cast<int>(progs.size()), &data, &result),
			BPF_RUN_OK);
		return result;
	};
	// With no filter at all the outcome is ALLOW.
	EXPECT_EQ(combined({}), 0x7fff0000U);
	EXPECT_EQ(combined({&allow, &errno_1}), 0x00050001U);
	EXPECT_EQ(combined({&errno_1, &trap, &allow}), 0x00030000U);
	// Actions rank as signed numbers, the lowest winning: 0x80000000 is negative and so beats
	// TRAP, though it is the largest here when read as unsigned.
	EXPECT_EQ(combined({&trap, &kill_process}), 0x80000000U);
	// Of equal actions, the most recently installed filter's, which runs first.
	EXPECT_EQ(combined({&errno_1, &errno_2}), 0x00050002U);
	EXPECT_EQ(combined({&errno_2, &errno_1}), 0x00050001U);
}

TEST(seccomp_run, refuses_what_seccomp_refuses)
{
	// A half-word load is fine for a packet, as the loads cases show, but seccomp accepts only
	// whole 32-bit words from its record.
	const program packet_load{{0x28, 0, 0, 0}, ret_a};
	const bpf_program prog = as_program(packet_load);
	const bpf_seccomp_data data = call();
	std::uint32_t result = 0;
	EXPECT_EQ(bpf_run_seccomp(&prog, &data, &result, nullptr, nullptr), BPF_RUN_REFUSED);
	EXPECT_EQ(bpf_run_seccomp_filters(&prog, 1, &data, &result), BPF_RUN_REFUSED);
}

TEST(seccomp_action, as_the_kernel_acts_on_it)
{
	// Gives action and data in decimal: 0x00050001 splits into 0x00050000, which is 327680, and 1.
	const auto of = [](std::uint32_t result) {
		const bpf_seccomp_action a = bpf_seccomp_action_of(result);
		return std::to_string(a.action) + "/" + std::to_string(a.data);
	};
	EXPECT_EQ(of(0x7fff1234), "2147418112/0"); // ALLOW, its data unused
	EXPECT_EQ(of(0x00050001), "327680/1");     // ERRNO(1)
	EXPECT_EQ(of(0x0005ffff), "327680/4095");  // ERRNO, capped at MAX_ERRNO
	EXPECT_EQ(of(0x7ff00005), "2146435072/5"); // TRACE(5)
	EXPECT_EQ(of(0x00030007), "196608/7");     // TRAP(7)
	EXPECT_EQ(of(0x00000009), "0/0");          // KILL_THREAD
	EXPECT_EQ(of(0x00010000), "2147483648/0"); // unknown: KILL_PROCESS
	// One step below ALLOW's 0x7fff0000, yet not treated as ALLOW: an action must match a known
	// value exactly.
	EXPECT_EQ(of(0x7ffe0000), "2147483648/0");
}

} // namespace
