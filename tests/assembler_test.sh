#!/usr/bin/env bash
# Interoperation with the kernel's classic BPF assembler.  Every clean line
# of the listing reassembles to exactly its instruction: the listing of a
# program holding every form and every named ancillary load assembles back
# to it, and the assembler's output is kept in DATA_DIR/all_forms.bpf_asm,
# so that the evidence travels with the sources.  Every line with fields its
# form does not use is refused.  A line for an unknown code is refused.
# Usage: assembler_test.sh BPF_ASM_DIR DATA_DIR BPF-DUMP [EMULATOR...]
# Regenerate the kept output, after a deliberate change of the listing, with
#   bpf-dump -l tests/data/all_forms.txt | bpf_asm /dev/stdin >tests/data/all_forms.bpf_asm
set -u
asm_dir=$1 data=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/harness.sh"
tool_command "$@"
scratch

"${tool[@]}" -n "$data/all_forms.txt" >"$work/numbers.txt"
"${tool[@]}" -n "$data/all_forms.bpf_asm" | cmp -s - "$work/numbers.txt"
result $? "the kept assembler output is the fixture program"

"$here/build_bpf_asm.sh" "$asm_dir"
status=$?
if [ "$status" -eq 77 ]; then
	echo "SKIPPED (the live part): the kernel's bpf_asm is not available on this machine"
	finish
	exit
fi
[ "$status" -eq 0 ] || { failure "build the kernel's bpf_asm"; finish; exit; }
bpf_asm=$asm_dir/bpf_asm

"${tool[@]}" -l "$data/all_forms.txt" >"$work/listing.s"
"$bpf_asm" "$work/listing.s" >"$work/comma.txt"
result $? "bpf_asm assembles the listing"
cmp -s "$work/comma.txt" "$data/all_forms.bpf_asm"
result $? "bpf_asm's output is the kept output"
"${tool[@]}" -n "$work/comma.txt" | cmp -s - "$work/numbers.txt"
result $? "the listing assembles back to the same program, read back from the comma form"
"$bpf_asm" -c "$work/listing.s" | "${tool[@]}" -n | cmp -s - "$work/numbers.txt"
result $? "bpf_asm's C rows read back as the same program"

# Each instruction with unused fields, followed by a return so that its
# jumps land: refused as it is, assembled once the unused fields are cut.
tail -n +5 "$data/unused_fields.txt" | while read -r code jt jf k; do
	printf '2\n%s %s %s %s\n6 0 0 0\n' "$code" "$jt" "$jf" "$k" | "${tool[@]}" -l >"$work/dirty.s"
	name="$code $jt $jf $k: $(head -n 1 "$work/dirty.s")"
	grep -q '(unused)' "$work/dirty.s" || { echo "FAILED: $name is not marked"; continue; }
	if "$bpf_asm" "$work/dirty.s" >/dev/null 2>&1; then
		echo "FAILED: bpf_asm takes $name"
		continue
	fi
	sed 's/\t(unused).*//' "$work/dirty.s" >"$work/clean.s"
	"$bpf_asm" "$work/clean.s" >/dev/null 2>&1 || echo "FAILED: bpf_asm refuses the clean line of $name"
done >"$work/unused.log"
[ ! -s "$work/unused.log" ]
result $? "every line with unused fields is refused, and assembles without them" || cat "$work/unused.log"

for example in ssh-port-22.bpf arp-only.bpf accept-all.bpf; do
	"${tool[@]}" -l "$data/../../examples/$example" >"$work/example.s" &&
		"$bpf_asm" "$work/example.s" | "${tool[@]}" -n | cmp -s - <("${tool[@]}" -n "$data/../../examples/$example")
	result $? "the example $example round-trips"
done

printf '2\n24 0 0 0\n6 0 0 0\n' | "${tool[@]}" -l >"$work/unknown.s"
"$bpf_asm" "$work/unknown.s" >/dev/null 2>&1
[ $? -ne 0 ]
result $? "bpf_asm refuses the line of an unknown code"

finish
