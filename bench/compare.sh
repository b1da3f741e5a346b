#!/usr/bin/env bash
# Times bpf-dump converting a program of one million instructions to each
# form, in the same run as the same conversion done by awk and as cat of
# the same file, and reports each one's peak memory.  The awk programs print
# exactly what the tool prints (checked with cmp before anything is timed),
# so the two do the same work.
# Usage: bench/compare.sh BPF-DUMP [INSTRUCTIONS] [RUNS]
set -eu
tool=${1:?usage: compare.sh BPF-DUMP [INSTRUCTIONS] [RUNS]}
count=${2:-1000000}
runs=${3:-5}
awk=$(command -v mawk || command -v gawk || command -v awk)
gnu_time=/usr/bin/time
[ -x "$gnu_time" ] || { echo "compare.sh: needs GNU time (apt-get install time)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A program shaped like real filters: every form, packet offsets and scratch
# indices small, jumps short and only on conditional jumps and ja, fields a
# form does not use left at 0; and a small share of the odd cases a listing
# must show: ancillary loads, unused fields set, codes that are no instruction.
"$awk" -v n="$count" 'BEGIN {
	split("32 40 48 64 72 80 0 128 96 1 129 97 177 2 3 4 20 36 52 148 84 68 164 100 116 12 28 44 60 156 92 76 172 108 124 132 5 21 37 53 69 29 45 61 77 6 14 22 7 135", codes)
	split("32 40 48 64 72 80 96 97 2 3 177", small_k)
	for (i in small_k) offset[small_k[i]] = 1
	split("0 4 8 12 16 20 24 28 32 36 40 44 48 52 56 60", ancillary)
	srand(1); print n
	for (i = 0; i < n; i++) {
		c = codes[1 + int(rand() * 50)]
		test = c % 8 == 5 && c != 5
		k_unused = c == 128 || c == 129 || c == 132 || c == 14 || c == 22 || c == 7 || c == 135 || (c % 16 == 12) || (c % 16 == 13)
		jt = test ? int(rand() * 8) : 0
		jf = test ? int(rand() * 8) : 0
		if (k_unused) k = 0
		else if (c == 5) k = int(rand() * 16)
		else if (c in offset) k = c >= 96 && c <= 97 || c <= 3 ? int(rand() * 16) : int(rand() * 64)
		else if (c == 6) k = rand() < 0.5 ? 0 : 262144
		else k = int(rand() * 4294967296)
		odd = rand()
		if (odd < 0.01 && c <= 48 && c >= 32) k = 4294963200 + ancillary[1 + int(rand() * 16)]
		else if (odd < 0.015 && !test) jt = 1
		else if (odd < 0.02 && k_unused) k = 1 + int(rand() * 255)
		else if (odd < 0.022) c = 24
		printf "%d %d %d %.0f\n", c, jt, jf, k
	}
}' >"$work/numbers.txt"
"$tool" -n "$work/numbers.txt" >"$work/check.txt"
cmp -s "$work/check.txt" "$work/numbers.txt" || { echo "compare.sh: the tool does not round-trip the input" >&2; exit 1; }

# The awk programs a user would otherwise write, printing what the tool prints.
awk_rows='NR > 1 { printf "{ 0x%x, %d, %d, 0x%08x },\n", $1, $2, $3, $4 }'
awk_numbers='{ print }'
awk_listing='BEGIN {
	m[32]="ld [%s]"; m[40]="ldh [%s]"; m[48]="ldb [%s]"; m[64]="ld [x + %s]"; m[72]="ldh [x + %s]"; m[80]="ldb [x + %s]"
	m[0]="ld #0x%x"; m[128]="ld #len"; m[96]="ld M[%s]"; m[1]="ldx #0x%x"; m[129]="ldx #len"; m[97]="ldx M[%s]"
	m[177]="ldxb 4*([%s]&0xf)"; m[2]="st M[%s]"; m[3]="stx M[%s]"; m[6]="ret #%s"; m[14]="ret x"; m[22]="ret a"
	m[7]="tax"; m[135]="txa"; m[132]="neg"
	split("add sub mul div or and lsh rsh neg mod xor", alu)
	for (i = 1; i <= 11; i++) if (i != 9) { m[4 + (i - 1) * 16] = alu[i] " #0x%x"; m[12 + (i - 1) * 16] = alu[i] " x" }
	split("jeq jgt jge jset", jmp)
	for (i = 1; i <= 4; i++) { j[5 + i * 16] = jmp[i] " #0x%x"; j[13 + i * 16] = jmp[i] " x" }
	split("proto type ifidx nla nlan mark queue hatype rxhash cpu - vlan_tci vlan_avail poff rand vlan_tpid", names)
	for (i = 1; i <= 16; i++) if (names[i] != "-") anc[sprintf("%.0f", 4294963200 + 4 * (i - 1))] = names[i]
	split("128 129 132 14 22 7 135", none); for (i in none) no_k[none[i]] = 1
	for (c in m) if (c % 16 == 12) no_k[c] = 1
	for (c in j) if (c % 16 == 13) no_k[c] = 1
}
NR > 1 { n = NR - 2; c = $1 + 0
	if (c == 5) line = sprintf("ja l%.0f", n + 1 + $4)
	else if (c in j) line = sprintf(j[c] ", l%.0f, l%.0f", (c % 16 == 5 ? $4 : n + 1 + $2), n + 1 + $2, n + 1 + $3)
	else if (c >= 32 && c <= 48 && c % 8 == 0 && ($4 in anc)) line = substr(m[c], 1, index(m[c], " ")) "#" anc[$4]
	else if (c in m) line = m[c] ~ /%x/ ? sprintf(m[c], $4) : sprintf(m[c], $4 "")
	else { printf "l%d:\t(invalid) code=0x%x jt=%d jf=%d k=0x%x\n", n, c, $2, $3, $4; next }
	if (c in j && c % 16 == 13) line = sprintf(j[c] ", l%.0f, l%.0f", n + 1 + $2, n + 1 + $3)
	jumps = !(c in j) && ($2 != 0 || $3 != 0)
	unused_k = (c in no_k) && $4 != 0
	if (jumps || unused_k) {
		line = line "\t(unused)"
		if (jumps) line = line sprintf(" jt=%d jf=%d", $2, $3)
		if (unused_k) line = line sprintf(" k=0x%x", $4)
	}
	printf "l%d:\t%s\n", n, line }'

