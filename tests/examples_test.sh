#!/usr/bin/env bash
# Each example program reads, and its three forms read back as the same program.
# Usage: examples_test.sh EXAMPLES_DIR BPF-DUMP [EMULATOR...]
set -u
dir=$1
shift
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
finish
