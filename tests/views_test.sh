#!/usr/bin/env bash
# The seccomp view and the control-flow graph.
#
# Each seccomp fixture is shown with its expected comments (fields,
# architectures, calls named for the architecture established on their
# path, actions), and the annotated listing reassembles to the program.  A
# socket filter gets no seccomp comments.  Each example and fixture is drawn
# by Graphviz, and its graph has an edge for each way out of every jump.
# Usage: views_test.sh DATA_DIR EXAMPLES_DIR BPF_ASM_DIR BPF-DUMP [EMULATOR...]
set -u
data=$1 examples=$2 asm_dir=$3
shift 3
here=$(cd "$(dirname "$0")" && pwd)
. "$here/harness.sh"
tool_command "$@"
scratch

# Without libseccomp the calls go unnamed: the expected text loses them.
if "${tool[@]}" --version | grep -q 'names: libseccomp'; then
	unnamed() { cat; }
else
	unnamed() { sed -E '/\tjeq /{/AUDIT_ARCH|architecture this tool/!s/\t; .*$//}'; }
fi

"$here/build_bpf_asm.sh" "$asm_dir"
asm_status=$?
[ $asm_status -eq 0 ] || [ $asm_status -eq 77 ] || failure "build the kernel's bpf_asm"
[ $asm_status -eq 77 ] && echo "SKIPPED (reassembly): the kernel's bpf_asm is not available on this machine"

for fixture in "$data"/seccomp/*.txt; do
	name=$(basename "$fixture" .txt)
	"${tool[@]}" --seccomp "$fixture" >"$work/got.s" 2>"$work/err.txt"
	unnamed <"${fixture%.txt}.expected" | cmp -s - "$work/got.s" && [ ! -s "$work/err.txt" ]
	result $? "--seccomp $name" || diff "${fixture%.txt}.expected" "$work/got.s"
	if [ $asm_status -eq 0 ]; then
		"$asm_dir/bpf_asm" "$work/got.s" | "${tool[@]}" -n | cmp -s - <("${tool[@]}" -n "$fixture")
		result $? "the annotated listing of $name reassembles"
	fi
done

"${tool[@]}" --seccomp=x86_64 "$data/seccomp/several-actions.txt" >"$work/got.s"
[ "$(sed -n 2p "$work/got.s")" = "$(printf 'l1:\tjeq #0x1, l2, l3\t; write' | unnamed)" ]
result $? "--seccomp=ARCH names calls where the program establishes no architecture"
"${tool[@]}" --seccomp=ppc "$data/seccomp/x86_64-allow-list.txt" | cmp -s - <(unnamed <"$data/seccomp/x86_64-allow-list.expected")
result $? "an architecture the program establishes wins over the one given"

"${tool[@]}" --seccomp "$examples/ssh-port-22.bpf" >"$work/got.s" 2>"$work/err.txt"
cmp -s "$work/got.s" <("${tool[@]}" -l "$examples/ssh-port-22.bpf") &&
	[ "$(cat "$work/err.txt")" = "bpf-dump: the kernel would not take this program as a seccomp filter; it is shown without seccomp comments" ]
result $? "a socket filter is shown without seccomp comments, and a note says why"

# --- The control-flow graph.
"${tool[@]}" --dot "$examples/ssh-port-22.bpf" | cmp -s - "$data/ssh-port-22.dot"
result $? "the port 22 filter's graph"

if ! command -v dot >/dev/null; then
	[ -z "${CI:-}" ] || failure "Graphviz's dot is not installed (apt-get install graphviz)"
	echo "SKIPPED (drawing): Graphviz's dot is not installed"
	finish
	exit
fi
# count_of CLASS FILE: how many jumps of the kind (conditional or ja) a program has.
jumps_of() {
	"${tool[@]}" -n "$2" | awk -v kind="$1" 'NR > 1 && $1 % 8 == 5 {
		ja = int($1 / 16) % 16 == 0
		if ((kind == "ja") == ja) n++
	} END { print n + 0 }'
}
for program in "$examples"/*.bpf "$data"/*.txt "$data"/seccomp/*.txt; do
	name=${program#"$data"/}
	"${tool[@]}" --dot "$program" >"$work/graph.dot" &&
		dot -Tsvg "$work/graph.dot" >"$work/graph.svg" 2>"$work/dot.err" && grep -q '<svg' "$work/graph.svg" &&
		[ ! -s "$work/dot.err" ]
	result $? "dot draws $(basename "$name")" || cat "$work/dot.err"
	[ "$(grep -c '\[label="true"\]' "$work/graph.dot")" -eq "$(jumps_of conditional "$program")" ] &&
		[ "$(grep -c '\[label="false"\]' "$work/graph.dot")" -eq "$(jumps_of conditional "$program")" ] &&
		[ "$(grep -c '\[label="ja"\]' "$work/graph.dot")" -eq "$(jumps_of ja "$program")" ]
	result $? "the graph of $(basename "$name") has an edge for each way out of each jump"
done

printf '4\n21 0 5 1\n5 0 0 0\n6 0 0 0\n6 0 0 1\n' | "${tool[@]}" --dot >"$work/graph.dot"
grep -q 'l6 \[label="l6: past the end of the program", shape=octagon, color=red\]' "$work/graph.dot" &&
	grep -q '^	l3 \[label="(unreachable)\\ll3: ret #1\\l", peripheries=2, style=dashed\];$' "$work/graph.dot" &&
	dot -Tsvg "$work/graph.dot" >/dev/null
result $? "a jump past the end and an unreachable block are drawn as such" || cat "$work/graph.dot"

finish
