#!/usr/bin/env bash
# Interoperation with the kernel's classic BPF assembler: the listing of a
# program holding every instruction form assembles back to that program,
# the assembler's output reads back through bpf-dump, and a line for an
# unknown code is refused by the assembler.
# Usage: assembler_test.sh BPF_ASM_DIR DATA_DIR BPF-DUMP [EMULATOR...]
set -u
asm_dir=$1 data=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/harness.sh"
tool_command "$@"

"$here/build_bpf_asm.sh" "$asm_dir"
status=$?
if [ "$status" -ne 0 ]; then
	echo "SKIPPED: the kernel's bpf_asm is not available on this machine"
	exit "$status"
fi
bpf_asm=$asm_dir/bpf_asm
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"${tool[@]}" -n "$data/all_forms.txt" >"$work/numbers.txt"
"${tool[@]}" -l "$data/all_forms.txt" >"$work/listing.s"
"$bpf_asm" "$work/listing.s" >"$work/comma.txt"
result $? "bpf_asm assembles the listing"
"${tool[@]}" -n "$work/comma.txt" >"$work/back.txt" && cmp -s "$work/back.txt" "$work/numbers.txt"
result $? "the listing assembles back to the same program, read back from the comma form"
"$bpf_asm" -c "$work/listing.s" | "${tool[@]}" -n >"$work/back.txt" && cmp -s "$work/back.txt" "$work/numbers.txt"
result $? "bpf_asm's C rows read back as the same program"

"${tool[@]}" -l "$data/../../examples/ssh-port-22.bpf" >"$work/ssh.s" &&
	"$bpf_asm" "$work/ssh.s" | "${tool[@]}" -n | cmp -s - <("${tool[@]}" -n "$data/../../examples/ssh-port-22.bpf")
result $? "the port 22 example round-trips"

printf '2\n24 0 0 0\n6 0 0 0\n' | "${tool[@]}" -l >"$work/unknown.s"
"$bpf_asm" "$work/unknown.s" >/dev/null 2>&1
[ $? -ne 0 ]
result $? "bpf_asm refuses the line of an unknown code"

finish
