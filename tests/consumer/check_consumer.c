/* A caller of the checker and the runner, from C. */
#include <bpf_check.h>
#include <bpf_run.h>

#include <stdio.h>

int main(void)
{
	/* For the packet below, the halfword at 12 is 0x0806, so the jump falls through to index 2 and
	   returns 0x40000, printed as 262144; another type skips to index 3 and returns 0. */
	static const struct bpf_insn arp_only[] = {
		{0x28, 0, 0, 12}, {0x15, 0, 1, 0x806}, {0x06, 0, 0, 0x40000}, {0x06, 0, 0, 0}};
	/* From index 0 this jumps to 0 + 1 + 7 = 8, past the single instruction. */
	static const struct bpf_insn bad[] = {{0x05, 0, 0, 7}};
	static const unsigned char arp[14] = {[12] = 0x08, [13] = 0x06};
	const struct bpf_program good = {4, arp_only};
	const struct bpf_program jumps_out = {1, bad};
	struct bpf_check_finding findings[4];
	const int count = bpf_check(&jumps_out, BPF_CHECK_SOCKET, findings, 4);
	struct bpf_packet packet;
	bpf_packet_init(&packet, arp, sizeof arp);
	uint32_t result = 0;
	const int status = bpf_run_packet(&good, &packet, &result, NULL, NULL);
	(void)printf("%d %d %u\n", bpf_check(&good, BPF_CHECK_SOCKET, NULL, 0), count,
		     (unsigned)findings[0].problem);
	(void)printf("%d %u\n", status, (unsigned)result);
	return 0;
}
