/*
 * Writes a program to standard output, either as raw 8-byte records or as text through bpf_dump.
 */
#include "views.h"

#include <array>
#include <bit>
#include <cstdio>

namespace bpf {
namespace {

// The records as the kernel holds them, in the order asked for or the host's.
void write_binary(const std::vector<bpf_insn> &insns, byte_order order)
{
	// Both automatic and host end up at the machine's own order here.
	const bool little = order == byte_order::little ||
			    (order != byte_order::big && std::endian::native == std::endian::little);
	for (const bpf_insn &insn : insns) {
		std::array<unsigned char, 8> record{};
		// Byte i of the value, counted from the lowest, goes to the front or the back of the
		// field: code 0x15 becomes 15 00 in little order and 00 15 in big.
		const auto put = [&record, little](std::size_t at, std::uint32_t value, std::size_t bytes) {
			for (std::size_t i = 0; i < bytes; ++i)
				record[at + (little ? i : bytes - 1 - i)] =
					static_cast<unsigned char>(value >> (8 * i));
		};
		put(0, insn.code, 2);
		put(2, insn.jt, 1);
		put(3, insn.jf, 1);
		put(4, insn.k, 4);
		(void)std::fwrite(record.data(), 1, record.size(), stdout);
	}
}

} // namespace

void show(const view &how, const std::vector<bpf_insn> &insns, const std::string &about)
{
	// Returning before the comment line keeps the binary output to records alone.
	if (how.binary) {
		write_binary(insns, how.order);
		return;
	}
	if (!about.empty())
		(void)std::printf("# %s\n", about.c_str());
	const bpf_program program{static_cast<std::uint32_t>(insns.size()), insns.data()};
	bpf_dump(&program, how.level);
}

} // namespace bpf
