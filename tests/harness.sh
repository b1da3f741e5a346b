# Shared by the shell tests: counting results, and the command line that runs
# the tool under test.  Source it; finish prints the closing count.

passed=0
failed=0

pass() { passed=$((passed + 1)); }

# failure NAME [DETAIL...]
failure() {
	failed=$((failed + 1))
	printf 'FAILED: %s\n' "$1"
	shift
	[ $# -eq 0 ] || printf '  %s\n' "$@"
}

# result STATUS NAME: a pass when STATUS is 0.
result() {
	if [ "$1" -eq 0 ]; then pass; else failure "$2"; fi
}

# tool_command BPF-DUMP [EMULATOR...] sets tool=(EMULATOR... BPF-DUMP).  The
# emulator comes last on the test's command line because it is empty unless
# cross-compiling.
tool_command() {
	tool=("$@")
	if [ ${#tool[@]} -gt 1 ]; then tool=("${tool[@]:1}" "${tool[0]}"); fi
}

# scratch: a folder of the test's own in $work, removed when it exits.
scratch() {
	work=$(mktemp -d)
	trap 'rm -rf "$work"' EXIT
}

finish() {
	echo "$passed passed, $failed failed"
	[ "$failed" -eq 0 ]
}
