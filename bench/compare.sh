#!/usr/bin/env bash
# Times bpf-dump converting a program of one million instructions to each
# form, in the same run as the same conversion done by awk and as cat of
# the same file, and reports each one's peak memory.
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

# A varied program of valid instructions: every form, with operands across
# their range and jump offsets only on conditional jumps.
"$awk" -v n="$count" 'BEGIN {
	split("32 40 48 64 72 80 0 128 96 1 129 97 177 2 3 4 20 36 52 148 84 68 164 100 116 12 28 44 60 156 92 76 172 108 124 132 5 21 37 53 69 29 45 61 77 6 14 22 7 135", codes)
	srand(1); print n
	for (i = 0; i < n; i++) {
		c = codes[1 + int(rand() * 50)]
		test = c % 8 == 5 && c != 5
		printf "%d %d %d %d\n", c, test ? int(rand() * 256) : 0, test ? int(rand() * 256) : 0, int(rand() * 4294967296)
	}
}' >"$work/numbers.txt"
"$tool" -n "$work/numbers.txt" >"$work/check.txt"
cmp -s "$work/check.txt" "$work/numbers.txt" || { echo "compare.sh: the tool does not round-trip the input" >&2; exit 1; }

# The awk programs a user would otherwise write.
awk_rows='NR > 1 { printf "{ 0x%x, %d, %d, 0x%08x },\n", $1, $2, $3, $4 }'
awk_numbers='{ print }'
awk_listing='BEGIN {
	split("ld ldh ldb", sz); m["0"]="ld #0x%x"; m["128"]="ld #len"; m["96"]="ld M[%d]"
	m["32"]="ld [%d]"; m["40"]="ldh [%d]"; m["48"]="ldb [%d]"; m["64"]="ld [x + %d]"; m["72"]="ldh [x + %d]"
	m["80"]="ldb [x + %d]"; m["1"]="ldx #0x%x"; m["129"]="ldx #len"; m["97"]="ldx M[%d]"; m["177"]="ldxb 4*([%d]&0xf)"
	m["2"]="st M[%d]"; m["3"]="stx M[%d]"; m["6"]="ret #%d"; m["14"]="ret x"; m["22"]="ret a"; m["7"]="tax"; m["135"]="txa"
	split("add sub mul div or and lsh rsh neg mod xor", alu)
	for (i = 1; i <= 11; i++) { if (i != 9) { m[4 + (i - 1) * 16] = alu[i] " #0x%x"; m[12 + (i - 1) * 16] = alu[i] " x" } }
	m["132"]="neg"; split("ja jeq jgt jge jset", jmp)
	for (i = 2; i <= 5; i++) { j[5 + (i - 1) * 16] = jmp[i] " #0x%x"; j[13 + (i - 1) * 16] = jmp[i] " x" }
}
NR > 1 { n = NR - 2; c = $1
	if (c == 5) printf "l%d:\tja l%d\n", n, n + 1 + $4
	else if (c in j) printf "l%d:\t" j[c] ", l%d, l%d\n", n, (c % 16 == 5 ? $4 : n + 1 + $2), n + 1 + $2, n + 1 + $3
	else if (c in m) printf "l%d:\t" m[c] "\n", n, $4
	else printf "l%d:\t(invalid) code=0x%x jt=%d jf=%d k=0x%x\n", n, c, $2, $3, $4 }'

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

echo "$count instructions, $(wc -c <"$work/numbers.txt") bytes of numbers; best of $runs runs; awk is $(basename "$awk")"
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
