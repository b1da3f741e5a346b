// The dump routine: one pass over the program, one output call per line.
#include "bpf_dump.h"

#include <cstdint>
#include <cstdio>

namespace {

constexpr int initializer_level = 2;

// The count is signed whatever the record declares: a top bit set means the
// program is empty, and then bf_insns is never followed.
std::int32_t instruction_count(const bpf_program &program)
{
	return static_cast<std::int32_t>(program.bf_len);
}

} // namespace

// Output results are ignored by design: a failed write does not stop the walk.
extern "C" void bpf_dump(const struct bpf_program *program, int level)
{
	const std::int32_t n = instruction_count(*program);
	const bpf_insn *const insns = program->bf_insns;

	if (level > initializer_level) {
		(void)std::printf("%d\n", n);
		for (std::int32_t i = 0; i < n; ++i) {
			const bpf_insn &insn = insns[i];
			(void)std::printf("%u %u %u %u\n", unsigned{insn.code}, unsigned{insn.jt},
					  unsigned{insn.jf}, unsigned{insn.k});
		}
	} else if (level == initializer_level) {
		for (std::int32_t i = 0; i < n; ++i) {
			const bpf_insn &insn = insns[i];
			(void)std::printf("{ 0x%x, %d, %d, 0x%08x },\n", unsigned{insn.code}, int{insn.jt},
					  int{insn.jf}, unsigned{insn.k});
		}
	} else {
		for (std::int32_t i = 0; i < n; ++i)
			(void)std::puts(bpf_image(&insns[i], i));
	}
}
