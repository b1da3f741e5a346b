/* A caller that links libbpfdump alone and renders the listing itself. */
#include <bpf_dump.h>

#include <stdio.h>

const char *bpf_image(const struct bpf_insn *insn, int index)
{
	static char line[64];
	(void)snprintf(line, sizeof line, "mine %d: %u", index, (unsigned)insn->code);
	return line;
}

int main(void)
{
	static const struct bpf_insn accept_all[] = {{0x06, 0, 0, 0xffffffff}};
	const struct bpf_program program = {1, accept_all};
	bpf_dump(&program, 1);
	return 0;
}
