// The runner: the classic interpreter's semantics as Linux implements them
// (it translates classic programs and runs the translation): A and X start
// at 0, arithmetic is on 32 bits, division or modulo by an X of 0 ends the
// program with 0, shifts by X take its low five bits, and a load the packet
// cannot satisfy ends the program with 0.
#include "bpf_run.h"
#include "bpf_isa.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>

namespace {

namespace isa = bpf::isa;

struct machine {
	std::uint32_t a = 0;
	std::uint32_t x = 0;
	std::array<std::uint32_t, BPF_CHECK_MEMWORDS> m{};
};

// How a load ended.
enum class load { value, end_with_zero, end_with_a, not_modelled };

std::uint32_t alu(std::uint16_t op, std::uint32_t a, std::uint32_t operand)
{
	switch (op) {
	case isa::alu_add:
		return a + operand;
	case isa::alu_sub:
		return a - operand;
	case isa::alu_mul:
		return a * operand;
	case isa::alu_div:
		return a / operand;
	case isa::alu_mod:
		return a % operand;
	case isa::alu_or:
		return a | operand;
	case isa::alu_and:
		return a & operand;
	case isa::alu_xor:
		return a ^ operand;
	case isa::alu_lsh:
		return a << (operand & 31U);
	case isa::alu_rsh:
		return a >> (operand & 31U);
	default: // neg
		return 0U - a;
	}
}

bool test(std::uint16_t op, std::uint32_t a, std::uint32_t operand)
{
	switch (op) {
	case isa::jmp_jeq:
		return a == operand;
	case isa::jmp_jgt:
		return a > operand;
	case isa::jmp_jge:
		return a >= operand;
	default: // jset
		return (a & operand) != 0;
	}
}

std::size_t size_of(std::uint16_t c)
{
	switch (c & 0x18U) {
	case isa::size_h:
		return 2;
	case isa::size_b:
		return 1;
	default:
		return 4;
	}
}

// Loads for socket filters: packet bytes in network order, and the facts.
class packet_loads {
public:
	explicit packet_loads(const bpf_packet &packet) : p_(packet) {}

	[[nodiscard]] std::uint32_t length() const { return p_.len; }

	load absolute(std::uint32_t k, std::size_t size, const machine &regs, std::uint32_t &value) const
	{
		if (k >= isa::ancillary_base)
			return ancillary(k - isa::ancillary_base, regs, value);
		return bytes(static_cast<std::int32_t>(k), size, value) ? load::value : load::end_with_zero;
	}

	load indexed(std::uint32_t offset, std::size_t size, std::uint32_t &value) const
	{
		return bytes(static_cast<std::int32_t>(offset), size, value) ? load::value
									     : load::end_with_zero;
	}

private:
	// An offset below 0 reaches, from -0x100000 up, the network header and,
	// from -0x200000 up, the link-layer header; lower ones nothing.
	bool bytes(std::int32_t offset, std::size_t size, std::uint32_t &value) const
	{
		std::int64_t at = offset;
		if (offset < 0) {
			const auto network = static_cast<std::int32_t>(isa::network_base);
			const auto link = static_cast<std::int32_t>(isa::link_base);
			const std::int32_t base = offset >= network ? p_.network_offset
						  : offset >= link  ? p_.link_offset
								    : -1;
			if (base < 0)
				return false;
			at = std::int64_t{base} + offset - (offset >= network ? network : link);
		}
		if (at < 0 || at + static_cast<std::int64_t>(size) > p_.len)
			return false;
		value = 0;
		for (std::size_t i = 0; i < size; ++i)
			value = value << 8U | p_.data[at + static_cast<std::int64_t>(i)];
		return true;
	}

	// The words Linux defines, by offset / 4 (the checker has made sure the
	// offset is one of them); no device ends the program at ifidx and hatype.
	load ancillary(std::uint32_t offset, const machine &regs, std::uint32_t &value) const
	{
		const std::size_t word = offset / 4;
		constexpr std::size_t ifidx = 2;
		constexpr std::size_t hatype = 7;
		if ((word == ifidx || word == hatype) && p_.has_device == 0)
			return load::end_with_a;
		constexpr std::optional<std::uint32_t>
			parsed; // nla, nlan and poff parse the packet as the kernel does
		const std::array<std::optional<std::uint32_t>, 16> words{
			p_.protocol,     p_.pkttype, p_.ifindex, parsed,       parsed,          p_.mark,
			p_.queue,        p_.hatype,  p_.rxhash,  p_.cpu,       regs.a ^ regs.x, p_.vlan_tci,
			p_.vlan_present, parsed,     p_.random,  p_.vlan_tpid,
		};
		if (!words[word])
			return load::not_modelled;
		value = *words[word];
		return load::value;
	}

