#!/usr/bin/env bash
# bpf-dump against the running kernel: the filters a command installs, a
# process's seccomp filters and a socket's filter, read from a helper of our
# own, as root and as the unprivileged user nobody.
# Usage: live_test.sh HELPER BPF-DUMP [EMULATOR...]
set -u
helper=$1
shift
here=$(cd "$(dirname "$0")" && pwd)
. "$here/harness.sh"
if [ $# -gt 1 ]; then
	echo "SKIPPED: user-mode emulation ($2) cannot trace a process or install seccomp filters"
	exit 77
fi
tool=("$1")
scratch
chmod 755 "$work"
cd "$work" || exit 1

# The helper's programs, as raw records.
program() { printf '%b' "$2" | "${tool[@]}" -b >"$1.bin" && printf '%b' "$2" >"$1.txt"; }
program allow '1\n6 0 0 2147418112\n'
program errno_999 '4\n32 0 0 0\n21 0 1 999\n6 0 0 327681\n6 0 0 2147418112\n'
program bad '2\n5 0 0 5\n6 0 0 2147418112\n'
program kill '1\n6 0 0 0\n'
program socket '1\n6 0 0 65535\n'
chmod 644 ./*.bin
nobody=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
[ "$(id -u)" -eq 0 ] || nobody=()
# nobody may not reach the build tree: it runs copies of the tool, its
# libraries and the helper from the scratch folder.
if [ ${#nobody[@]} -gt 0 ]; then
	mkdir -p for-nobody
	cp "${tool[0]}" "$helper" for-nobody/ &&
		cp -P "$(dirname "$(readlink -f "${tool[0]}")")"/../lib/libbpf*.so* for-nobody/ 2>/dev/null
	chmod -R a+rX for-nobody
	nobody=(env LD_LIBRARY_PATH="$work/for-nobody" "${nobody[@]}")
	nobody_tool=("$work/for-nobody/$(basename "${tool[0]}")")
	nobody_helper=$work/for-nobody/$(basename "$helper")
fi

# programs_of FILE: the numbers of each program in FILE, comment lines left out.
programs_of() { grep -v '^#' "$1"; }

# --- The filters a command installs.
"${tool[@]}" -n -- "$helper" seccomp:allow.bin prctl:errno_999.bin >out.txt 2>err.txt
status=$?
[ $status -eq 0 ] && [ ! -s err.txt ] && [ "$(programs_of out.txt)" = "$(cat allow.txt errno_999.txt)" ]
result $? "-- COMMAND prints each installed program, in order" || cat out.txt err.txt
arch=$(uname -m)
[ "$arch" = ppc ] || [ "$arch" = ppc64 ] || arch=$arch
grep -q "^# process [0-9]* (seccomp_helper), $arch: seccomp(SECCOMP_SET_MODE_FILTER, 0)$" out.txt &&
	grep -q "^# process [0-9]* (seccomp_helper), $arch: prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER)$" out.txt
result $? "each filter is labelled with its process, architecture and call" || cat out.txt

"${tool[@]}" -n -- "$helper" seccomp:bad.bin log:allow.bin >out.txt 2>err.txt
grep -q 'refused by the kernel: EINVAL (Invalid argument)$' out.txt &&
	grep -q 'SECCOMP_FILTER_FLAG_LOG)$' out.txt && [ "$(programs_of out.txt)" = "$(cat bad.txt allow.txt)" ]
result $? "a refused filter is marked with the kernel's reason" || cat out.txt err.txt

"${tool[@]}" -n -- "$helper" tsync:allow.bin thread:errno_999.bin fork seccomp:allow.bin >out.txt 2>err.txt
[ "$(grep -c '^# process [0-9]* (seccomp_helper), thread [0-9]*, ' out.txt)" -eq 2 ] &&
	grep -q 'SECCOMP_FILTER_FLAG_TSYNC)$' out.txt &&
	[ "$(grep '^#' out.txt | sed -n '1s/^# process \([0-9]*\).*/\1/p')" != "$(grep '^#' out.txt | sed -n '3s/^# process \([0-9]*\).*/\1/p')" ] &&
	[ "$(programs_of out.txt)" = "$(cat allow.txt errno_999.txt allow.txt)" ]
result $? "filters from other threads, synchronised ones and a forked child's are followed" || cat out.txt err.txt

"${tool[@]}" -n -- "$helper" seccomp:kill.bin seccomp:allow.bin >out.txt 2>err.txt
status=$?
[ $status -eq 0 ] && [ "$(programs_of out.txt)" = "$(cat kill.txt)" ] &&
	[ "$(cat err.txt)" = "bpf-dump: $helper was killed by signal SIGSYS (Bad system call)" ]
result $? "a command killed by its own filter is reported, and the observation still worked" || cat out.txt err.txt

"${tool[@]}" -n -- sh -c 'echo from the command; exit 3' >out.txt 2>err.txt
status=$?
[ $status -eq 0 ] && [ "$(cat out.txt)" = "from the command" ] && [ "$(cat err.txt)" = "bpf-dump: sh exited with status 3" ]
result $? "the command's output stays its own and its status is reported" || cat out.txt err.txt

"${tool[@]}" -n -o filters.txt -- sh -c "echo before; $helper seccomp:allow.bin; echo after" >out.txt 2>err.txt
[ "$(cat out.txt)" = $'before\nafter' ] && [ "$(programs_of filters.txt)" = "$(cat allow.txt)" ]
result $? "--output keeps the filters apart from the command's output" || cat out.txt filters.txt err.txt

start=$(date +%s)
"${tool[@]}" -n --limit 1 -- "$helper" seccomp:allow.bin seccomp:errno_999.bin wait >out.txt 2>err.txt
status=$?
[ $status -eq 0 ] && [ "$(programs_of out.txt | grep -v ready)" = "$(cat allow.txt)" ] &&
	[ "$(cat err.txt)" = "bpf-dump: $helper ended after 1 filter" ] && [ $(($(date +%s) - start)) -lt 20 ]
result $? "--limit ends the command after that many filters" || cat out.txt err.txt

"${tool[@]}" -- no-such-command-here >out.txt 2>err.txt
status=$?
[ $status -eq 127 ] && [ "$(cat err.txt)" = "bpf-dump: no-such-command-here: No such file or directory" ]
result $? "a command that cannot be found: status 127" || { echo "status $status"; cat err.txt; }
"${tool[@]}" -- ./allow.bin >out.txt 2>err.txt
status=$?
[ $status -eq 126 ] && [ "$(cat err.txt)" = "bpf-dump: ./allow.bin: Permission denied" ]
result $? "a command that cannot be run: status 126" || { echo "status $status"; cat err.txt; }

if [ ${#nobody[@]} -gt 0 ]; then
	"${nobody[@]}" "${nobody_tool[@]}" -n -- "$nobody_helper" seccomp:allow.bin >out.txt 2>err.txt
	[ $? -eq 0 ] && [ "$(programs_of out.txt)" = "$(cat allow.txt)" ]
	result $? "-- COMMAND works for an unprivileged user" || cat out.txt err.txt
fi

# --- A running process's filters.  start_helper ARGS...: runs the helper
# in the background until it says it is ready; sets $helper_pid.
start_helper() {
	rm -f ready.txt
	"$@" >ready.txt 2>&1 &
	helper_pid=$!
	for ((i = 0; i < 200; i++)); do
		grep -q '^ready$' ready.txt 2>/dev/null && return 0
		sleep 0.05
	done
	failure "the helper did not get ready" "$(cat ready.txt)"
	return 1
}
stop_helper() { kill "$helper_pid" 2>/dev/null; wait "$helper_pid" 2>/dev/null; }
untouched() {
	[ "$(sed -n 's/^TracerPid:\t*//p' /proc/"$helper_pid"/status)" = 0 ] &&
		sed -n 's/^State:\t*//p' /proc/"$helper_pid"/status | grep -q '^S'
}

if start_helper "$helper" seccomp:allow.bin log:errno_999.bin wait; then
	"${tool[@]}" -n --pid "$helper_pid" >out.txt 2>err.txt
	[ $? -eq 0 ] && [ ! -s err.txt ] && [ "$(programs_of out.txt)" = "$(cat allow.txt errno_999.txt)" ] &&
		grep -q "^# process $helper_pid (seccomp_helper): seccomp filter 0 of 2, the first installed, run last; flags: none$" out.txt &&
		grep -q "^# process $helper_pid (seccomp_helper): seccomp filter 1 of 2, the most recently installed, run first; flags: SECCOMP_FILTER_FLAG_LOG$" out.txt
	result $? "--pid prints every filter as the kernel holds it, in the order installed" || cat out.txt err.txt
	untouched
	result $? "--pid leaves the process running, untraced"
	"${tool[@]}" -n --pid "$helper_pid" --filter 0 | "${tool[@]}" -n | cmp -s - allow.txt
	result $? "--filter picks one filter, for a pipe"
	"${tool[@]}" -b --pid "$helper_pid" --filter 1 | cmp -s - errno_999.bin
	result $? "--filter with -b writes that filter's records"
	"${tool[@]}" -n --pid "$helper_pid" --filter 2 >out.txt 2>err.txt
	[ $? -eq 1 ] && [ "$(cat err.txt)" = "bpf-dump: process $helper_pid (seccomp_helper) has 2 seccomp filters: --filter 2 is not one of them (0 to 1)" ]
	result $? "--filter past the last is an error" || cat err.txt
	if [ ${#nobody[@]} -gt 0 ]; then
		"${nobody[@]}" "${nobody_tool[@]}" -n --pid "$helper_pid" >out.txt 2>err.txt
		[ $? -eq 1 ] && [ ! -s out.txt ] && grep -q "^bpf-dump: not permitted to .* process $helper_pid .*CAP_SYS_ADMIN" err.txt
		result $? "--pid as an unprivileged user is refused, with the reason" || cat err.txt
		untouched
		result $? "a refused --pid leaves the process as it was"
	fi
	stop_helper
fi

# The seccomp view of a live process: calls named for the architecture.
program two_arches '8\n32 0 0 4\n21 0 5 3221225534\n32 0 0 0\n21 2 0 59\n21 1 0 9999\n6 0 0 2147418112\n6 0 0 327681\n6 0 0 0\n'
chmod 644 two_arches.bin
if [ "$(uname -m)" = x86_64 ] && start_helper "$helper" seccomp:two_arches.bin wait; then
	"${tool[@]}" --seccomp --pid "$helper_pid" >out.txt 2>err.txt
	grep -q $'^l1:\tjeq #0xc000003e, l2, l7\t; AUDIT_ARCH_X86_64$' out.txt &&
		grep -q $'^l6:\tret #327681\t; ERRNO(1)$' out.txt &&
		{ ! "${tool[@]}" --version | grep -q 'names: libseccomp' || grep -q $'^l3:\tjeq #0x3b, l6, l4\t; execve$' out.txt; }
	result $? "--seccomp --pid shows a live process's filter in seccomp's terms" || cat out.txt err.txt
	stop_helper
fi

# The tool interrupted while it reads: the process is left as it was.
if start_helper "$helper" seccomp:allow.bin wait; then
	for delay in 0.001 0.002 0.003 0.005 0.008 0.01 0.015 0.02 0.03 0.05; do
		for signal in INT TERM; do
			timeout -s "$signal" "$delay" "${tool[@]}" -n --pid "$helper_pid" >/dev/null 2>&1
		done
	done
	sleep 0.1
	untouched
	result $? "an interrupted --pid never leaves the process stopped or traced"
	stop_helper
fi

sleep 30 &
plain=$!
"${tool[@]}" -n --pid "$plain" >out.txt 2>err.txt
[ $? -eq 0 ] && [ ! -s out.txt ] && [ "$(cat err.txt)" = "bpf-dump: process $plain (sleep) has no seccomp filters" ]
result $? "a process with no filters: a note, status 0, nothing printed" || cat err.txt
kill "$plain"; wait "$plain" 2>/dev/null
"${tool[@]}" -n --pid "$plain" >out.txt 2>err.txt
[ $? -eq 1 ] && [ "$(cat err.txt)" = "bpf-dump: no such process: $plain" ]
result $? "no such process" || cat err.txt
sh -c 'exec "$0" --pid $$' "${tool[@]}" >out.txt 2>err.txt
[ $? -eq 1 ] && grep -q '^bpf-dump: refusing to read its own seccomp filters' err.txt
result $? "--pid refuses the tool itself" || cat err.txt

# --- A socket's filter.
if start_helper "$helper" socket:socket.bin socket wait; then
	with=$(sed -n '1s/^socket //p' ready.txt)
	without=$(sed -n '2s/^socket //p' ready.txt)
	"${tool[@]}" -n --pid "$helper_pid" --fd "$with" >out.txt 2>err.txt
	[ $? -eq 0 ] && [ "$(programs_of out.txt)" = "$(cat socket.txt)" ] &&
		grep -q "^# process $helper_pid (seccomp_helper): the filter of socket descriptor $with$" out.txt
	result $? "--pid --fd prints the socket's filter" || cat out.txt err.txt
	"${tool[@]}" -n --pid "$helper_pid" --fd "$without" >out.txt 2>err.txt
	[ $? -eq 1 ] && [ "$(cat err.txt)" = "bpf-dump: descriptor $without of process $helper_pid has no filter" ]
	result $? "a socket with no filter" || cat err.txt
	"${tool[@]}" -n --pid "$helper_pid" --fd 1 >out.txt 2>err.txt
	[ $? -eq 1 ] && [ "$(cat err.txt)" = "bpf-dump: descriptor 1 of process $helper_pid is not a socket" ]
	result $? "a descriptor that is not a socket" || cat err.txt
	"${tool[@]}" -n --pid "$helper_pid" --fd 999 >out.txt 2>err.txt
	[ $? -eq 1 ] && [ "$(cat err.txt)" = "bpf-dump: process $helper_pid has no descriptor 999" ]
	result $? "a descriptor the process does not have" || cat err.txt
	untouched
	result $? "--fd leaves the process as it was"
	stop_helper
fi

# An extended BPF program on a socket has no classic form; loading one needs
# privilege, which CI has.
if [ "$(id -u)" -ne 0 ]; then
	[ -z "${CI:-}" ] || failure "CI runs as root, so the extended BPF case must run"
	echo "SKIPPED: a socket with an extended BPF program (loading one needs root)"
elif start_helper "$helper" ebpf-socket wait; then
	fd=$(sed -n '1s/^socket //p' ready.txt)
	"${tool[@]}" -n --pid "$helper_pid" --fd "$fd" >out.txt 2>err.txt
	[ $? -eq 1 ] && [ "$(cat err.txt)" = "bpf-dump: descriptor $fd of process $helper_pid carries an extended BPF program, which has no classic form" ]
	result $? "a socket with an extended BPF program" || cat ready.txt err.txt
	stop_helper
fi

finish
