/*
 * bpf_dump.h - print classic BPF programs.
 *
 * A classic BPF program is an array of 8-byte instructions.  bpf_dump()
 * writes one to standard output in one of three forms, chosen by `level`:
 *
 *   level > 2    numbers: the instruction count on a line of its own, then
 *                "code jt jf k" per instruction, all unsigned decimal;
 *   level == 2   initializer rows for C source: "{ 0x28, 0, 0, 0x0000000c },";
 *   level < 2    a listing: one line per instruction, as bpf_image() renders it.
 *
 * bpf_image() renders one instruction as one line of text.  It is provided by
 * a separate library (libbpfimage) so that a caller may link its own instead.
 *
 * Both functions have C linkage and undecorated names; the header is valid
 * C11 and C++.
 */
#ifndef BPF_DUMP_H
#define BPF_DUMP_H

/* This header is C; C++ callers get the same declarations. */
#include <stddef.h> /* NOLINT(modernize-deprecated-headers) */
#include <stdint.h> /* NOLINT(modernize-deprecated-headers) */

#if defined(__GNUC__) || defined(__clang__)
#define BPF_DUMP_API __attribute__((visibility("default")))
#else
#define BPF_DUMP_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* One instruction, in the host's byte order. */
struct bpf_insn {
	uint16_t code; /* opcode */
	uint8_t jt;    /* jump offset when a conditional jump's test holds */
	uint8_t jf;    /* jump offset when it fails */
	uint32_t k;    /* generic operand; its meaning depends on the opcode */
};

/* A program: bf_len instructions, one after another, from bf_insns. */
struct bpf_program {
	uint32_t bf_len;                 /* read as a signed count: 0 or negative means empty */
	const struct bpf_insn *bf_insns; /* may be null when bf_len <= 0 */
};

/*
 * Write `program` to standard output in the form that `level` selects.
 * Every line ends in one line feed.  Nothing is checked, nothing is
 * returned, and standard output is not flushed.
 */
BPF_DUMP_API void bpf_dump(const struct bpf_program *program, int level);

/*
 * Return the listing line for `insn`, the instruction at position `index`
 * of its program, without a line feed.  The text belongs to bpf_image():
 * it stays valid until the calling thread calls bpf_image() again.
 */
BPF_DUMP_API const char *bpf_image(const struct bpf_insn *insn, int index);

#ifdef __cplusplus
}
#define BPF_DUMP_STATIC_ASSERT static_assert
#else
#define BPF_DUMP_STATIC_ASSERT _Static_assert
#endif

/* The classic layout: code, jt, jf, k in this order with no gaps. */
BPF_DUMP_STATIC_ASSERT(sizeof(struct bpf_insn) == 8, "bpf_insn is 8 bytes");
BPF_DUMP_STATIC_ASSERT(offsetof(struct bpf_insn, code) == 0, "code at 0");
BPF_DUMP_STATIC_ASSERT(offsetof(struct bpf_insn, jt) == 2, "jt at 2");
BPF_DUMP_STATIC_ASSERT(offsetof(struct bpf_insn, jf) == 3, "jf at 3");
BPF_DUMP_STATIC_ASSERT(offsetof(struct bpf_insn, k) == 4, "k at 4");
BPF_DUMP_STATIC_ASSERT(sizeof(int) == 4, "level and index are 32-bit");

#undef BPF_DUMP_STATIC_ASSERT

#endif /* BPF_DUMP_H */
