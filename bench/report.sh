#!/usr/bin/env bash
# Runs the benchmarks with repetitions and reports, from the fastest
# repetition of each, the ratios the project aims at.
# Usage: bench/report.sh BPFDUMP_BENCH [REPETITIONS]
set -eu
bench=${1:?usage: report.sh BPFDUMP_BENCH [REPETITIONS]}
repetitions=${2:-15}
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$bench" --benchmark_repetitions="$repetitions" --benchmark_report_aggregates_only=true \
	--benchmark_out="$out" --benchmark_out_format=csv >/dev/null
awk -F, '
/_min"?,/ { name = $1; gsub(/"/, "", name); sub(/_min$/, "", name); ns[name] = $4 / 16384; raw[name] = $4 }
function row(what, a, b, target) {
	printf "| %-52s | %6.1f ns | %6.1f ns | %5.2f | %-6s |\n", what, ns[a], ns[b], ns[a] / ns[b], target
}
END {
	print "| ratio (per instruction, fastest of the repetitions)   | this       | against    | ratio | target |"
	print "|------------------------------------------------------|------------|------------|-------|--------|"
	row("bpf_dump numbers / bare printf loop", "dump/level:3", "printf_floor/level:3", "<= 1.05")
	row("bpf_dump rows / bare printf loop", "dump/level:2", "printf_floor/level:2", "<= 1.05")
	row("bpf_dump listing / bpf_dump numbers", "dump/level:1", "dump/level:3", "<= 1")
	row("read numbers + dump listing / dump listing", "read_and_dump/level:1", "dump/level:1", "<= 1.25")
	row("read numbers + dump rows / dump rows", "read_and_dump/level:2", "dump/level:2", "<= 1.25")
	row("read numbers + dump numbers / dump numbers", "read_and_dump/level:3", "dump/level:3", "<= 1.25")
	printf "\nper instruction: bpf_image %.1f ns; reading numbers %.1f ns, C rows %.1f ns, the comma form %.1f ns\n",
		ns["image"], ns["read/shape:3"], ns["read/shape:2"], ns["read/shape:4"]
	printf "checker, per instruction of a 4,096-instruction program: socket filter %.1f ns, seccomp filter %.1f ns\n",
		raw["check/target:1"] / 4092, raw["check/target:2"] / 4090
	printf "runner, with its check: a packet %.0f ns (%.1f ns per instruction run), a system call %.0f ns (%.1f ns per instruction run)\n",
		raw["run_packet"], raw["run_packet"] / 10, raw["run_seccomp"], raw["run_seccomp"] / 8
}' "$out"