for form in numbers rows listing; do
	flag=-${form:0:1}
	[ "$form" = rows ] && flag=-c
	program_var=awk_$form
	"$tool" "$flag" "$work/numbers.txt" >"$work/tool.out"
	"$awk" "${!program_var}" "$work/numbers.txt" >"$work/awk.out"
	cmp -s "$work/tool.out" "$work/awk.out" ||
		{ echo "compare.sh: awk's $form differ from the tool's:" >&2; diff "$work/tool.out" "$work/awk.out" | head -n 5 >&2; exit 1; }
done

# best_of NAME INPUT COMMAND...: the fastest of $runs runs, in seconds, and peak memory.
best_of() {
	local name=$1 input=$2 best="" peak=0 start end elapsed kib
	shift 2
	for ((r = 0; r < runs; r++)); do
		start=$(date +%s%N)
		"$gnu_time" -f %M -o "$work/mem" "$@" <"$input" >/dev/null 2>&1 || true
		end=$(date +%s%N)
		elapsed=$((end - start))
		kib=$(tail -n 1 "$work/mem")
		[ -z "$best" ] || [ "$elapsed" -lt "$best" ] && best=$elapsed
		[ "$kib" -gt "$peak" ] && peak=$kib
	done
	printf '| %-22s | %8.3f | %8.1f |\n' "$name" "$(echo "$best / 1000000000" | bc -l)" "$(echo "$peak / 1024" | bc -l)"
	eval "time_$(echo "$name" | cut -d' ' -f1-2 | tr -c 'a-z0-9\n' '_')=$best"
}

echo "$count instructions, $(wc -c <"$work/numbers.txt") bytes of numbers; best of $runs runs; awk is $(basename "$awk"), its output checked identical"
echo
echo "| conversion             | seconds  | peak MiB |"
echo "|------------------------|----------|----------|"
in=$work/numbers.txt
# The same program with a fault on its last line: read and checked whole, nothing printed.
{ cat "$in"; echo "not an instruction"; } >"$work/faulty.txt"
best_of "cat" "$in" cat
best_of "bpf-dump, reading only" "$work/faulty.txt" "$tool" -n
best_of "bpf-dump -n" "$in" "$tool" -n
best_of "awk -n (a copy)" "$in" "$awk" "$awk_numbers"
best_of "bpf-dump -c" "$in" "$tool" -c
best_of "awk -c" "$in" "$awk" "$awk_rows"
best_of "bpf-dump -l" "$in" "$tool" -l
best_of "awk -l" "$in" "$awk" "$awk_listing"
echo
printf 'awk / bpf-dump: rows %.2f, listing %.2f\n' \
	"$(echo "$time_awk__c / $time_bpf_dump__c" | bc -l)" \
	"$(echo "$time_awk__l / $time_bpf_dump__l" | bc -l)"
printf 'reading as a share of bpf-dump: numbers %.2f, rows %.2f, listing %.2f\n' \
	"$(echo "$time_bpf_dump__reading / $time_bpf_dump__n" | bc -l)" \
	"$(echo "$time_bpf_dump__reading / $time_bpf_dump__c" | bc -l)" \
	"$(echo "$time_bpf_dump__reading / $time_bpf_dump__l" | bc -l)"
