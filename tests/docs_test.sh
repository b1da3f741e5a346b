#!/usr/bin/env bash
# Every command the README and the manual page show runs, as shown, and
# prints what they say it prints.  In the README that is each "$ " line of
# a ```sh block, with the lines after it up to the next "$ " as its output;
# in the manual page, the same inside .EX and .EE.  A "$ cat FILE" makes
# FILE from the output shown, so the documents carry their own inputs.
# Process and thread ids, which differ in every run, are compared as N.
# The commands that observe processes need a real kernel (not user-mode
# emulation), and --pid needs CAP_SYS_ADMIN: elsewhere they are passed over
# with a note.
# Usage: docs_test.sh README MANUAL BPF_ASM_DIR EXAMPLES_DIR BPF-DUMP [EMULATOR...]
set -u
readme=$1 manual=$2 asm_dir=$3 examples=$4
shift 4
emulated=$([ $# -gt 1 ] && echo yes)
here=$(cd "$(dirname "$0")" && pwd)
. "$here/harness.sh"
tool_command "$@"
scratch
mkdir -p "$work/bin" "$work/run"
printf '#!/bin/sh\nexec %s "$@"\n' "$(printf '%q ' "${tool[@]}")" >"$work/bin/bpf-dump"
chmod +x "$work/bin/bpf-dump"
ln -s "$examples/sandboxed" "$work/bin/sandboxed"
if "$here/build_bpf_asm.sh" "$asm_dir"; then
	ln -s "$asm_dir/bpf_asm" "$work/bin/bpf_asm"
elif [ $? -eq 77 ]; then
	echo "SKIPPED: the commands that use bpf_asm, which is not available on this machine"
else
	failure "build the kernel's bpf_asm"
fi

# Prints the commands of a document as records: "$ command" lines, then the
# expected output, each record ended by a line holding only NUL's stand-in.
commands_of() {
	case $1 in
	*.md) awk '/^```sh$/ { inside = 1; next } /^```$/ { inside = 0; if (open) print "\001"; open = 0; next }
		inside && /^\$ / { if (open) print "\001"; open = 1; print; next }
		inside && open { print }' "$1" ;;
	*) awk '/^\.EX$/ { inside = 1; next } /^\.EE$/ { inside = 0; if (open) print "\001"; open = 0; next }
		inside && /^\$ / { if (open) print "\001"; open = 1 }
		inside && open { gsub(/\\e/, "\\"); gsub(/\\-/, "-"); print }' "$1" ;;
	esac
}

# run_document FILE: runs each command in one scratch folder, in order.
run_document() {
	local document=$1 command="" expected="" line count=0
	while IFS= read -r line; do
		if [ "$line" = $'\001' ]; then
			count=$((count + 1))
			check_command "$document" "$command" "$expected"
			command="" expected=""
		elif [ -z "$command" ]; then
			command=${line#\$ }
		else
			expected+="$line"$'\n'
		fi
	done < <(commands_of "$document")
	[ "$count" -gt 0 ] || failure "$document shows no commands"
}

check_command() {
	local document=$1 command=$2 expected=$3 got
	local name
	name="$(basename "$document"): $command"
	if [[ $command == *bpf_asm* ]] && [ ! -e "$work/bin/bpf_asm" ]; then
		return
	fi
	if [[ $command == *sandboxed* ]] && [ -n "$emulated" ]; then
		echo "SKIPPED: $name (user-mode emulation cannot trace or install seccomp filters)"
		return
	fi
	if [[ $command == *--pid* ]] && [ "$(id -u)" -ne 0 ]; then
		[ -z "${CI:-}" ] || { failure "$name" "CI runs as root, so --pid must run"; return; }
		echo "SKIPPED: $name (--pid needs CAP_SYS_ADMIN)"
		return
	fi
	if [[ $command =~ ^cat\ ([^ |]+)( +#.*)?$ ]] && [ ! -e "$work/run/${BASH_REMATCH[1]}" ]; then
		printf '%s' "$expected" >"$work/run/${BASH_REMATCH[1]}"
	fi
	got=$(cd "$work/run" && PATH="$work/bin:$PATH" timeout 120 bash -o pipefail -c "$command" 2>&1; echo "exit $?")
	got=$(printf '%s' "$got" | sed -E 's/(process|thread) [0-9]+/\1 N/g')
	expected=$(printf '%s' "$expected" | sed -E 's/(process|thread) [0-9]+/\1 N/g')
	if [ "$got" = "${expected}"$'\n'"exit 0" ] || [ "$got" = "exit 0" -a -z "$expected" ]; then
		pass
	else
		failure "$name" "expected:" "$expected" "got:" "$got"
	fi
}

run_document "$readme"
rm -rf "$work/run" && mkdir "$work/run"
run_document "$manual"
finish
