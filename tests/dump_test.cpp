// bpf_dump's contract: the three forms byte for byte, the choice of form by
// level, the signed count, and the call sequence of the listing form.
#include "bpf_dump.h"
#include "recording_image.h"
#include "stdout_capture.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int listing_level = 1;
constexpr int rows_level = 2;
constexpr int numbers_level = 3;

std::string dump(const bpf_program &program, int level)
{
	reset_image_calls();
	stdout_capture capture;
	bpf_dump(&program, level);
	return capture.text();
}

std::string dump(const std::vector<bpf_insn> &insns, int level)
{
	const bpf_program program{static_cast<std::uint32_t>(insns.size()), insns.data()};
	return dump(program, level);
}

const std::vector<bpf_insn> worked_example{{0x28, 0, 0, 12}, {0x15, 0, 1, 6}};

struct level_case {
	int level;
	std::string expected;
};

class worked_example_by_level : public testing::TestWithParam<level_case> {};

TEST_P(worked_example_by_level, prints_the_selected_form)
{
	EXPECT_EQ(dump(worked_example, GetParam().level), GetParam().expected);
}

const std::string example_listing =
	recorded_text(0, worked_example[0]) + "\n" + recorded_text(1, worked_example[1]) + "\n";
const std::string example_rows = "{ 0x28, 0, 0, 0x0000000c },\n"
				 "{ 0x15, 0, 1, 0x00000006 },\n";
const std::string example_numbers = "2\n"
				    "40 0 0 12\n"
				    "21 0 1 6\n";

INSTANTIATE_TEST_SUITE_P(levels, worked_example_by_level,
			 testing::Values(level_case{INT_MIN, example_listing},
					 level_case{-5, example_listing}, level_case{0, example_listing},
					 level_case{1, example_listing}, level_case{2, example_rows},
					 level_case{3, example_numbers}, level_case{100, example_numbers},
					 level_case{INT_MAX, example_numbers}));

TEST(field_extremes, print_unsigned_and_in_full)
{
	const std::vector<bpf_insn> insns{
		{0x0000, 0, 0, 0x00000000},
		{0xffff, 255, 255, 0xffffffff},
		{0x0015, 255, 0, 0x80000000},
	};
	EXPECT_EQ(dump(insns, numbers_level), "3\n"
					      "0 0 0 0\n"
					      "65535 255 255 4294967295\n"
					      "21 255 0 2147483648\n");
	EXPECT_EQ(dump(insns, rows_level), "{ 0x0, 0, 0, 0x00000000 },\n"
					   "{ 0xffff, 255, 255, 0xffffffff },\n"
					   "{ 0x15, 255, 0, 0x80000000 },\n");
}

struct empty_case {
	std::uint32_t bf_len;
	std::string count_line;
};

class empty_program : public testing::TestWithParam<empty_case> {};

// A null bf_insns would crash the test if it were ever followed.
TEST_P(empty_program, writes_the_count_line_alone_and_reads_no_instruction)
{
	const bpf_program program{GetParam().bf_len, nullptr};
	EXPECT_EQ(dump(program, numbers_level), GetParam().count_line);
	EXPECT_EQ(dump(program, rows_level), "");
	EXPECT_EQ(dump(program, listing_level), "");
	EXPECT_TRUE(image_calls().empty());
}

INSTANTIATE_TEST_SUITE_P(counts, empty_program,
			 testing::Values(empty_case{0, "0\n"}, empty_case{0x80000000U, "-2147483648\n"},
					 empty_case{0xffffffffU, "-1\n"}));

TEST(listing, calls_bpf_image_in_order_and_writes_each_text_before_the_next_call)
{
	const std::vector<bpf_insn> insns{{0x28, 0, 0, 12}, {0x15, 0, 1, 0x800}, {0x06, 0, 0, 0}};
	const bpf_program program{3, insns.data()};
	reset_image_calls();
	std::string output;
	{
		stdout_capture capture;
		// The probe flushes the stream first, so at each call it sees every
		// line that bpf_dump has handed to standard output until then.
		set_output_probe([&capture] { return capture.text(); });
		bpf_dump(&program, listing_level);
		output = capture.text();
	}

	std::string expected;
	ASSERT_EQ(image_calls().size(), insns.size());
	for (std::size_t i = 0; i < insns.size(); ++i) {
		const image_call &call = image_calls()[i];
		EXPECT_EQ(call.index, static_cast<int>(i));
		EXPECT_EQ(call.insn, &insns[i]);
		EXPECT_EQ(call.written_before, expected) << "before call " << i;
		expected += recorded_text(static_cast<int>(i), insns[i]) + "\n";
	}
	// The double returns one buffer, overwritten each time: a text kept for
	// later would show up as the last one.
	EXPECT_EQ(output, expected);
}

// A page holding the worked example and its program record, then made
// read-only: any write by bpf_dump would fault.
class read_only_program {
public:
	read_only_program()
	    : page_(static_cast<std::size_t>(sysconf(_SC_PAGESIZE))),
	      // MAP_ANONYMOUS asks for a descriptor of -1.
	      // cppcheck-suppress invalidFunctionArg
	      memory_(mmap(nullptr, page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0))
	{
		if (memory_ == MAP_FAILED)
			throw std::runtime_error("mmap failed");
		auto *insns = static_cast<bpf_insn *>(memory_);
		std::memcpy(insns, worked_example.data(), sizeof(bpf_insn) * worked_example.size());
		const bpf_program record{static_cast<std::uint32_t>(worked_example.size()), insns};
		std::memcpy(insns + worked_example.size(), &record, sizeof record);
		if (mprotect(memory_, page_, PROT_READ) != 0)
			throw std::runtime_error("mprotect failed");
	}
	~read_only_program() { (void)munmap(memory_, page_); }
	read_only_program(const read_only_program &) = delete;
	read_only_program &operator=(const read_only_program &) = delete;
	read_only_program(read_only_program &&) = delete;
	read_only_program &operator=(read_only_program &&) = delete;

	[[nodiscard]] const bpf_program &program() const
	{
		const void *record = static_cast<const bpf_insn *>(memory_) + worked_example.size();
		return *static_cast<const bpf_program *>(record);
	}

private:
	std::size_t page_;
	void *memory_;
};

TEST(read_only, the_program_may_live_in_read_only_memory)
{
	const read_only_program page;
	EXPECT_EQ(dump(page.program(), numbers_level), example_numbers);
	EXPECT_EQ(dump(page.program(), rows_level), example_rows);
	EXPECT_EQ(dump(page.program(), listing_level), example_listing);
}

} // namespace
