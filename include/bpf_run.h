/*
 * bpf_run.h - run a classic BPF program as Linux runs it: as a socket filter
 * on a packet, or as a seccomp filter on a system call.
 *
 * A program the kernel would refuse (see bpf_check.h) is not run: the
 * result could never come from the kernel.  The functions allocate nothing
 * and print nothing.  Valid C11 and C++, with C linkage.
 */
#ifndef BPF_RUN_H
#define BPF_RUN_H

#include "bpf_check.h"
#include "bpf_dump.h"

#include <stdint.h> /* NOLINT(modernize-deprecated-headers): this header is C */

#ifdef __cplusplus
extern "C" {
#endif

/*
 * A packet and the facts about it that the Linux ancillary loads read.
 * bpf_packet_init() gives the facts of a datagram between two local
 * sockets: no device, no VLAN, everything 0, network-layer loads counted
 * from the start of the data and no link-layer header.
 */
struct bpf_packet {
	const uint8_t *data;
	uint32_t len;
	uint16_t protocol;      /* ld #proto: the EtherType, in host order */
	uint8_t pkttype;        /* ld #type: PACKET_HOST and the others */
	uint8_t has_device;     /* 0: ld #ifidx and ld #hatype end the program, returning A */
	uint32_t ifindex;       /* ld #ifidx */
	uint16_t hatype;        /* ld #hatype: ARPHRD_ETHER and the others */
	uint16_t vlan_tci;      /* ld #vlan_tci */
	uint8_t vlan_present;   /* ld #vlan_avail */
	uint16_t vlan_tpid;     /* ld #vlan_tpid, in host order */
	uint32_t mark;          /* ld #mark */
	uint32_t queue;         /* ld #queue */
	uint32_t rxhash;        /* ld #rxhash */
	uint32_t cpu;           /* ld #cpu */
	uint32_t random;        /* ld #rand */
	int32_t network_offset; /* where loads from -0x100000 up count from, or -1 */
	int32_t link_offset;    /* where loads from -0x200000 up count from, or -1 */
};

BPF_DUMP_API void bpf_packet_init(struct bpf_packet *packet, const uint8_t *data, uint32_t len);

/* The system call a seccomp filter sees, laid out as struct seccomp_data. */
struct bpf_seccomp_data {
	int32_t nr;
	uint32_t arch; /* an AUDIT_ARCH_ value */
	uint64_t instruction_pointer;
	uint64_t args[6];
};

/* One instruction run, and the registers after it. */
struct bpf_run_step {
	int32_t index;
	uint32_t a;
	uint32_t x;
};

/* Called after each instruction run, when given; `context` is passed on.
 * The header is C, which has no `using`. */
/* NOLINTNEXTLINE(modernize-use-using) */
typedef void (*bpf_run_trace)(const struct bpf_run_step *step, void *context);

enum bpf_run_status {
	BPF_RUN_OK = 0,
	BPF_RUN_REFUSED = 1,      /* the kernel would not take the program: see bpf_check() */
	BPF_RUN_NOT_MODELLED = 2, /* it loads ld #poff, #nla or #nlan, whose values are not modelled */
};

/*
 * Runs `program` as a socket filter on `packet`; on BPF_RUN_OK `*result` is
 * what the program returns.  The kernel keeps that many bytes of the packet,
 * at most all of them, and drops it on 0; a load past the end of the packet
 * ends the program with 0.
 */
BPF_DUMP_API int bpf_run_packet(const struct bpf_program *program, const struct bpf_packet *packet,
				uint32_t *result, bpf_run_trace trace, void *context);

/* Runs `program` as a seccomp filter on `data`; on BPF_RUN_OK `*result` is what it returns. */
BPF_DUMP_API int bpf_run_seccomp(const struct bpf_program *program, const struct bpf_seccomp_data *data,
				 uint32_t *result, bpf_run_trace trace, void *context);

/*
 * Runs every one of `count` filters, given in the order they were
 * installed, on `data` and gives the result that Linux acts on: the one
 * whose action comes first in the kernel's order (KILL_PROCESS, KILL_THREAD,
 * TRAP, ERRNO, USER_NOTIF, TRACE, LOG, ALLOW) and, of equal actions, the
 * most recently installed one's; ALLOW for no filters.  BPF_RUN_REFUSED when
 * any of them would be refused.
 */
BPF_DUMP_API int bpf_run_seccomp_filters(const struct bpf_program *programs, int count,
					 const struct bpf_seccomp_data *data, uint32_t *result);

/* What Linux does with a seccomp result: the action, and its data as used. */
struct bpf_seccomp_action {
	uint32_t action; /* one of the SECCOMP_RET_ actions; an unknown one is KILL_PROCESS */
	uint32_t data;   /* the errno (capped at 4095), TRAP's or TRACE's data, else 0 */
};

BPF_DUMP_API struct bpf_seccomp_action bpf_seccomp_action_of(uint32_t result);

#ifdef __cplusplus
}
#endif

#endif /* BPF_RUN_H */
