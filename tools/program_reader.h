// Reads a classic BPF program from text in any of the three shapes that
// people hold one in, detected from the text itself:
//
//   numbers     a count line, then "code jt jf k" per line, all decimal;
//   C rows      "{ code, jt, jf, k }," per instruction, C integer literals
//               (with their suffixes), optionally inside "... = {" and "};",
//               with C comments wherever a blank may stand;
//   comma form  "count,code jt jf k,code jt jf k,..." on one line.
//
// Blank lines, '#' comment lines, surrounding blanks and CRLF line ends are
// accepted in each.  The input is read as a stream through one buffer;
// memory grows with the instructions actually read, never with the count the
// text claims.
//
// Or raw binary: the 8-byte records as the kernel holds them, told from text
// by its first two bytes, one of which is a NUL or another control byte that
// text never starts with (every instruction's code is below 0x100, so one of
// a record's first two bytes is 0).
#ifndef PROGRAM_READER_H
#define PROGRAM_READER_H

#include "bpf_dump.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <variant>
#include <vector>

namespace bpf {

struct read_error {
	std::uint64_t line;   // 1-based line of the fault in text, 0 in binary
	std::uint64_t offset; // byte offset of the fault in binary
	std::string reason;
};

enum class byte_order { automatic, little, big, host };

// The order the records of a binary program are in, when `automatic`: the
// order in which more of its codes are instructions, and the host's where
// both orders fit equally.
byte_order infer_byte_order(const std::vector<std::uint8_t> &records);

using read_result = std::variant<std::vector<bpf_insn>, read_error>;

struct read_options {
	// The smallest buffer that holds the longest token the reader keeps.
	static constexpr std::size_t min_buffer_size = 80;
	// Bytes read from the input at a time; tests make it small to reach
	// every refill boundary.
	std::size_t buffer_size = std::size_t{1} << 16U;
	// How binary records are read.
	byte_order order = byte_order::automatic;
};

// Reads the whole of `input`; a read failure is an error like any other.
read_result read_program(std::FILE *input, const read_options &options = {});

} // namespace bpf

#endif
