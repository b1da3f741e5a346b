// The companion renderer: one instruction as one line of classic BPF
// assembler, "l<index>:\t<instruction>", with every jump target written as
// the label it reaches, so that a whole listing assembles back to its program.
#include "bpf_dump.h"
#include "bpf_isa.h"

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

using bpf::isa::operand;

// The longest line, a jump on x at index INT_MIN with every unused field
// at its widest, takes 70 characters (a test pins it); the rest is headroom.
constexpr std::size_t line_capacity = 128;

using line_buffer = std::array<char, line_capacity>;

// The text bpf_image returns, reused on every call of a thread.
thread_local line_buffer current_line; // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

// Appends to a fixed buffer; text past its end is dropped, never overrun.
class line_writer {
public:
	explicit line_writer(line_buffer &buffer)
	    : begin_(buffer.data()), end_(buffer.data() + buffer.size() - 1)
	{}

	line_writer &text(std::string_view s)
	{
		for (const char c : s) {
			if (next_ == end_)
				break;
			*next_++ = c;
		}
		return *this;
	}

	line_writer &decimal(std::int64_t value) { return number(value, 10); }

	line_writer &hex(std::uint32_t value) { return text("0x").number(value, 16); }

	const char *finish()
	{
		*next_ = '\0';
		return begin_;
	}

private:
	template <typename Int>
	line_writer &number(Int value, int base)
	{
		const auto result = std::to_chars(next_, end_, value, base);
		if (result.ec == std::errc{})
			next_ = result.ptr;
		return *this;
	}

	char *begin_;
	char *next_ = begin_;
	char *end_;
};

// Offsets count from the next instruction; 64 bits hold index + 1 + any k.
std::int64_t jump_target(int index, std::uint32_t offset)
{
	return std::int64_t{index} + 1 + offset;
}

void write_label(line_writer &out, std::int64_t position)
{
	out.text("l").decimal(position);
}

void write_operand(line_writer &out, const bpf_insn &insn, int index, operand kind)
{
	switch (kind) {
	case operand::none:
		break;
	case operand::packet:
		if (const bpf::isa::ancillary *named = bpf::isa::find_ancillary(insn.k))
			out.text(" #").text(named->name);
		else
			out.text(" [").decimal(insn.k).text("]");
		break;
	case operand::indexed:
		out.text(" [x + ").decimal(insn.k).text("]");
		break;
	case operand::immediate:
		out.text(" #").hex(insn.k);
		break;
	case operand::length:
		out.text(" #len");
		break;
	case operand::scratch:
		out.text(" M[").decimal(insn.k).text("]");
		break;
	case operand::ip_header:
		out.text(" 4*([").decimal(insn.k).text("]&0xf)");
		break;
	case operand::x:
		out.text(" x");
		break;
	case operand::a:
		out.text(" a");
		break;
	case operand::value:
		out.text(" #").decimal(insn.k);
		break;
	case operand::jump:
		out.text(" ");
		write_label(out, jump_target(index, insn.k));
		break;
	case operand::test_k:
	case operand::test_x:
		if (kind == operand::test_k)
			out.text(" #").hex(insn.k);
		else
			out.text(" x");
		out.text(", ");
		write_label(out, jump_target(index, insn.jt));
		out.text(", ");
		write_label(out, jump_target(index, insn.jf));
		break;
	}
}

// Fields the form leaves unused are shown when set, so the listing hides
// nothing, and outside a comment: no assembler takes the line, so the
// program cannot silently reassemble without them.
void write_unused_fields(line_writer &out, const bpf_insn &insn, operand kind)
{
	const bool show_jumps = !bpf::isa::uses_jt_jf(kind) && (insn.jt != 0 || insn.jf != 0);
	const bool show_k = !bpf::isa::uses_k(kind) && insn.k != 0;
	if (!show_jumps && !show_k)
		return;
	out.text("\t(unused)");
	if (show_jumps)
		out.text(" jt=").decimal(insn.jt).text(" jf=").decimal(insn.jf);
	if (show_k)
		out.text(" k=").hex(insn.k);
}

// No assembler takes this line for an instruction, so a program holding an
// unknown code cannot silently reassemble into a different one.
void write_unknown(line_writer &out, const bpf_insn &insn)
{
	out.text("(invalid) code=")
		.hex(insn.code)
		.text(" jt=")
		.decimal(insn.jt)
		.text(" jf=")
		.decimal(insn.jf)
		.text(" k=")
		.hex(insn.k);
}

} // namespace

extern "C" const char *bpf_image(const struct bpf_insn *insn, int index)
{
	line_writer out(current_line);
	write_label(out, index);
	out.text(":\t");
	if (const bpf::isa::form *form = bpf::isa::find_form(insn->code)) {
		out.text(form->mnemonic);
		write_operand(out, *insn, index, form->kind);
		write_unused_fields(out, *insn, form->kind);
	} else {
		write_unknown(out, *insn);
	}
	return out.finish();
}
