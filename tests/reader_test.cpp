// The reader gives the same program, or the same fault on the same line,
// whatever the size of its buffer, so that no token, comment or line end
// falling across a refill is read differently.
#include "program_reader.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace {

// A copy: fmemopen wants a writable buffer even to read.
// cppcheck-suppress passedByValue
bpf::read_result read_text(std::string text, std::size_t buffer_size)
{
	std::FILE *in = fmemopen(text.data(), text.size(), "r");
	// This is EXPECT, not ASSERT, because ASSERT returns without a value and this function must
	// return one.
	EXPECT_NE(in, nullptr);
	bpf::read_result result = bpf::read_program(in, bpf::read_options{buffer_size});
	(void)std::fclose(in);
	return result;
}

// Turns either outcome into one string, so a single comparison covers programs and faults. Faults
// start with "line " and instructions with a digit, which is how the faults test tells them apart.
std::string describe(const bpf::read_result &result)
{
	if (const auto *error = std::get_if<bpf::read_error>(&result))
		return "line " + std::to_string(error->line) + ": " + error->reason;
	std::string text;
	for (const bpf_insn &insn : std::get<std::vector<bpf_insn>>(result))
		text += std::to_string(insn.code) + " " + std::to_string(insn.jt) + " " +
			std::to_string(insn.jf) + " " + std::to_string(insn.k) + "\n";
	return text;
}

void append(std::string &text, std::initializer_list<std::string_view> pieces)
{
	for (const std::string_view piece : pieces)
		text += piece;
}

struct generated {
	std::vector<bpf_insn> insns;
	std::string numbers, rows, comma;
};

// Fields of every width, with the blanks, comments and line ends each shape
// allows, so that every kind of boundary falls somewhere in a small buffer.
generated generate(std::size_t count)
{
	generated g;
	std::uint32_t seed = 7;
	g.numbers = "# generated\r\n" + std::to_string(count) + "\n";
	g.rows = "/* generated */ static const struct sock_filter program[] = { // rows\n";
	g.comma = std::to_string(count);
	for (std::size_t i = 0; i < count; ++i) {
		// Unsigned arithmetic wraps at 32 bits. From 7 the first step gives 3429651764, split
		// below into code 52332, jt 85, jf 52 and, shifted right by 20, k 3270.
		seed = seed * 1103515245U + 12345U;
		const bpf_insn insn{static_cast<std::uint16_t>(seed >> 16U),
				    static_cast<std::uint8_t>(seed >> 8U), static_cast<std::uint8_t>(seed),
				    seed >> (seed % 32)};
		g.insns.push_back(insn);
		const std::string code = std::to_string(insn.code);
		const std::string jt = std::to_string(insn.jt);
		const std::string jf = std::to_string(insn.jf);
		const std::string k = std::to_string(insn.k);
		std::array<char, 16> hex{};
		(void)std::snprintf(hex.data(), hex.size(), "0x%xU", static_cast<unsigned>(insn.k));
		// The zeros before k check that it is read as decimal: 0003270 is 3270, not octal. The
		// periods 3, 5 and 7 share no factor, so the variations meet in every combination within
		// 105 instructions.
		append(g.numbers, {i % 3 == 0 ? "\t" : "", code, " ", jt, "  ", jf, " 000", k,
				   i % 5 == 0 ? " \r\n" : "\n", i % 7 == 0 ? "# a comment line\n\n" : ""});
		append(g.rows, {"\t{ ", code, i % 4 == 0 ? "u, /* code */ " : ", ", jt, ",\n ", jf, ", ",
				hex.data(), " },", i % 6 == 0 ? " // a row\n" : "\n"});
		append(g.comma, {",", code, " ", jt, " ", jf, " ", k});
	}
	// The faults test cuts exactly these three characters off, and the two added to comma below,
	// to put a fault there instead.
	g.rows += "};\n";
	g.comma += ",\n";
	return g;
}

constexpr std::size_t small_sizes_from = bpf::read_options::min_buffer_size;
constexpr std::size_t small_sizes_to = small_sizes_from + 48;

TEST(reader_buffer, every_shape_reads_the_same_through_any_buffer)
{
	const generated g = generate(400);
	// Built from insns rather than by the reader, so a mistake made alike at every buffer size
	// still fails.
	std::string expected;
	for (const bpf_insn &insn : g.insns)
		expected += std::to_string(insn.code) + " " + std::to_string(insn.jt) + " " +
			    std::to_string(insn.jf) + " " + std::to_string(insn.k) + "\n";
	for (const std::string *text : {&g.numbers, &g.rows, &g.comma}) {
		EXPECT_EQ(describe(read_text(*text, bpf::read_options{}.buffer_size)), expected);
		for (std::size_t size = small_sizes_from; size <= small_sizes_to; ++size)
			ASSERT_EQ(describe(read_text(*text, size)), expected) << "buffer of " << size << "\n"
									      << text->substr(0, 200);
	}
}

// A fault found after many refills: same line, same words.
TEST(reader_buffer, faults_are_the_same_through_any_buffer)
{
	const generated g = generate(60);
	const std::string long_k(70, '1');
	// In order: a 61st instruction where 60 were declared, a fifth number on the last line, a last
	// line whose k has 70 digits, a k of 2^32 (one more than 32 bits hold), a comment still open
	// at the end, an empty item between commas, and a carriage return with no line feed.
	const std::string cases[] = {
		g.numbers + "6 0 0 1\n",
		g.numbers.substr(0, g.numbers.size() - 1) + " 7\n",
		g.numbers.substr(0, g.numbers.rfind('\n', g.numbers.size() - 2) + 1) + "6 0 0 " + long_k +
			"\n",
		g.rows.substr(0, g.rows.size() - 3) + "{ 6, 0, 0, 0x100000000 } };\n",
		g.rows.substr(0, g.rows.size() - 3) + "/* never closed\n\n\n",
		g.comma.substr(0, g.comma.size() - 2) + ",,\n",
		g.numbers.substr(0, 200) + "\r6 0 0 0\n",
	};
	for (const std::string &text : cases) {
		const std::string expected = describe(read_text(text, bpf::read_options{}.buffer_size));
		// rfind from position 0 can match only at the start. Without this check, a text that read
		// cleanly at every size would pass as a fault.
		ASSERT_EQ(expected.rfind("line ", 0), 0U) << "not a fault: " << text.substr(0, 100);
		for (std::size_t size = small_sizes_from; size <= small_sizes_to; ++size)
			ASSERT_EQ(describe(read_text(text, size)), expected) << "buffer of " << size;
	}
}

TEST(reader_buffer, a_buffer_below_the_smallest_is_the_smallest)
{
	const generated g = generate(20);
	EXPECT_EQ(describe(read_text(g.rows, 1)), describe(read_text(g.rows, small_sizes_from)));
}

} // namespace
