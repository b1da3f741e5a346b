// The checker: the rules Linux applies to classic programs, for socket
// filters and, on top of them, for seccomp filters.
#include "bpf_check.h"
#include "bpf_isa.h"

#include <array>
#include <cstdint>

namespace {

namespace isa = bpf::isa;

// Collects findings: counts them all, keeps as many as there is room for.
class findings {
public:
	findings(bpf_check_finding *out, int capacity) : out_(out), capacity_(capacity) {}

	void add(std::int32_t index, bpf_check_problem problem, std::uint32_t detail = 0)
	{
		if (count_ < capacity_)
			out_[count_] = bpf_check_finding{index, static_cast<std::int32_t>(problem), detail};
		++count_;
	}

	[[nodiscard]] int count() const { return count_; }

private:
	bpf_check_finding *out_;
	int capacity_;
	int count_ = 0;
};

constexpr std::uint16_t code(std::uint16_t c, std::uint16_t op, std::uint16_t src = 0)
{
	return static_cast<std::uint16_t>(c | op | src);
}

constexpr std::uint16_t ret_x = code(isa::class_ret, isa::ret_x);

bool is_ancillary(std::uint32_t k)
{
	return k >= isa::ancillary_base && (k - isa::ancillary_base) % 4 == 0 &&
	       k - isa::ancillary_base < isa::ancillary_end;
}

bool is_conditional(const isa::form &form)
{
	return form.kind == isa::operand::test_k || form.kind == isa::operand::test_x;
}

bool is_scratch(std::uint16_t c)
{
	return c == code(isa::class_ld, isa::mode_mem) || c == code(isa::class_ldx, isa::mode_mem) ||
	       c == isa::class_st || c == isa::class_stx;
}

bool is_scratch_load(std::uint16_t c)
{
	return c == code(isa::class_ld, isa::mode_mem) || c == code(isa::class_ldx, isa::mode_mem);
}

// What seccomp takes beyond the checks every classic program passes: no
// packet loads but whole words of struct seccomp_data, no modulo, no MSH.
bool seccomp_allows(std::uint16_t c)
{
	const std::uint16_t cls = c & 0x07U;
	if (c == code(isa::class_ld, isa::size_w | isa::mode_abs) ||
	    c == code(isa::class_ld, isa::mode_len) || c == code(isa::class_ldx, isa::mode_len))
		return true;
	if (cls == isa::class_alu)
		return (c & 0xf0U) != isa::alu_mod;
	if (cls == isa::class_ld || cls == isa::class_ldx)
		return (c & 0xe0U) == isa::mode_imm || (c & 0xe0U) == isa::mode_mem;
	return true; // returns, stores, jumps and transfers that passed the classic check
}

constexpr std::uint32_t seccomp_data_size = 64; // struct seccomp_data

void check_instruction(const bpf_insn &insn, std::int32_t pc, std::int64_t length, int target, findings &out)
{
	const isa::form *form = isa::find_form(insn.code);
	if (form == nullptr) {
		out.add(pc, BPF_PROBLEM_UNKNOWN_CODE, insn.code);
		return;
	}
	if (insn.code == ret_x) {
		out.add(pc, BPF_PROBLEM_NOT_ALLOWED, insn.code);
		return;
	}
	const std::uint16_t op = insn.code & 0xf0U;
	const bool alu_k = (insn.code & 0x0fU) == isa::class_alu;
	if (alu_k && (op == isa::alu_div || op == isa::alu_mod) && insn.k == 0)
		out.add(pc, BPF_PROBLEM_DIVISION_BY_ZERO, insn.code);
	if (alu_k && (op == isa::alu_lsh || op == isa::alu_rsh) && insn.k >= 32)
		out.add(pc, BPF_PROBLEM_SHIFT_TOO_LARGE, insn.k);
	if (is_scratch(insn.code) && insn.k >= BPF_CHECK_MEMWORDS)
		out.add(pc, BPF_PROBLEM_SCRATCH_INDEX, insn.k);
	if (form->kind == isa::operand::jump && insn.k >= static_cast<std::uint64_t>(length - pc - 1))
		out.add(pc, BPF_PROBLEM_JUMP_PAST_END, insn.k);
	if (is_conditional(*form))
		for (const std::uint8_t offset : {insn.jt, insn.jf})
			if (pc + offset + 1 >= length)
				out.add(pc, BPF_PROBLEM_JUMP_PAST_END, offset);
	if (form->kind == isa::operand::packet && insn.k >= isa::ancillary_base && !is_ancillary(insn.k))
		out.add(pc, BPF_PROBLEM_UNKNOWN_ANCILLARY, insn.k);
	if (target != BPF_CHECK_SECCOMP)
		return;
	if (!seccomp_allows(insn.code))
		out.add(pc, BPF_PROBLEM_NOT_ALLOWED, insn.code);
	else if (insn.code == code(isa::class_ld, isa::size_w | isa::mode_abs) &&
		 (insn.k >= seccomp_data_size || insn.k % 4 != 0))
		out.add(pc, BPF_PROBLEM_SECCOMP_LOAD, insn.k);
}

// Scratch memory must be written before it is read on every path.  Jumps go
// only forward, so one pass carries, for each instruction, the cells written
// on every way into it; the walk is the kernel's, fall-through after a
// return included.
void check_scratch(const bpf_insn *insns, std::int32_t length, findings &out)
{
	std::array<std::uint16_t, BPF_CHECK_MAX_INSNS> into{};
	into.fill(0xffff);
	std::uint16_t written = 0;
	for (std::int32_t pc = 0; pc < length; ++pc) {
		written &= into[static_cast<std::size_t>(pc)];
		const bpf_insn &insn = insns[pc];
		const isa::form *form = isa::find_form(insn.code);
		if (insn.code == isa::class_st || insn.code == isa::class_stx) {
			written = static_cast<std::uint16_t>(written | 1U << insn.k);
		} else if (is_scratch_load(insn.code)) {
			if ((written & 1U << insn.k) == 0)
				out.add(pc, BPF_PROBLEM_SCRATCH_UNSET, insn.k);
		} else if (form != nullptr && form->kind == isa::operand::jump) {
			into[static_cast<std::size_t>(pc) + 1 + insn.k] &= written;
			written = 0xffff;
		} else if (form != nullptr && is_conditional(*form)) {
			into[static_cast<std::size_t>(pc) + 1 + insn.jt] &= written;
			into[static_cast<std::size_t>(pc) + 1 + insn.jf] &= written;
			written = 0xffff;
		}
	}
}

} // namespace

extern "C" int bpf_check(const struct bpf_program *program, int target, struct bpf_check_finding *found,
			 int capacity)
{
	findings out(found, capacity);
	const auto length = static_cast<std::int32_t>(program->bf_len);
	if (length <= 0) {
		out.add(-1, BPF_PROBLEM_EMPTY);
		return out.count();
	}
	if (length > BPF_CHECK_MAX_INSNS) {
		out.add(-1, BPF_PROBLEM_TOO_LONG, static_cast<std::uint32_t>(length));
		return out.count();
	}
	const bpf_insn *insns = program->bf_insns;
	for (std::int32_t pc = 0; pc < length; ++pc)
		check_instruction(insns[pc], pc, length, target, out);
	const std::uint16_t last = insns[length - 1].code;
	if (last != code(isa::class_ret, isa::ret_k) && last != code(isa::class_ret, isa::ret_a))
		out.add(length - 1, BPF_PROBLEM_NO_FINAL_RETURN, last);
	// The cells and jump targets are known to be in range only now.
	if (out.count() == 0)
		check_scratch(insns, length, out);
	return out.count();
}