	const bpf_packet &p_;
};

// Loads for seccomp: whole words of struct seccomp_data, in the host's order.
class seccomp_loads {
public:
	explicit seccomp_loads(const bpf_seccomp_data &data) : d_(data) {}

	[[nodiscard]] static std::uint32_t length() { return sizeof(bpf_seccomp_data); }

	load absolute(std::uint32_t k, std::size_t /*size*/, const machine & /*regs*/,
		      std::uint32_t &value) const
	{
		// The record read as the words the kernel reads.
		// NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
		std::memcpy(&value, reinterpret_cast<const unsigned char *>(&d_) + k, sizeof value);
		return load::value;
	}

	static load indexed(std::uint32_t /*offset*/, std::size_t /*size*/, std::uint32_t & /*value*/)
	{
		return load::end_with_zero; // the checker refuses these
	}

private:
	const bpf_seccomp_data &d_;
};

static_assert(sizeof(bpf_seccomp_data) == 64);

// What an instruction leaves the program to do next.
enum class flow { next, jump, end, not_modelled };

template <typename Loads>
flow execute_load(const bpf_insn &insn, const Loads &loads, machine &regs, std::uint32_t &result)
{
	const std::uint16_t mode = insn.code & 0xe0U;
	std::uint32_t value = 0;
	load how = load::value;
	if (mode == isa::mode_imm)
		value = insn.k;
	else if (mode == isa::mode_len)
		value = loads.length();
	else if (mode == isa::mode_mem)
		value = regs.m[insn.k];
	else if (mode == isa::mode_ind)
		how = loads.indexed(regs.x + insn.k, size_of(insn.code), value);
	else // abs, and msh, which reads one byte the same way
		how = loads.absolute(insn.k, mode == isa::mode_msh ? 1 : size_of(insn.code), regs, value);
	if (how == load::not_modelled)
		return flow::not_modelled;
	if (how != load::value) {
		result = how == load::end_with_a ? regs.a : 0;
		return flow::end;
	}
	if (mode == isa::mode_msh)
		regs.x = (value & 0xfU) << 2U;
	else if ((insn.code & 0x07U) == isa::class_ld)
		regs.a = value;
	else
		regs.x = value;
	return flow::next;
}

flow execute_alu(const bpf_insn &insn, machine &regs, std::uint32_t &result)
{
	const std::uint16_t op = insn.code & 0xf0U;
	const std::uint32_t operand = (insn.code & isa::src_x) != 0 ? regs.x : insn.k;
	if ((op == isa::alu_div || op == isa::alu_mod) && operand == 0) {
		result = 0;
		return flow::end;
	}
	regs.a = alu(op, regs.a, operand);
	return flow::next;
}

// Runs one instruction; a jump sets `offset`, an end sets `result`.
template <typename Loads>
flow execute(const bpf_insn &insn, const Loads &loads, machine &regs, std::uint32_t &offset,
	     std::uint32_t &result)
{
	const std::uint16_t c = insn.code;
	switch (c & 0x07U) {
	case isa::class_ld:
	case isa::class_ldx:
		return execute_load(insn, loads, regs, result);
	case isa::class_st:
		regs.m[insn.k] = regs.a;
		return flow::next;
	case isa::class_stx:
		regs.m[insn.k] = regs.x;
		return flow::next;
	case isa::class_alu:
		return execute_alu(insn, regs, result);
	case isa::class_jmp:
		if ((c & 0xf0U) == isa::jmp_ja)
			offset = insn.k;
		else
			offset = test(c & 0xf0U, regs.a, (c & isa::src_x) != 0 ? regs.x : insn.k) ? insn.jt
												  : insn.jf;
		return flow::jump;
	case isa::class_ret:
		result = (c & 0x18U) == isa::ret_a ? regs.a : insn.k;
		return flow::end;
	default: // misc
		if ((c & 0xf8U) == isa::misc_tax)
			regs.x = regs.a;
		else
			regs.a = regs.x;
		return flow::next;
	}
}

// The checker has made sure that every jump lands inside and that the last
// instruction returns, so the walk ends.
template <typename Loads>
int interpret(const bpf_program &program, const Loads &loads, std::uint32_t &result, bpf_run_trace trace,
	      void *context)
{
	const bpf_insn *insns = program.bf_insns;
	machine regs;
	for (std::uint32_t pc = 0;;) {
		std::uint32_t offset = 0;
		const flow how = execute(insns[pc], loads, regs, offset, result);
		if (how == flow::not_modelled)
			return BPF_RUN_NOT_MODELLED;
		if (trace != nullptr) {
			const bpf_run_step step{static_cast<std::int32_t>(pc), regs.a, regs.x};
			trace(&step, context);
		}
		if (how == flow::end)
			return BPF_RUN_OK;
		pc += 1 + (how == flow::jump ? offset : 0);
	}
}

bool accepted(const bpf_program &program, int target)
{
	return bpf_check(&program, target, nullptr, 0) == 0;
}

std::int32_t action_only(std::uint32_t result)
{
	return static_cast<std::int32_t>(result & 0xffff0000U);
}

} // namespace

