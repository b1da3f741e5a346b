// The tool's reader on arbitrary bytes: it must not crash or read out of
// bounds, must hold no more instructions than the text can spell, and what
// it accepts must read back the same once printed as numbers.
#include "program_reader.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <variant>
#include <vector>

namespace {

// The shortest instruction in any form, "0 0 0 0".
constexpr std::size_t shortest_instruction = 7;

bpf::read_result read_bytes(const void *data, std::size_t size)
{
	// fmemopen wants a writable buffer even to read, and none at all for
	// an empty input.
	std::vector<char> copy(static_cast<const char *>(data), static_cast<const char *>(data) + size);
	std::FILE *in = size == 0 ? std::fopen("/dev/null", "r") : fmemopen(copy.data(), copy.size(), "r");
	if (in == nullptr)
		std::abort();
	bpf::read_result result = bpf::read_program(in);
	(void)std::fclose(in);
	return result;
}

// The numbers form goes through the reader's fast path, C rows through
// its general one: both must give back what was accepted.
std::string as_numbers(const std::vector<bpf_insn> &insns)
{
	std::string text = std::to_string(insns.size()) + "\n";
	for (const bpf_insn &insn : insns)
		text += std::to_string(insn.code) + " " + std::to_string(insn.jt) + " " +
			std::to_string(insn.jf) + " " + std::to_string(insn.k) + "\n";
	return text;
}

std::string as_rows(const std::vector<bpf_insn> &insns)
{
	std::string text = "struct bpf_insn program[] = {\n";
	for (const bpf_insn &insn : insns)
		text += "{ " + std::to_string(insn.code) + ", " + std::to_string(insn.jt) + ", " +
			std::to_string(insn.jf) + ", " + std::to_string(insn.k) + " },\n";
	return text + "};\n";
}

bool same(const std::vector<bpf_insn> &a, const bpf::read_result &result)
{
	const auto *b = std::get_if<std::vector<bpf_insn>>(&result);
	if (b == nullptr || b->size() != a.size())
		return false;
	for (std::size_t i = 0; i < a.size(); ++i) {
		const bpf_insn &x = a[i];
		const bpf_insn &y = (*b)[i];
		if (x.code != y.code || x.jt != y.jt || x.jf != y.jf || x.k != y.k)
			return false;
	}
	return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	const bpf::read_result result = read_bytes(data, size);
	if (const auto *error = std::get_if<bpf::read_error>(&result)) {
		if (error->reason.empty() || error->line == 0 || error->line > size + 1)
			std::abort();
		return 0;
	}
	const auto &insns = std::get<std::vector<bpf_insn>>(result);
	if (insns.size() * shortest_instruction > size)
		std::abort();
	const std::string numbers = as_numbers(insns);
	const std::string rows = as_rows(insns);
	if (!same(insns, read_bytes(numbers.data(), numbers.size())) ||
	    !same(insns, read_bytes(rows.data(), rows.size())))
		std::abort();
	return 0;
}
