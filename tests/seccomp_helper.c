/*
 * A process for the live tests to observe: it carries out its arguments in
 * order, with no_new_privs set first so that it may install filters.
 *
 *   seccomp:FILE  install the program in FILE (raw records) with seccomp()
 *   log:FILE      the same, with SECCOMP_FILTER_FLAG_LOG
 *   prctl:FILE    the same, with prctl(PR_SET_SECCOMP)
 *   thread:FILE   install it with seccomp() from a second thread
 *   tsync:FILE    install it from a second thread, synchronised to all threads
 *   fork          go on in a child process; the parent waits for it
 *   socket:FILE   attach it to a new datagram socket and print "socket FD"
 *   socket        make a socket with no filter and print "socket FD"
 *   ebpf-socket   attach an extended BPF program to a new socket and print "socket FD"
 *   wait          print "ready" and sleep until killed
 *
 * A refused install is said on standard error and the helper goes on.
 */
#include <errno.h>
#include <linux/bpf.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

/* LeakSanitizer stops the world with ptrace, which a traced helper cannot;
 * this is the sanitizer's own hook for turning it off. */
/* NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp) */
__attribute__((visibility("default"))) int __lsan_is_turned_off(void);
/* NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp) */
__attribute__((visibility("default"))) int __lsan_is_turned_off(void)
{
	return 1;
}

static struct sock_fprog load(const char *file)
{
	static struct sock_filter insns[4096];
	FILE *in = fopen(file, "rb");
	if (in == NULL) {
		perror(file);
		exit(2);
	}
	const size_t count = fread(insns, sizeof insns[0], sizeof insns / sizeof insns[0], in);
	(void)fclose(in);
	const struct sock_fprog program = {(unsigned short)count, insns};
	return program;
}

static void said(const char *what, long result)
{
	if (result < 0)
		(void)fprintf(stderr, "helper: %s refused: %s\n", what, strerror(errno));
}

struct install {
	struct sock_fprog program;
	unsigned int flags;
};

static void *install_in_thread(void *argument)
{
	const struct install *job = argument;
	said("seccomp", syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, job->flags, &job->program));
	return NULL;
}

static void from_thread(const char *file, unsigned int flags)
{
	struct install job = {load(file), flags};
	pthread_t thread = 0;
	if (pthread_create(&thread, NULL, install_in_thread, &job) != 0 || pthread_join(thread, NULL) != 0)
		exit(2);
}

/* A socket carrying an extended BPF program (one that passes every packet),
 * or -1. */
static int ebpf_socket(void)
{
	int pair[2];
	if (socketpair(AF_UNIX, SOCK_DGRAM, 0, pair) != 0)
		return -1;
	static const struct bpf_insn program[] = {
		{.code = BPF_ALU64 | BPF_MOV | BPF_K, .dst_reg = BPF_REG_0, .imm = 0xffff},
		{.code = BPF_JMP | BPF_EXIT},
	};
	static const char license[] = "GPL";
	union bpf_attr attr = {0};
	attr.prog_type = BPF_PROG_TYPE_SOCKET_FILTER;
	attr.insn_cnt = sizeof program / sizeof program[0];
	attr.insns = (unsigned long)program;
	attr.license = (unsigned long)license;
	const int fd = (int)syscall(SYS_bpf, BPF_PROG_LOAD, &attr, sizeof attr);
	if (fd < 0 || setsockopt(pair[0], SOL_SOCKET, SO_ATTACH_BPF, &fd, sizeof fd) != 0) {
		perror("helper: ebpf-socket");
		return -1;
	}
	return pair[0];
}

int main(int argc, char **argv)
{
	if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
		return 2;
	for (int i = 1; i < argc; ++i) {
		const char *arg = argv[i];
		const char *file = strchr(arg, ':') != NULL ? strchr(arg, ':') + 1 : NULL;
		if (strncmp(arg, "seccomp:", 8) == 0 || strncmp(arg, "log:", 4) == 0) {
			const struct sock_fprog program = load(file);
			const unsigned int flags = arg[0] == 'l' ? SECCOMP_FILTER_FLAG_LOG : 0;
			said("seccomp", syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, flags, &program));
		} else if (strncmp(arg, "prctl:", 6) == 0) {
			const struct sock_fprog program = load(file);
			said("prctl", prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0));
		} else if (strncmp(arg, "thread:", 7) == 0) {
			from_thread(file, 0);
		} else if (strncmp(arg, "tsync:", 6) == 0) {
			from_thread(file, SECCOMP_FILTER_FLAG_TSYNC);
		} else if (strcmp(arg, "fork") == 0) {
			const pid_t child = fork();
			if (child < 0)
				return 2;
			if (child > 0) {
				int status = 0;
				(void)waitpid(child, &status, 0);
				return WIFEXITED(status) ? WEXITSTATUS(status) : 3;
			}
		} else if (strcmp(arg, "ebpf-socket") == 0) {
			(void)printf("socket %d\n", ebpf_socket());
		} else if (strncmp(arg, "socket", 6) == 0) {
			int pair[2];
			if (socketpair(AF_UNIX, SOCK_DGRAM, 0, pair) != 0)
				return 2;
			if (file != NULL) {
				const struct sock_fprog program = load(file);
				said("SO_ATTACH_FILTER", setsockopt(pair[0], SOL_SOCKET, SO_ATTACH_FILTER,
								    &program, sizeof program));
			}
			(void)printf("socket %d\n", pair[0]);
		} else if (strcmp(arg, "wait") == 0) {
			(void)printf("ready\n");
			(void)fflush(stdout);
			for (;;)
				(void)pause();
		} else {
			(void)fprintf(stderr, "helper: unknown action '%s'\n", arg);
			return 2;
		}
	}
	return 0;
}
