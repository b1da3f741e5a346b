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

std::string as_numbers(const std::vector<bpf_insn> &insns)
{
	std::string text = std::to_string(insns.size()) + "\n";
	for (const bpf_insn &insn : insns)
		text += std::to_string(insn.code) + " " + std::to_string(insn.jt) + " " +
			std::to_string(insn.jf) + " " + std::to_string(insn.k) + "\n";
	return text;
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
	const bpf::read_result again = read_bytes(numbers.data(), numbers.size());
	const auto *reread = std::get_if<std::vector<bpf_insn>>(&again);
	if (reread == nullptr || reread->size() != insns.size())
		std::abort();
	for (std::size_t i = 0; i < insns.size(); ++i) {
		const bpf_insn &a = insns[i];
		const bpf_insn &b = (*reread)[i];
		if (a.code != b.code || a.jt != b.jt || a.jf != b.jf || a.k != b.k)
			std::abort();
	}
	return 0;
}