extern "C" void bpf_packet_init(struct bpf_packet *packet, const uint8_t *data, uint32_t len)
{
	*packet = bpf_packet{};
	packet->data = data;
	packet->len = len;
	packet->network_offset = 0;
	packet->link_offset = -1;
}

extern "C" int bpf_run_packet(const struct bpf_program *program, const struct bpf_packet *packet,
			      uint32_t *result, bpf_run_trace trace, void *context)
{
	if (!accepted(*program, BPF_CHECK_SOCKET))
		return BPF_RUN_REFUSED;
	return interpret(*program, packet_loads(*packet), *result, trace, context);
}

extern "C" int bpf_run_seccomp(const struct bpf_program *program, const struct bpf_seccomp_data *data,
			       uint32_t *result, bpf_run_trace trace, void *context)
{
	if (!accepted(*program, BPF_CHECK_SECCOMP))
		return BPF_RUN_REFUSED;
	return interpret(*program, seccomp_loads(*data), *result, trace, context);
}

extern "C" int bpf_run_seccomp_filters(const struct bpf_program *programs, int count,
				       const struct bpf_seccomp_data *data, uint32_t *result)
{
	constexpr std::uint32_t allow = 0x7fff0000U;
	std::uint32_t chosen = allow;
	// The most recent filter runs first, and of equal actions the first wins.
	for (int i = count - 1; i >= 0; --i) {
		std::uint32_t one = 0;
		const int status = bpf_run_seccomp(&programs[i], data, &one, nullptr, nullptr);
		if (status != BPF_RUN_OK)
			return status;
		if (action_only(one) < action_only(chosen))
			chosen = one;
	}
	*result = chosen;
	return BPF_RUN_OK;
}

extern "C" struct bpf_seccomp_action bpf_seccomp_action_of(uint32_t result)
{
	constexpr std::uint32_t kill_process = 0x80000000U;
	constexpr std::uint32_t kill_thread = 0x00000000U;
	constexpr std::uint32_t trap = 0x00030000U;
	constexpr std::uint32_t errno_action = 0x00050000U;
	constexpr std::uint32_t user_notif = 0x7fc00000U;
	constexpr std::uint32_t trace = 0x7ff00000U;
	constexpr std::uint32_t log = 0x7ffc0000U;
	constexpr std::uint32_t allow = 0x7fff0000U;
	constexpr std::uint32_t max_errno = 4095;
	const std::uint32_t action = result & 0xffff0000U;
	const std::uint32_t data = result & 0xffffU;
	switch (action) {
	case errno_action:
		return {action, data > max_errno ? max_errno : data};
	case trap:
	case trace:
		return {action, data};
	case kill_thread:
	case kill_process:
	case user_notif:
	case log:
	case allow:
		return {action, 0};
	default:
		return {kill_process, 0};
	}
}
