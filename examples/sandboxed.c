/*
 * A small program that sandboxes itself the way real ones do: a seccomp
 * filter that allows the few calls it needs on its own architecture and
 * fails the rest with EPERM, and a socket with a filter on it (descriptor 3,
 * ARP only).  bpf-dump can show both from outside:
 *
 *   bpf-dump -- sandboxed                    the filter as it is installed
 *   pid=$(sandboxed --background)            a copy that waits, sandboxed
 *   bpf-dump --pid "$pid"                    its seccomp filter
 *   bpf-dump --pid "$pid" --fd 3             its socket's filter
 */
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__x86_64__)
#define NATIVE_ARCH AUDIT_ARCH_X86_64
#elif defined(__powerpc__) && !defined(__powerpc64__)
#define NATIVE_ARCH AUDIT_ARCH_PPC
#elif defined(__aarch64__)
#define NATIVE_ARCH AUDIT_ARCH_AARCH64
#else
#error "sandboxed: no architecture constant for this target"
#endif

#define ALLOW(nr)                                                                                            \
	{BPF_JMP | BPF_JEQ | BPF_K, 0, 1, (nr)},                                                             \
	{                                                                                                    \
		BPF_RET | BPF_K, 0, 0, SECCOMP_RET_ALLOW                                                     \
	}

/* Both programs in the kernel's own declaration, which is not const. */
static int sandbox(void)
{
	static struct sock_filter seccomp_filter[] = {
		{BPF_LD | BPF_W | BPF_ABS, 0, 0, offsetof(struct seccomp_data, arch)},
		{BPF_JMP | BPF_JEQ | BPF_K, 1, 0, NATIVE_ARCH},
		{BPF_RET | BPF_K, 0, 0, SECCOMP_RET_KILL_PROCESS},
		{BPF_LD | BPF_W | BPF_ABS, 0, 0, offsetof(struct seccomp_data, nr)},
		ALLOW(__NR_write),
		ALLOW(__NR_exit_group),
#ifdef __NR_pause
		ALLOW(__NR_pause),
#endif
		ALLOW(__NR_ppoll),
		{BPF_RET | BPF_K, 0, 0, SECCOMP_RET_ERRNO | 1}, /* EPERM */
	};

	static struct sock_filter arp_only[] = {
		{BPF_LD | BPF_H | BPF_ABS, 0, 0, 12},
		{BPF_JMP | BPF_JEQ | BPF_K, 0, 1, 0x0806},
		{BPF_RET | BPF_K, 0, 0, 0x40000},
		{BPF_RET | BPF_K, 0, 0, 0},
	};

	int pair[2];
	if (socketpair(AF_UNIX, SOCK_DGRAM, 0, pair) != 0 || dup2(pair[0], 3) != 3)
		return -1;
	const struct sock_fprog socket_program = {sizeof arp_only / sizeof arp_only[0], arp_only};
	const struct sock_fprog seccomp_program = {sizeof seccomp_filter / sizeof seccomp_filter[0],
						   seccomp_filter};
	if (setsockopt(3, SOL_SOCKET, SO_ATTACH_FILTER, &socket_program, sizeof socket_program) != 0)
		return -1;
	if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
		return -1;
	return (int)syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &seccomp_program);
}

int main(int argc, char **argv)
{
	if (argc > 1 && strcmp(argv[1], "--background") == 0) {
		int ready[2];
		if (pipe(ready) != 0)
			return 1;
		const pid_t child = fork();
		if (child < 0)
			return 1;
		if (child == 0) {
			/* Nothing of the caller's stays open, so $(...) returns. */
			(void)close(ready[0]);
			(void)dup2(ready[1], STDOUT_FILENO);
			(void)dup2(ready[1], STDERR_FILENO);
			if (sandbox() != 0)
				return 1;
			(void)write(ready[1], "+", 1);
			(void)close(ready[1]);
			(void)close(STDOUT_FILENO);
			(void)close(STDERR_FILENO);
			for (;;)
				(void)pause();
		}
		(void)close(ready[1]);
		char byte = 0;
		if (read(ready[0], &byte, 1) != 1 || byte != '+')
			return 1;
		(void)printf("%d\n", (int)child);
		return 0;
	}
	if (sandbox() != 0) {
		perror("sandboxed");
		return 1;
	}
	/* From here on only the allowed calls work. */
	static const char message[] = "sandboxed\n";
	return write(STDOUT_FILENO, message, sizeof message - 1) == (ssize_t)(sizeof message - 1) ? 0 : 1;
}
