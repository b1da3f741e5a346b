/*
 * The public header and both libraries from a C11 program, linked as C; and
 * bpf_dump leaves flushing to the caller: with standard output fully
 * buffered, nothing reaches the file until the caller flushes.
 */
/* fileno, pread; the standard feature macro, not a reserved name of ours */
#define _POSIX_C_SOURCE 200809L /* NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp) */

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bpf_dump.h"

static const struct bpf_insn example[] = {
	{0x28, 0, 0, 12},
	{0x15, 0, 1, 6},
};

static const char expected[] = "l0:\tldh [12]\n"
			       "l1:\tjeq #0x6, l2, l3\n"
			       "{ 0x28, 0, 0, 0x0000000c },\n"
			       "{ 0x15, 0, 1, 0x00000006 },\n"
			       "2\n"
			       "40 0 0 12\n"
			       "21 0 1 6\n";

static void check(int ok, const char *what, int *failures)
{
	if (!ok) {
		(void)fprintf(stderr, "c_api_test: FAILED: %s\n", what);
		++*failures;
	}
}

static long file_size(int fd)
{
	struct stat st;
	return fstat(fd, &st) == 0 ? (long)st.st_size : -1L;
}

int main(void)
{
	static char buffer[1 << 16];
	char written[sizeof expected + 64];
	const struct bpf_program program = {2, example};
	FILE *file = tmpfile();
	size_t got = 0;
	int failures = 0;

	/* Before any output, so that standard output is fully buffered. */
	if (file == NULL || dup2(fileno(file), STDOUT_FILENO) < 0 ||
	    setvbuf(stdout, buffer, _IOFBF, sizeof buffer) != 0) {
		(void)fprintf(stderr, "c_api_test: cannot set up standard output\n");
		return 1;
	}

	bpf_dump(&program, 1);
	bpf_dump(&program, 2);
	bpf_dump(&program, 3);
	check(file_size(STDOUT_FILENO) == 0, "nothing is written before the caller flushes", &failures);

	check(fflush(stdout) == 0, "flush", &failures);
	got = (size_t)pread(STDOUT_FILENO, written, sizeof written, 0);
	check(got == sizeof expected - 1 && memcmp(written, expected, got) == 0, "all three forms",
	      &failures);

	(void)fclose(file);
	(void)fprintf(stderr, "%d passed, %d failed\n", failures == 0 ? 1 : 0, failures == 0 ? 0 : 1);
	return failures == 0 ? 0 : 1;
}
