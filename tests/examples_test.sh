#!/usr/bin/env bash
# Each example program reads, and its three forms read back as the same
# program; the array in ssh_filter.c reads as the program that it prints.
# Usage: examples_test.sh EXAMPLES_DIR SSH_FILTER|none BPF-DUMP [EMULATOR...]
set -u
dir=$1 ssh_filter=$2
shift 2
. "$(dirname "$0")/harness.sh"
tool_command "$@"
for example in "$dir"/*.bpf; do
	numbers=$("${tool[@]}" -n "$example") &&
		[ "$(printf '%s\n' "$numbers" | "${tool[@]}" -c | "${tool[@]}" -n)" = "$numbers" ] &&
		"${tool[@]}" -l "$example" >/dev/null &&
		head -n 1 "$example" | grep -q '^# ' &&
		pass || failure "$example"
done
[ "$passed" -gt 0 ] || failure "no examples found in $dir"

array=$(sed -n '/^static const struct bpf_insn/,/^};/p' "$dir/ssh_filter.c" | "${tool[@]}" -n)
[ -n "$array" ] && [ "$array" = "$("${tool[@]}" -n "$dir/ssh-port-22.bpf")" ]
result $? "ssh_filter.c's array reads as the port 22 program"
if [ "$ssh_filter" != none ]; then
	printed=$("${tool[@]:0:${#tool[@]}-1}" "$ssh_filter" | sed -n '/^# numbers/,$p' | tail -n +2)
	[ "$printed" = "$array" ]
	result $? "ssh_filter.c prints the program its array holds"
fi
finish
