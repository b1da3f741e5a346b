// The companion renderer: one row per instruction form with the expected
// text in full, the edges of jump targets, unknown encodings, and a sweep
// over every opcode showing each text is one bounded line.
#include "bpf_dump.h"
#include "bpf_isa.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

namespace {

struct image_case {
	bpf_insn insn;
	int index;
	const char *expected;
};

void PrintTo(const image_case &c, std::ostream *os)
{
	*os << c.expected;
}

class image_form : public testing::TestWithParam<image_case> {};

TEST_P(image_form, renders_the_line)
{
	EXPECT_STREQ(bpf_image(&GetParam().insn, GetParam().index), GetParam().expected);
}

// One row per case, laid out as a table.
// clang-format off
INSTANTIATE_TEST_SUITE_P(loads, image_form, testing::Values(
	image_case{{0x20, 0, 0, 12}, 0, "l0:\tld [12]"},
	image_case{{0x28, 0, 0, 12}, 1, "l1:\tldh [12]"},
	image_case{{0x30, 0, 0, 23}, 2, "l2:\tldb [23]"},
	image_case{{0x40, 0, 0, 14}, 3, "l3:\tld [x + 14]"},
	image_case{{0x48, 0, 0, 16}, 4, "l4:\tldh [x + 16]"},
	image_case{{0x50, 0, 0, 0}, 5, "l5:\tldb [x + 0]"},
	image_case{{0x00, 0, 0, 0x800}, 6, "l6:\tld #0x800"},
	image_case{{0x80, 0, 0, 0}, 7, "l7:\tld #len"},
	image_case{{0x60, 0, 0, 15}, 8, "l8:\tld M[15]"},
	image_case{{0x01, 0, 0, 0}, 9, "l9:\tldx #0x0"},
	image_case{{0x81, 0, 0, 0}, 10, "l10:\tldx #len"},
	image_case{{0x61, 0, 0, 3}, 11, "l11:\tldx M[3]"},
	image_case{{0xb1, 0, 0, 14}, 12, "l12:\tldxb 4*([14]&0xf)"},
	image_case{{0x20, 0, 0, 0xfffff000}, 13, "l13:\tld #proto"}));

// Linux ancillary loads by the assembler's names, in every width it names
// them in; offsets it has no name for stay raw.
INSTANTIATE_TEST_SUITE_P(ancillary_loads, image_form, testing::Values(
	image_case{{0x30, 0, 0, 0xfffff004}, 0, "l0:\tldb #type"},
	image_case{{0x20, 0, 0, 0xfffff008}, 0, "l0:\tld #ifidx"},
	image_case{{0x28, 0, 0, 0xfffff02c}, 0, "l0:\tldh #vlan_tci"},
	image_case{{0x20, 0, 0, 0xfffff038}, 0, "l0:\tld #rand"},
	image_case{{0x20, 0, 0, 0xfffff03c}, 0, "l0:\tld #vlan_tpid"},
	image_case{{0x20, 0, 0, 0xfffff028}, 0, "l0:\tld [4294963240]"},   // the XOR of A and X: no name
	image_case{{0x20, 0, 0, 0xfffff040}, 0, "l0:\tld [4294963264]"},   // past the last
	image_case{{0x20, 0, 0, 0xfffff001}, 0, "l0:\tld [4294963201]"},   // between two
	image_case{{0x40, 0, 0, 0xfffff000}, 0, "l0:\tld [x + 4294963200]"}, // indexed: never named
	image_case{{0x28, 1, 0, 0xfffff000}, 0, "l0:\tldh #proto\t(unused) jt=1 jf=0"}));

INSTANTIATE_TEST_SUITE_P(stores, image_form, testing::Values(
	image_case{{0x02, 0, 0, 1}, 0, "l0:\tst M[1]"},
	image_case{{0x03, 0, 0, 2}, 0, "l0:\tstx M[2]"}));

INSTANTIATE_TEST_SUITE_P(arithmetic, image_form, testing::Values(
	image_case{{0x04, 0, 0, 1}, 0, "l0:\tadd #0x1"},
	image_case{{0x14, 0, 0, 2}, 0, "l0:\tsub #0x2"},
	image_case{{0x24, 0, 0, 3}, 0, "l0:\tmul #0x3"},
	image_case{{0x34, 0, 0, 4}, 0, "l0:\tdiv #0x4"},
	image_case{{0x94, 0, 0, 5}, 0, "l0:\tmod #0x5"},
	image_case{{0x54, 0, 0, 0xff}, 0, "l0:\tand #0xff"},
	image_case{{0x44, 0, 0, 0x80000000}, 0, "l0:\tor #0x80000000"},
	image_case{{0xa4, 0, 0, 0xffffffff}, 0, "l0:\txor #0xffffffff"},
	image_case{{0x64, 0, 0, 8}, 0, "l0:\tlsh #0x8"},
	image_case{{0x74, 0, 0, 16}, 0, "l0:\trsh #0x10"},
	image_case{{0x0c, 0, 0, 0}, 0, "l0:\tadd x"},
	image_case{{0x1c, 0, 0, 0}, 0, "l0:\tsub x"},
	image_case{{0x2c, 0, 0, 0}, 0, "l0:\tmul x"},
	image_case{{0x3c, 0, 0, 0}, 0, "l0:\tdiv x"},
	image_case{{0x9c, 0, 0, 0}, 0, "l0:\tmod x"},
	image_case{{0x5c, 0, 0, 0}, 0, "l0:\tand x"},
	image_case{{0x4c, 0, 0, 0}, 0, "l0:\tor x"},
	image_case{{0xac, 0, 0, 0}, 0, "l0:\txor x"},
	image_case{{0x6c, 0, 0, 0}, 0, "l0:\tlsh x"},
	image_case{{0x7c, 0, 0, 0}, 0, "l0:\trsh x"},
	image_case{{0x84, 0, 0, 0}, 0, "l0:\tneg"}));

INSTANTIATE_TEST_SUITE_P(jumps, image_form, testing::Values(
	image_case{{0x05, 0, 0, 2}, 3, "l3:\tja l6"},
	image_case{{0x15, 0, 1, 0x800}, 1, "l1:\tjeq #0x800, l2, l3"},
	image_case{{0x25, 2, 3, 5}, 0, "l0:\tjgt #0x5, l3, l4"},
	image_case{{0x35, 1, 0, 0}, 0, "l0:\tjge #0x0, l2, l1"},
	image_case{{0x45, 4, 0, 0x1fff}, 5, "l5:\tjset #0x1fff, l10, l6"},
	image_case{{0x1d, 0, 1, 0}, 0, "l0:\tjeq x, l1, l2"},
	image_case{{0x2d, 1, 0, 0}, 0, "l0:\tjgt x, l2, l1"},
	image_case{{0x3d, 0, 0, 0}, 0, "l0:\tjge x, l1, l1"},
	image_case{{0x4d, 7, 9, 0}, 0, "l0:\tjset x, l8, l10"}));

INSTANTIATE_TEST_SUITE_P(returns_and_transfers, image_form, testing::Values(
	image_case{{0x06, 0, 0, 262144}, 9, "l9:\tret #262144"},
	image_case{{0x06, 0, 0, 0xffffffff}, 0, "l0:\tret #4294967295"},
	image_case{{0x0e, 0, 0, 0}, 0, "l0:\tret x"},
	image_case{{0x16, 0, 0, 0}, 0, "l0:\tret a"},
	image_case{{0x07, 0, 0, 0}, 0, "l0:\ttax"},
	image_case{{0x87, 0, 0, 0}, 0, "l0:\ttxa"}));

// Targets are index + 1 + offset, worked out without overflow.
INSTANTIATE_TEST_SUITE_P(jump_targets, image_form, testing::Values(
	image_case{{0x15, 255, 255, 1}, 0, "l0:\tjeq #0x1, l256, l256"},
	image_case{{0x15, 255, 0, 1}, INT_MAX, "l2147483647:\tjeq #0x1, l2147483903, l2147483648"},
	image_case{{0x05, 0, 0, 0xffffffff}, 0, "l0:\tja l4294967296"},
	image_case{{0x05, 0, 0, 0xffffffff}, INT_MAX, "l2147483647:\tja l6442450943"},
	image_case{{0x05, 0, 0, 0}, INT_MIN, "l-2147483648:\tja l-2147483647"},
	image_case{{0x15, 0, 0, 0}, -1, "l-1:\tjeq #0x0, l0, l0"}));

// Fields a form does not use are shown when they are set, outside a comment,
// so that no assembler takes the line.
INSTANTIATE_TEST_SUITE_P(unused_fields, image_form, testing::Values(
	image_case{{0x28, 1, 2, 12}, 0, "l0:\tldh [12]\t(unused) jt=1 jf=2"},
	image_case{{0x28, 0, 255, 12}, 0, "l0:\tldh [12]\t(unused) jt=0 jf=255"},
	image_case{{0x07, 0, 0, 5}, 0, "l0:\ttax\t(unused) k=0x5"},
	image_case{{0x87, 3, 0, 0xffffffff}, 0, "l0:\ttxa\t(unused) jt=3 jf=0 k=0xffffffff"},
	image_case{{0x84, 0, 0, 1}, 0, "l0:\tneg\t(unused) k=0x1"},
	image_case{{0x0c, 0, 0, 7}, 0, "l0:\tadd x\t(unused) k=0x7"},
	image_case{{0x1d, 0, 0, 7}, 0, "l0:\tjeq x, l1, l1\t(unused) k=0x7"},
	image_case{{0x05, 1, 1, 0}, 0, "l0:\tja l1\t(unused) jt=1 jf=1"},
	image_case{{0x16, 0, 0, 9}, 0, "l0:\tret a\t(unused) k=0x9"},
	image_case{{0x80, 0, 0, 4}, 0, "l0:\tld #len\t(unused) k=0x4"}));

// Codes with unused bits set, or an unassigned size, mode, operation or
// source, are not instructions and show all four raw fields.
INSTANTIATE_TEST_SUITE_P(unknown_codes, image_form, testing::Values(
	image_case{{0x18, 0, 0, 0}, 0, "l0:\t(invalid) code=0x18 jt=0 jf=0 k=0x0"},   // ld with size 0x18
	image_case{{0x38, 0, 0, 0}, 0, "l0:\t(invalid) code=0x38 jt=0 jf=0 k=0x0"},   // ld, abs, size 0x18
	image_case{{0xc0, 0, 0, 0}, 0, "l0:\t(invalid) code=0xc0 jt=0 jf=0 k=0x0"},   // unassigned mode
	image_case{{0x08, 0, 0, 0}, 0, "l0:\t(invalid) code=0x8 jt=0 jf=0 k=0x0"},    // ld #k with size h
	image_case{{0x21, 0, 0, 0}, 0, "l0:\t(invalid) code=0x21 jt=0 jf=0 k=0x0"},   // ldx [k]
	image_case{{0xa1, 0, 0, 0}, 0, "l0:\t(invalid) code=0xa1 jt=0 jf=0 k=0x0"},   // msh with size w
	image_case{{0x22, 0, 0, 0}, 0, "l0:\t(invalid) code=0x22 jt=0 jf=0 k=0x0"},   // st with mode bits
	image_case{{0x8c, 0, 0, 0}, 0, "l0:\t(invalid) code=0x8c jt=0 jf=0 k=0x0"},   // neg x
	image_case{{0xb4, 0, 0, 0}, 0, "l0:\t(invalid) code=0xb4 jt=0 jf=0 k=0x0"},   // unassigned alu op
	image_case{{0x0d, 0, 0, 0}, 0, "l0:\t(invalid) code=0xd jt=0 jf=0 k=0x0"},    // ja x
	image_case{{0x55, 0, 0, 0}, 0, "l0:\t(invalid) code=0x55 jt=0 jf=0 k=0x0"},   // unassigned jump
	image_case{{0x1e, 0, 0, 0}, 0, "l0:\t(invalid) code=0x1e jt=0 jf=0 k=0x0"},   // ret with rval 0x18
	image_case{{0x0f, 0, 0, 0}, 0, "l0:\t(invalid) code=0xf jt=0 jf=0 k=0x0"},    // misc 0x08
	image_case{{0x106, 1, 2, 3}, 4, "l4:\t(invalid) code=0x106 jt=1 jf=2 k=0x3"}, // ret #k, high byte set
	image_case{{0xffff, 255, 255, 0xffffffff}, INT_MIN,
		   "l-2147483648:\t(invalid) code=0xffff jt=255 jf=255 k=0xffffffff"}));

// clang-format on

bool is_one_line(const char *text)
{
	return std::strlen(text) > 0 && std::strpbrk(text, "\n\r") == nullptr;
}

// One of the longest lines, which the renderer's buffer must hold whole.
constexpr const char *longest_line =
	"l-2147483648:\tjset x, l-2147483647, l-2147483647\t(unused) k=0xffffffff";

// The sweep is one loop per field extreme, which the complexity count penalises.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
TEST(image_sweep, every_code_gives_one_line_no_longer_than_the_longest)
{
	std::size_t longest = 0;
	constexpr std::uint32_t ks[] = {0, 1, 0x7fffffff, 0x80000000, 0xffffffff};
	constexpr int indices[] = {INT_MIN, -1, 0, INT_MAX};
	constexpr std::uint8_t offsets[] = {0, 255};
	std::size_t named = 0;
	for (std::uint32_t code = 0; code <= 0xffff; ++code) {
		const auto c = static_cast<std::uint16_t>(code);
		if (bpf::isa::find_form(c) != nullptr)
			++named;
		for (const std::uint32_t k : ks)
			for (const int index : indices)
				for (const std::uint8_t jt : offsets)
					for (const std::uint8_t jf : offsets) {
						const bpf_insn insn{c, jt, jf, k};
						const char *text = bpf_image(&insn, index);
						ASSERT_TRUE(is_one_line(text))
							<< "code " << code << " k " << k << " index " << index
							<< ": \"" << text << '"';
						longest = std::max(longest, std::strlen(text));
					}
	}
	EXPECT_EQ(named, bpf::isa::forms.size());
	EXPECT_EQ(longest, std::strlen(longest_line));
	const bpf_insn widest{0x4d, 0, 0, 0xffffffff};
	EXPECT_STREQ(bpf_image(&widest, INT_MIN), longest_line);
}

TEST(image_buffer, is_reused_within_a_thread_and_separate_between_threads)
{
	const bpf_insn a{0x06, 0, 0, 1};
	const bpf_insn b{0x06, 0, 0, 2};
	const char *first = bpf_image(&a, 0);
	const char *second = bpf_image(&b, 0);
	EXPECT_EQ(first, second);
	EXPECT_STREQ(second, "l0:\tret #2");

	const char *other = nullptr;
	std::thread([&other, &a] { other = bpf_image(&a, 0); }).join();
	EXPECT_NE(other, first);
	EXPECT_STREQ(first, "l0:\tret #2");
}

// The program the assembler round trip uses holds every named form.
TEST(image_forms, the_assembler_fixture_covers_the_whole_table)
{
	std::ifstream fixture(ALL_FORMS_FIXTURE);
	ASSERT_TRUE(fixture) << ALL_FORMS_FIXTURE;
	std::set<unsigned> in_fixture;
	std::string line;
	bool count_seen = false;
	while (std::getline(fixture, line)) {
		if (line.empty() || line[0] == '#')
			continue;
		if (!std::exchange(count_seen, true))
			continue;
		unsigned code = 0;
		std::istringstream(line) >> code;
		in_fixture.insert(code);
	}
	std::set<unsigned> in_table;
	for (const bpf::isa::form &form : bpf::isa::forms)
		in_table.insert(form.code);
	EXPECT_EQ(in_fixture, in_table);
}

} // namespace
