// The classic BPF instruction set: every encoding this project names, in one
// table.  An opcode is an instruction only when its whole 16-bit value is one
// of the codes below; every other value is not an instruction.
#ifndef BPF_ISA_H
#define BPF_ISA_H

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace bpf::isa {

// Instruction classes (bits 0-2).
inline constexpr std::uint16_t class_ld = 0x00;
inline constexpr std::uint16_t class_ldx = 0x01;
inline constexpr std::uint16_t class_st = 0x02;
inline constexpr std::uint16_t class_stx = 0x03;
inline constexpr std::uint16_t class_alu = 0x04;
inline constexpr std::uint16_t class_jmp = 0x05;
inline constexpr std::uint16_t class_ret = 0x06;
inline constexpr std::uint16_t class_misc = 0x07;

// Load sizes (bits 3-4).
inline constexpr std::uint16_t size_w = 0x00;
inline constexpr std::uint16_t size_h = 0x08;
inline constexpr std::uint16_t size_b = 0x10;

// Load modes (bits 5-7).
inline constexpr std::uint16_t mode_imm = 0x00;
inline constexpr std::uint16_t mode_abs = 0x20;
inline constexpr std::uint16_t mode_ind = 0x40;
inline constexpr std::uint16_t mode_mem = 0x60;
inline constexpr std::uint16_t mode_len = 0x80;
inline constexpr std::uint16_t mode_msh = 0xa0;

// Arithmetic operations (bits 4-7).
inline constexpr std::uint16_t alu_add = 0x00;
inline constexpr std::uint16_t alu_sub = 0x10;
inline constexpr std::uint16_t alu_mul = 0x20;
inline constexpr std::uint16_t alu_div = 0x30;
inline constexpr std::uint16_t alu_or = 0x40;
inline constexpr std::uint16_t alu_and = 0x50;
inline constexpr std::uint16_t alu_lsh = 0x60;
inline constexpr std::uint16_t alu_rsh = 0x70;
inline constexpr std::uint16_t alu_neg = 0x80;
inline constexpr std::uint16_t alu_mod = 0x90;
inline constexpr std::uint16_t alu_xor = 0xa0;

// Jump operations (bits 4-7).
inline constexpr std::uint16_t jmp_ja = 0x00;
inline constexpr std::uint16_t jmp_jeq = 0x10;
inline constexpr std::uint16_t jmp_jgt = 0x20;
inline constexpr std::uint16_t jmp_jge = 0x30;
inline constexpr std::uint16_t jmp_jset = 0x40;

// Operand source of arithmetic and jumps (bit 3).
inline constexpr std::uint16_t src_k = 0x00;
inline constexpr std::uint16_t src_x = 0x08;

// Return value (bits 3-4).
inline constexpr std::uint16_t ret_k = 0x00;
inline constexpr std::uint16_t ret_x = 0x08;
inline constexpr std::uint16_t ret_a = 0x10;

// Register transfers (bits 3-7).
inline constexpr std::uint16_t misc_tax = 0x00;
inline constexpr std::uint16_t misc_txa = 0x80;

// What follows the mnemonic, and so which of jt, jf and k the form uses.
enum class operand : std::uint8_t {
	none,      // tax, txa, neg
	packet,    // [k]
	indexed,   // [x + k]
	immediate, // #0xk
	length,    // #len
	scratch,   // M[k]
	ip_header, // 4*([k]&0xf)
	x,         // x
	a,         // a
	value,     // #k, a return value in decimal
	jump,      // the label at index + 1 + k
	test_k,    // #0xk, then the labels at index + 1 + jt and index + 1 + jf
	test_x,    // x, then the same two labels
};

constexpr bool uses_k(operand kind)
{
	switch (kind) {
	case operand::packet:
	case operand::indexed:
	case operand::immediate:
	case operand::scratch:
	case operand::ip_header:
	case operand::value:
	case operand::jump:
	case operand::test_k:
		return true;
	default:
		return false;
	}
}

constexpr bool uses_jt_jf(operand kind)
{
	return kind == operand::test_k || kind == operand::test_x;
}

struct form {
	std::uint16_t code;
	std::string_view mnemonic;
	operand kind;
};

inline constexpr std::array forms{
	form{class_ld | size_w | mode_abs, "ld", operand::packet},
	form{class_ld | size_h | mode_abs, "ldh", operand::packet},
	form{class_ld | size_b | mode_abs, "ldb", operand::packet},
	form{class_ld | size_w | mode_ind, "ld", operand::indexed},
	form{class_ld | size_h | mode_ind, "ldh", operand::indexed},
	form{class_ld | size_b | mode_ind, "ldb", operand::indexed},
	form{class_ld | size_w | mode_imm, "ld", operand::immediate},
	form{class_ld | size_w | mode_len, "ld", operand::length},
	form{class_ld | size_w | mode_mem, "ld", operand::scratch},

	form{class_ldx | size_w | mode_imm, "ldx", operand::immediate},
	form{class_ldx | size_w | mode_len, "ldx", operand::length},
	form{class_ldx | size_w | mode_mem, "ldx", operand::scratch},
	form{class_ldx | size_b | mode_msh, "ldxb", operand::ip_header},

	form{class_st, "st", operand::scratch},
	form{class_stx, "stx", operand::scratch},

	form{class_alu | alu_add | src_k, "add", operand::immediate},
	form{class_alu | alu_sub | src_k, "sub", operand::immediate},
	form{class_alu | alu_mul | src_k, "mul", operand::immediate},
	form{class_alu | alu_div | src_k, "div", operand::immediate},
	form{class_alu | alu_mod | src_k, "mod", operand::immediate},
	form{class_alu | alu_and | src_k, "and", operand::immediate},
	form{class_alu | alu_or | src_k, "or", operand::immediate},
	form{class_alu | alu_xor | src_k, "xor", operand::immediate},
	form{class_alu | alu_lsh | src_k, "lsh", operand::immediate},
	form{class_alu | alu_rsh | src_k, "rsh", operand::immediate},
	form{class_alu | alu_add | src_x, "add", operand::x},
	form{class_alu | alu_sub | src_x, "sub", operand::x},
	form{class_alu | alu_mul | src_x, "mul", operand::x},
	form{class_alu | alu_div | src_x, "div", operand::x},
	form{class_alu | alu_mod | src_x, "mod", operand::x},
	form{class_alu | alu_and | src_x, "and", operand::x},
	form{class_alu | alu_or | src_x, "or", operand::x},
	form{class_alu | alu_xor | src_x, "xor", operand::x},
	form{class_alu | alu_lsh | src_x, "lsh", operand::x},
	form{class_alu | alu_rsh | src_x, "rsh", operand::x},
	form{class_alu | alu_neg, "neg", operand::none},

	form{class_jmp | jmp_ja, "ja", operand::jump},
	form{class_jmp | jmp_jeq | src_k, "jeq", operand::test_k},
	form{class_jmp | jmp_jgt | src_k, "jgt", operand::test_k},
	form{class_jmp | jmp_jge | src_k, "jge", operand::test_k},
	form{class_jmp | jmp_jset | src_k, "jset", operand::test_k},
	form{class_jmp | jmp_jeq | src_x, "jeq", operand::test_x},
	form{class_jmp | jmp_jgt | src_x, "jgt", operand::test_x},
	form{class_jmp | jmp_jge | src_x, "jge", operand::test_x},
	form{class_jmp | jmp_jset | src_x, "jset", operand::test_x},

	form{class_ret | ret_k, "ret", operand::value},
	form{class_ret | ret_x, "ret", operand::x},
	form{class_ret | ret_a, "ret", operand::a},

	form{class_misc | misc_tax, "tax", operand::none},
	form{class_misc | misc_txa, "txa", operand::none},
};

// Linux reads loads at these offsets, counted down from the top of the
// 32-bit range, as facts about the packet rather than its bytes.
inline constexpr std::uint32_t ancillary_base = 0xfffff000; // -0x1000
inline constexpr std::uint32_t ancillary_end = 64;          // every word below it is defined

// Loads at negative offsets above these reach the network and the link
// layer headers.
inline constexpr std::uint32_t network_base = 0xfff00000; // -0x100000
inline constexpr std::uint32_t link_base = 0xffe00000;    // -0x200000

struct ancillary {
	std::uint32_t offset; // from ancillary_base
	std::string_view name;
};

// The names the kernel's assembler gives them (it has none for offset 40,
// the XOR of A and X).
inline constexpr std::array ancillaries{
	ancillary{0, "proto"},  ancillary{4, "type"},      ancillary{8, "ifidx"},
	ancillary{12, "nla"},   ancillary{16, "nlan"},     ancillary{20, "mark"},
	ancillary{24, "queue"}, ancillary{28, "hatype"},   ancillary{32, "rxhash"},
	ancillary{36, "cpu"},   ancillary{44, "vlan_tci"}, ancillary{48, "vlan_avail"},
	ancillary{52, "poff"},  ancillary{56, "rand"},     ancillary{60, "vlan_tpid"},
};

// The named ancillary load at packet offset `k`, or nothing.
constexpr const ancillary *find_ancillary(std::uint32_t k)
{
	const auto *found = std::find_if(ancillaries.begin(), ancillaries.end(),
					 [k](const ancillary &a) { return k == ancillary_base + a.offset; });
	return found == ancillaries.end() ? nullptr : found;
}

namespace detail {

inline constexpr std::size_t code_space = 0x100; // every named code fits in 8 bits
inline constexpr std::uint8_t no_form = 0xff;

consteval std::array<std::uint8_t, code_space> make_form_index()
{
	static_assert(forms.size() < no_form);
	std::array<std::uint8_t, code_space> index{};
	index.fill(no_form);
	for (std::size_t i = 0; i < forms.size(); ++i) {
		const std::uint16_t code = forms[i].code;
		if (code >= code_space || index[code] != no_form)
			throw "instruction table: code out of range or named twice";
		index[code] = static_cast<std::uint8_t>(i);
	}
	return index;
}

inline constexpr std::array<std::uint8_t, code_space> form_index = make_form_index();

} // namespace detail

// The form whose code is exactly `code`, or nothing.
constexpr const form *find_form(std::uint16_t code)
{
	if (code >= detail::code_space)
		return nullptr;
	const std::uint8_t i = detail::form_index[code];
	return i == detail::no_form ? nullptr : &forms[i];
}

} // namespace bpf::isa

#endif // BPF_ISA_H
