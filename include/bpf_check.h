/*
 * bpf_check.h - tell whether Linux would take a classic BPF program, and why
 * not.
 *
 * bpf_check() applies the rules the kernel applies when a program is
 * attached to a socket (SO_ATTACH_FILTER) or installed as a seccomp filter,
 * and reports every reason it would refuse the program, each with the
 * instruction it concerns.  It allocates nothing and prints nothing.
 *
 * The header is valid C11 and C++; the function has C linkage.
 */
#ifndef BPF_CHECK_H
#define BPF_CHECK_H

#include "bpf_dump.h"

#include <stdint.h> /* NOLINT(modernize-deprecated-headers): this header is C */

#ifdef __cplusplus
extern "C" {
#endif

/* Where the program is to go. */
enum bpf_check_target {
	BPF_CHECK_SOCKET = 1,  /* a socket filter: SO_ATTACH_FILTER, packet capture */
	BPF_CHECK_SECCOMP = 2, /* a seccomp filter: seccomp(2), prctl(PR_SET_SECCOMP) */
};

enum {
	BPF_CHECK_MAX_INSNS = 4096, /* the most instructions the kernel takes in one program */
	BPF_CHECK_MEMWORDS = 16,    /* the scratch memory cells, M[0] to M[15] */
};

/* Why the kernel would refuse a program; `detail` says more where noted. */
enum bpf_check_problem {
	BPF_PROBLEM_EMPTY = 1,         /* no instructions (index -1) */
	BPF_PROBLEM_TOO_LONG,          /* more than BPF_CHECK_MAX_INSNS (index -1; detail: the count) */
	BPF_PROBLEM_UNKNOWN_CODE,      /* the code is no instruction (detail: the code) */
	BPF_PROBLEM_NOT_ALLOWED,       /* an instruction the target does not take (detail: the code) */
	BPF_PROBLEM_JUMP_PAST_END,     /* a jump lands past the last instruction (detail: its offset) */
	BPF_PROBLEM_DIVISION_BY_ZERO,  /* div or mod by the constant 0 (detail: the code) */
	BPF_PROBLEM_SHIFT_TOO_LARGE,   /* lsh or rsh by a constant of 32 or more (detail: k) */
	BPF_PROBLEM_SCRATCH_INDEX,     /* M[k] with k of BPF_CHECK_MEMWORDS or more (detail: k) */
	BPF_PROBLEM_SCRATCH_UNSET,     /* M[k] read where some path has not written it (detail: k) */
	BPF_PROBLEM_NO_FINAL_RETURN,   /* the last instruction is not ret #k or ret a */
	BPF_PROBLEM_UNKNOWN_ANCILLARY, /* a load from the ancillary range that Linux does not define (detail:
					  k) */
	BPF_PROBLEM_SECCOMP_LOAD, /* seccomp: a load outside struct seccomp_data or not 4-aligned (detail: k)
				   */
};

struct bpf_check_finding {
	int32_t index;   /* the instruction, or -1 for the program as a whole */
	int32_t problem; /* an enum bpf_check_problem */
	uint32_t detail;
};

/*
 * Checks `program` for `target` (an enum bpf_check_target) and returns how
 * many reasons the kernel has to refuse it: 0 when it would take it.  The
 * first `capacity` of them are written to `findings`, in the order of the
 * instructions; `findings` may be null when `capacity` is 0.  A bf_len with
 * its top bit set counts as empty.
 */
BPF_DUMP_API int bpf_check(const struct bpf_program *program, int target, struct bpf_check_finding *findings,
			   int capacity);

#ifdef __cplusplus
}
#endif

#endif /* BPF_CHECK_H */
