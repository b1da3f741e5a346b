#!/usr/bin/env bash
# Each example program reads, and its three forms read back as the same program.
# Usage: examples_test.sh EXAMPLES_DIR BPF-DUMP [EMULATOR...]
set -u
dir=$1
shift
tool=("$@")
if [ ${#tool[@]} -gt 1 ]; then tool=("${tool[@]:1}" "${tool[0]}"); fi
passed=0
failed=0
for example in "$dir"/*.bpf; do
	numbers=$("${tool[@]}" -n "$example") &&
		[ "$(printf '%s\n' "$numbers" | "${tool[@]}" -c | "${tool[@]}" -n)" = "$numbers" ] &&
		"${tool[@]}" -l "$example" >/dev/null &&
		head -n 1 "$example" | grep -q '^# ' &&
		passed=$((passed + 1)) || {
		failed=$((failed + 1))
		echo "FAILED: $example"
	}
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
