// bpf_image on arbitrary instructions and indices: always one bounded,
// NUL-terminated line.
#include "bpf_dump.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::size_t longest_line = 99;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	bpf_insn insn{};
	std::int32_t index = 0;
	// An input needs twelve bytes, eight for the instruction and four for the index; bytes past
	// those are ignored.
	if (size < sizeof insn + sizeof index)
		return 0;
	std::memcpy(&insn, data, sizeof insn);
	std::memcpy(&index, data + sizeof insn, sizeof index);
	const char *text = bpf_image(&insn, index);
	const void *end = std::memchr(text, '\0', longest_line + 1);
	// strpbrk needs a terminated string, so it runs only after a NUL turned up at offset 99 or
	// earlier.
	if (end == nullptr || std::strpbrk(text, "\n\r") != nullptr)
		std::abort();
	return 0;
}
