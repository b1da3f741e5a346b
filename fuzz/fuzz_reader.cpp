// The tool's reader on arbitrary bytes, two ways.
//
// As text: it must not crash or read out of bounds, must hold no more
// instructions than the text can spell, and must give the same program or
// the same fault through a small buffer as through the default one.
//
// As a program: the bytes are taken as instructions and written out here, in
// a shape, spacing and spelling they also choose; the reader must give back
// exactly those instructions.  The text comes from this writer, never from
// the reader's own output.
#include "program_reader.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

namespace {

// The shortest instruction in any form, "0 0 0 0".
constexpr std::size_t shortest_instruction = 7;

bpf::read_result read_bytes(const void *data, std::size_t size, std::size_t buffer_size,
			    bpf::byte_order order = bpf::byte_order::automatic)
{
	// fmemopen wants a writable buffer even to read, and none at all for
	// an empty input.
	std::vector<char> copy(static_cast<const char *>(data), static_cast<const char *>(data) + size);
	std::FILE *in = size == 0 ? std::fopen("/dev/null", "r") : fmemopen(copy.data(), copy.size(), "r");
	if (in == nullptr)
		std::abort();
	bpf::read_result result = bpf::read_program(in, bpf::read_options{buffer_size, order});
	(void)std::fclose(in);
	return result;
}

bool same(const bpf::read_result &a, const bpf::read_result &b)
{
	if (a.index() != b.index())
		return false;
	if (const auto *x = std::get_if<bpf::read_error>(&a)) {
		const auto &y = std::get<bpf::read_error>(b);
		return x->line == y.line && x->reason == y.reason;
	}
	const auto &x = std::get<std::vector<bpf_insn>>(a);
	const auto &y = std::get<std::vector<bpf_insn>>(b);
	return x.size() == y.size() &&
	       (x.empty() || std::memcmp(x.data(), y.data(), x.size() * sizeof x[0]) == 0);
}

// Takes choices from the front of the input.
class chooser {
public:
	chooser(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}
	unsigned byte()
	{
		if (next_ == size_)
			return 0;
		return data_[next_++];
	}
	[[nodiscard]] std::size_t left() const { return size_ - next_; }

private:
	const std::uint8_t *data_;
	std::size_t size_;
	std::size_t next_ = 0;
};

// A number as the shape allows it to be spelled.
std::string spell(std::uint32_t value, unsigned how, bool c_literal)
{
	std::array<char, 32> text{};
	if (!c_literal) {
		if ((how & 1U) != 0)
			(void)std::snprintf(text.data(), text.size(), "%03u", value);
		else
			(void)std::snprintf(text.data(), text.size(), "%u", value);
		return text.data();
	}
	static constexpr std::array<const char *, 8> suffixes{"", "u", "U", "l", "UL", "llu", "LL", "uLL"};
	switch (how & 3U) {
	case 0:
		(void)std::snprintf(text.data(), text.size(), "%u", value);
		break;
	case 1:
		(void)std::snprintf(text.data(), text.size(), "0x%x", value);
		break;
	case 2:
		(void)std::snprintf(text.data(), text.size(), "0X%08X", value);
		break;
	default:
		(void)std::snprintf(text.data(), text.size(), "0%o", value);
		break;
	}
	return std::string(text.data()) + suffixes[(how >> 2U) & 7U];
}

std::string blank(unsigned how, bool c_shape)
{
	switch (how & 7U) {
	case 1:
		return "  ";
	case 2:
		return "\t";
	case 3:
		return c_shape ? " /* c */ " : " ";
	case 4:
		return c_shape ? "\r\n" : " ";
	default:
		return " ";
	}
}

std::string write_program(chooser &in, std::vector<bpf_insn> &insns)
{
	const unsigned shape = in.byte() % 3;
	while (in.left() >= 8) {
		bpf_insn insn{};
		insn.code = static_cast<std::uint16_t>(in.byte() | in.byte() << 8U);
		insn.jt = static_cast<std::uint8_t>(in.byte());
		insn.jf = static_cast<std::uint8_t>(in.byte());
		insn.k = in.byte() | in.byte() << 8U | in.byte() << 16U |
			 static_cast<std::uint32_t>(in.byte()) << 24U;
		insns.push_back(insn);
	}
	const bool c_shape = shape == 1;
	const unsigned how = in.byte();
	std::string text = (how & 1U) != 0 ? "# written by the fuzzer\n" : "";
	if (c_shape)
		text += (how & 2U) != 0 ? "struct sock_filter f[] = { // rows\n" : "";
	else
		text += std::to_string(insns.size()) + (shape == 0 ? "\n" : "");
	for (const bpf_insn &insn : insns) {
		const std::array<std::uint32_t, 4> fields{insn.code, insn.jt, insn.jf, insn.k};
		const unsigned style = insn.k ^ insn.code;
		if (shape == 2)
			text += ",";
		if (c_shape)
			text += "{";
		for (std::size_t f = 0; f < fields.size(); ++f) {
			if (f > 0)
				text += c_shape ? "," : "";
			text += blank(style >> (3 * f), c_shape) +
				spell(fields[f], style >> (2 * f), c_shape);
		}
		text += c_shape ? " },\n" : shape == 0 ? ((style & 1U) != 0 ? " \r\n" : "\n") : "";
	}
	if (c_shape && (how & 2U) != 0)
		text += "};\n";
	if (shape == 2)
		text += (how & 4U) != 0 ? ",\n" : "\n";
	return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	const std::size_t small = bpf::read_options::min_buffer_size + (size % 61);
	const bpf::read_result result = read_bytes(data, size, bpf::read_options{}.buffer_size);
	if (const auto *error = std::get_if<bpf::read_error>(&result)) {
		const bool placed = error->line != 0 ? error->line <= size + 1 : error->offset <= size;
		if (error->reason.empty() || !placed)
			std::abort();
	} else if (std::get<std::vector<bpf_insn>>(result).size() * shortest_instruction > size) {
		std::abort();
	}
	if (!same(result, read_bytes(data, size, small)))
		std::abort();

	chooser in(data, size);
	std::vector<bpf_insn> insns;
	const std::string text = write_program(in, insns);
	if (insns.empty())
		return 0;
	if (!same(read_bytes(text.data(), text.size(), small), bpf::read_result{insns}))
		std::abort();

	// The same instructions as binary records in either order, read in it;
	// a first code below 0x100 puts a NUL in the first two bytes, which is
	// what tells binary from text.
	if (insns[0].code >= 0x100)
		return 0;
	for (const bool little : {true, false}) {
		std::string records;
		const auto put = [&records, little](std::uint32_t value, std::size_t bytes) {
			for (std::size_t i = 0; i < bytes; ++i)
				records += static_cast<char>(value >> (8 * (little ? i : bytes - 1 - i)));
		};
		for (const bpf_insn &insn : insns) {
			put(insn.code, 2);
			put(insn.jt, 1);
			put(insn.jf, 1);
			put(insn.k, 4);
		}
		const bpf::byte_order order = little ? bpf::byte_order::little : bpf::byte_order::big;
		if (!same(read_bytes(records.data(), records.size(), small, order), bpf::read_result{insns}))
			std::abort();
	}
	return 0;
}
