/*
 * Dumps a program of one return at levels 1, 2 and 3.
 */
#include <bpf_dump.h>

int main(void)
{
	static const struct bpf_insn accept_all[] = {{0x06, 0, 0, 0xffffffff}};
	const struct bpf_program program = {1, accept_all};
	bpf_dump(&program, 1);
	bpf_dump(&program, 2);
	bpf_dump(&program, 3);
	return 0;
}
