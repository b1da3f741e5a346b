/*
 * Builds a filter that accepts IPv4 TCP packets to port 22 on Ethernet and
 * rejects the rest, then prints it in each of the three forms.
 */
#include <stdio.h>

#include "bpf_dump.h"

static const struct bpf_insn ssh_filter[] = {
	{0x28, 0, 0, 12},     /* ldh [12]            EtherType */
	{0x15, 0, 8, 0x0800}, /* jeq #0x800          IPv4, else reject */
	{0x30, 0, 0, 23},     /* ldb [23]            IP protocol */
	{0x15, 0, 6, 6},      /* jeq #0x6            TCP, else reject */
	{0x28, 0, 0, 20},     /* ldh [20]            flags and fragment offset */
	{0x45, 4, 0, 0x1fff}, /* jset #0x1fff        a later fragment: reject */
	{0xb1, 0, 0, 14},     /* ldxb 4*([14]&0xf)   IP header length */
	{0x48, 0, 0, 16},     /* ldh [x + 16]        TCP destination port */
	{0x15, 0, 1, 22},     /* jeq #0x16           port 22, else reject */
	{0x06, 0, 0, 262144}, /* ret #262144         accept */
	{0x06, 0, 0, 0},      /* ret #0              reject */
};

int main(void)
{
	const struct bpf_program program = {sizeof ssh_filter / sizeof ssh_filter[0], ssh_filter};

	puts("# listing (level 1)");
	bpf_dump(&program, 1);
	puts("# initializer rows (level 2)");
	bpf_dump(&program, 2);
	puts("# numbers (level 3)");
	bpf_dump(&program, 3);
	return fflush(stdout) == 0 ? 0 : 1;
}
