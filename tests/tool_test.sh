#!/usr/bin/env bash
# End-to-end tests of bpf-dump: each input shape, each output form, the
# fault table, round trips and write failures.
# Usage: tool_test.sh BPF-DUMP [EMULATOR...]   (the command to run the tool)
set -u
[ $# -gt 0 ] || { echo "usage: $0 BPF-DUMP [EMULATOR...]" >&2; exit 2; }
. "$(dirname "$0")/harness.sh"
tool_command "$@"

scratch
cd "$work" || exit 1

# check NAME STATUS INPUT EXPECTED-STDOUT EXPECTED-STDERR [ARG...]
# INPUT and the expectations are printf %b strings; the input goes to in.txt,
# which is the last argument unless ARGs are given.
check() {
	local name=$1 status=$2 input=$3 out=$4 err=$5
	shift 5
	printf '%b' "$input" >in.txt
	[ $# -gt 0 ] || set -- in.txt
	"${tool[@]}" "$@" <in.txt >out.txt 2>err.txt
	local got=$?
	printf '%b' "$out" >want-out.txt
	printf '%b' "$err" >want-err.txt
	if [ "$got" -ne "$status" ]; then
		failure "$name" "exit status $got, expected $status" "stderr: $(cat err.txt)"
	elif ! cmp -s out.txt want-out.txt; then
		failure "$name" "stdout differs:" "$(diff want-out.txt out.txt)"
	elif ! cmp -s err.txt want-err.txt; then
		failure "$name" "stderr differs:" "$(diff want-err.txt err.txt)"
	else
		pass
	fi
}

example_numbers='2\n40 0 0 12\n21 0 1 6\n'
example_rows='{ 0x28, 0, 0, 0x0000000c },\n{ 0x15, 0, 1, 0x00000006 },\n'
example_listing='l0:\tldh [12]\nl1:\tjeq #0x6, l2, l3\n'

# --- Every input shape reads as the same program.
check "numbers" 0 "$example_numbers" "$example_numbers" "" -n in.txt
check "rows" 0 "$example_rows" "$example_numbers" "" -n in.txt
check "rows without the last comma" 0 '{ 0x28, 0, 0, 0x0000000c },\n{ 0x15, 0, 1, 0x00000006 }\n' \
	"$example_numbers" "" -n in.txt
check "rows in decimal, octal and hex, one line" 0 '{40,0,0,12},{ 0X15 , 00, 01, 06 }' \
	"$example_numbers" "" -n in.txt
check "rows in an array declaration" 0 \
	'static const struct sock_filter code[2] = {\n\t{ 0x28, 0, 0, 0x0000000c },\n\t{ 0x15, 0, 1, 0x00000006 },\n};\n' \
	"$example_numbers" "" -n in.txt
check "an empty array" 0 'struct bpf_insn none[] = {\n};\n' '0\n' "" -n in.txt
check "comma form" 0 '2,40 0 0 12,21 0 1 6\n' "$example_numbers" "" -n in.txt
check "comma form with the trailing comma" 0 '2,40 0 0 12,21 0 1 6,' "$example_numbers" "" -n in.txt
check "blanks, comments, blank lines and CRLF" 0 \
	'# the worked example\r\n\r\n  2  \r\n\t40 0 0 12\r\n# a comment between\r\n21  0 1\t6 \r\n\r\n' \
	"$example_numbers" "" -n in.txt
check "comments around the comma form" 0 '# a comment\n\n 2,40 0 0 12,21 0 1 6, \n# after\n' \
	"$example_numbers" "" -n in.txt
check "the empty program" 0 '0\n' '0\n' "" -n in.txt
check "numbers of every length, leading zeros, at the end of input" 0 \
	'8\n0 0 0 7\n1 2 3 12345678\n65535 255 255 123456789\n6 0 0 4294967295\n6 0 0 0004294967295\n00006 000 00 0\n6 0 0 00000000\n 6\t0  0 99999999' \
	'8\n0 0 0 7\n1 2 3 12345678\n65535 255 255 123456789\n6 0 0 4294967295\n6 0 0 4294967295\n6 0 0 0\n6 0 0 0\n6 0 0 99999999\n' "" -n in.txt
check "comma form, numbers of every length" 0 '3,6 0 0 12345678,6 0 0 123456789,006 00 0 0004294967295' \
	'3\n6 0 0 12345678\n6 0 0 123456789\n6 0 0 4294967295\n' "" -n in.txt
check "rows with C comments wherever a blank may stand" 0 \
	'/* a filter */ // of two\nstruct sock_filter f[] /* size */ = { // rows:\n{ 0x28, /* code */ 0, 0, 12 }, /* ldh\n spanning lines */\n{ 0x15,0,1,6 } // jeq\n};\n' \
	"$example_numbers" "" -n in.txt
check "C integer suffixes" 0 \
	'{ 40u, 0U, 0l, 12L }, { 0x15UL, 0lu, 1ll, 6ULL },\n{ 6llu, 0LLU, 0uL, 0xffffffffU },\n' \
	'3\n40 0 0 12\n21 0 1 6\n6 0 0 4294967295\n' "" -n in.txt
check "a declared size fills the rest with zeros, as C does" 0 \
	'struct sock_filter a[3] = {{6,0,0,1}};\n' '3\n6 0 0 1\n0 0 0 0\n0 0 0 0\n' "" -n in.txt
check "a declared size in hex with a suffix" 0 'struct sock_filter a[0x2U] = {{6,0,0,1},{6,0,0,2}};\n' \
	'2\n6 0 0 1\n6 0 0 2\n' "" -n in.txt
check "a declared size of zero" 0 'struct sock_filter a[0] = {};\n' '0\n' "" -n in.txt
check "standard input when FILE is absent" 0 "$example_numbers" "$example_rows" "" -c
check "standard input as -" 0 "$example_numbers" "$example_rows" "" -c -

# --- Output forms, byte for byte, and levels passed through as they are.
check "listing is the default" 0 "$example_numbers" "$example_listing" ""
check "-l" 0 "$example_numbers" "$example_listing" "" -l in.txt
check "--listing" 0 "$example_numbers" "$example_listing" "" --listing in.txt
check "-c" 0 "$example_numbers" "$example_rows" "" -c in.txt
check "--c-rows" 0 "$example_numbers" "$example_rows" "" --c-rows in.txt
check "--numbers" 0 "$example_rows" "$example_numbers" "" --numbers in.txt
check "the last form option wins" 0 "$example_numbers" "$example_rows" "" -n -l -c in.txt
for level in -2147483648 -5 0 1; do
	check "--level $level" 0 "$example_numbers" "$example_listing" "" --level "$level" in.txt
done
check "--level 2" 0 "$example_numbers" "$example_rows" "" --level 2 in.txt
for level in 3 100 2147483647; do
	check "--level $level" 0 "$example_numbers" "$example_numbers" "" --level "$level" in.txt
done
check "--level=N" 0 "$example_numbers" "$example_rows" "" --level=2 in.txt

# --- Usage errors: exit status 2, a message and a hint, nothing on stdout.
try='Try '"'"'bpf-dump --help'"'"' for more information.\n'
check "level above the range" 2 "" "" \
	"bpf-dump: invalid level '2147483648': expected an integer from -2147483648 to 2147483647\n$try" \
	--level 2147483648 in.txt
check "level not a number" 2 "" "" \
	"bpf-dump: invalid level '3x': expected an integer from -2147483648 to 2147483647\n$try" \
	--level 3x in.txt
check "level missing" 2 "" "" "bpf-dump: unrecognized or incomplete option '--level'\n$try" --level
check "unknown option" 2 "" "" "bpf-dump: invalid option '-x'\n$try" -x in.txt
check "unknown long option" 2 "" "" "bpf-dump: unrecognized or incomplete option '--rows'\n$try" --rows
check "two files" 2 "" "" "bpf-dump: extra operand 'b'\n$try" a b
check "--fd without --pid" 2 "" "" "bpf-dump: --fd goes with --pid\n$try" --fd 3
check "--filter with --fd" 2 "" "" "bpf-dump: --filter goes with --pid, without --fd\n$try" --pid 1 --fd 3 --filter 0
check "--limit without a command" 2 "" "" "bpf-dump: --limit goes with a COMMAND\n$try" --limit 1 in.txt
check "--output without a command" 2 "" "" "bpf-dump: --output goes with a COMMAND\n$try" -o out in.txt
check "a FILE and --pid" 2 "" "" "bpf-dump: a FILE and --pid are two sources; give one\n$try" --pid 1 in.txt
check "--pid and a command" 2 "" "" "bpf-dump: --pid and a COMMAND are two sources; give one\n$try" --pid 1 -- true
check "--pid not a number" 2 "" "" \
	"bpf-dump: invalid process id 'x1': expected a whole number from 1 to 2147483647\n$try" --pid x1
check "--limit of 0" 2 "" "" "bpf-dump: invalid limit '0': expected a whole number from 1 to 2147483647\n$try" \
	--limit 0 -- true
for option in --listing=1 --c-rows=1 --numbers=1 --help=1 --list=1 --c-r=; do
	check "$option" 2 "" "" "bpf-dump: option '${option%%=*}' takes no argument\n$try" "$option" in.txt
done
check "an ambiguous abbreviation" 2 "" "" "bpf-dump: unrecognized or incomplete option '--l'\n$try" --l in.txt
check "an ambiguous abbreviation with a value" 2 "" "" "bpf-dump: unrecognized or incomplete option '--c='\n$try" --c= in.txt
check "a non-ASCII option" 2 "" "" "bpf-dump: invalid option in '-\xc3\xa9'\n$try" -é in.txt
check "a non-ASCII option after a good one" 2 "" "" "bpf-dump: invalid option in '-l\xc3\xa9'\n$try" -lé in.txt

"${tool[@]}" --help >out.txt 2>err.txt && grep -q '^Usage: bpf-dump \[OPTION\]... \[FILE\]$' out.txt &&
	[ ! -s err.txt ] && pass || failure "--help" "$(cat out.txt err.txt)"
"${tool[@]}" --version >out.txt 2>&1 && head -n 1 out.txt | grep -Eq '^bpf-dump \(bpfdump\) [0-9]+\.[0-9]+\.[0-9]+$' &&
	sed -n 2p out.txt | grep -Eq '^system-call names: (libseccomp [0-9.]+|none .*)$' &&
	pass || failure "--version" "$(cat out.txt)"

# --- Faults: one message with the line, exit status 1, nothing on stdout.
fault() {
	local name=$1 input=$2 message=$3
	check "$name" 1 "$input" "" "bpf-dump: in.txt:$message\n" -n in.txt
}
fault "empty input" '' '1: empty input: no program'
fault "only blank lines and comments" '\n# nothing\n\n' '3: empty input: no program'
fault "none of the forms" '(40, 0, 0, 12)\n' "1: unexpected character '('"
fault "no count line" '40 0 0 12\n' \
	"1: expected the instruction count alone on the first line, or followed by ',' in the comma form; found '0' after it"
fault "a word" 'hello\n' \
	"1: not a classic BPF program: unexpected end of input in what should be a C array declaration '... = {'"
fault "count not a number" '2a\n' "1: instruction count '2a' is not a decimal number"
fault "count negative" '-2\n40 0 0 12\n' "1: instruction count '-2' is negative"
fault "count with a plus sign" '+2\n' "1: instruction count '+2' has a sign"
fault "count too large" '4294967296\n1 2 3 4\n' "1: instruction count '4294967296' is too large (at most 2147483647)"
fault "count of four billion" '4000000000,6 0 0 0\n' \
	"1: instruction count '4000000000' is too large (at most 2147483647)"
fault "count above the instructions" '3\n6 0 0 0\n6 0 0 1\n' '1: instruction count is 3, but only 2 instructions follow'
fault "a billion claimed, one given" '1000000000\n6 0 0 0\n' \
	'1: instruction count is 1000000000, but only 1 instruction follows'
fault "count below the instructions" '1\n6 0 0 0\n\n6 0 0 1\n' '4: more instructions than the count of 1 on line 1'
fault "comma count below" '1,6 0 0 0,6 0 0 1' '1: instruction 2: more instructions than the count of 1 on line 1'
fault "comma count above" '3,6 0 0 0,6 0 0 1,' '1: instruction count is 3, but only 2 instructions follow'
fault "three fields" '1\n6 0 0\n' '2: instruction has 3 fields, expected 4 (code, jt, jf, k)'
fault "five fields" '1\n6 0 0 0 0\n' '2: instruction has 5 fields, expected 4 (code, jt, jf, k)'
fault "comma form, three fields" '2,6 0 0 0,6 0 0,' '1: instruction 2 has 3 fields, expected 4 (code, jt, jf, k)'
fault "comma form, empty instruction" '2,6 0 0 0,,6 0 0 0' '1: instruction 2 has 0 fields, expected 4 (code, jt, jf, k)'
fault "row, three fields" '{ 6, 0, 0 },\n' '1: row has 3 fields, expected 4 (code, jt, jf, k)'
fault "row, five fields" '{ 6, 0, 0, 0, 0 },\n' '1: row has 5 fields, expected 4 (code, jt, jf, k)'
fault "field not a number" '1\n6 0 0 1x\n' "2: k '1x' is not a number"
fault "field a word" '1\n6 zero 0 0\n' "2: expected a number for jt, found 'zero'"
fault "hex in the numeric form" '1\n0x6 0 0 0\n' "2: code '0x6' is not a number"
fault "octal digit 8 in a row" '{ 6, 0, 0, 08 },\n' "1: k '08' is not an octal number (in C a leading 0 means octal)"
fault "code out of range" '1\n65536 0 0 0\n' "2: code '65536' is out of range (0 to 65535)"
fault "jt out of range" '{ 0x15, 256, 0, 0 },\n' "1: jt '256' is out of range (0 to 255)"
fault "jf out of range" '1\n21 0 0x100 0\n' "2: jf '0x100' is not a number"
fault "jf out of range in a row" '{ 0x15, 0, 0x100, 0 }' "1: jf '0x100' is out of range (0 to 255)"
fault "k out of range" '1\n6 0 0 4294967296\n' "2: k '4294967296' is out of range (0 to 4294967295)"
fault "k of eleven digits" '1\n6 0 0 10000000000\n' "2: k '10000000000' is out of range (0 to 4294967295)"
fault "k out of range in the comma form" '1,6 0 0 42949672950,' "1: instruction 1: k '42949672950' is out of range (0 to 4294967295)"
fault "k out of range in hex" '{ 6, 0, 0, 0x100000000 }' "1: k '0x100000000' is out of range (0 to 4294967295)"
fault "minus sign" '1\n6 0 0 -1\n' "2: k '-1' has a sign; fields are unsigned"
fault "plus sign" '{ +6, 0, 0, 0 }' "1: code '+6' has a sign; fields are unsigned"
fault "absurd length" "1\n6 0 0 $(printf '%070d' 1)\n" '2: k is too long to be a number (70 characters)'
fault "NUL byte" '1\n6 0\0 0 0\n' '2: NUL byte: binary data, not text'
fault "NUL byte in a comment" '# \0\n1\n6 0 0 0\n' '1: NUL byte: binary data, not text'
check "binary that is not a whole number of records" 1 '\x7fELF\x01\x01' "" \
	"bpf-dump: in.txt: byte 0: binary input of 6 bytes is not a whole number of 8-byte instructions: 6 bytes left over\n" -n in.txt
check "binary with one byte left over" 1 '\x06\x00\x00\x00\x00\x00\x00\x00\x06' "" \
	"bpf-dump: in.txt: byte 8: binary input of 9 bytes is not a whole number of 8-byte instructions: 1 byte left over\n" -n in.txt
fault "a lone carriage return" '1\r6 0 0 0\n' '1: carriage return not followed by a line feed'
fault "missing comma between rows" '{ 6, 0, 0, 0 }\n{ 6, 0, 0, 1 }\n' "1: missing ',' after the row"
fault "missing comma in a row" '{ 6, 0 0, 0 }\n' "1: expected ',' or '}' in the row, found '0'"
fault "unclosed array" 'int a[] = {\n{ 6, 0, 0, 0 },\n' "2: expected '}' to close the array, found the end of the input"
fault "array without ;" 'int a[] = {\n{ 6, 0, 0, 0 },\n}\n' "3: expected ';' after the array's closing '}', found the end of the input"
fault "text after the rows" '{ 6, 0, 0, 0 },\nret\n' "2: expected '{' to start a row, found 'ret'"
fault "text after the comma form" '1,6 0 0 0,\n1,6 0 0 0,\n' "2: unexpected '1' after the comma-form program"
fault "comma form, a doubled comma at the end" '1,6 0 0 0,,' '1: instruction 2 has 0 fields, expected 4 (code, jt, jf, k)'
fault "more rows than the declared size" 'struct sock_filter a[1] = {\n{6,0,0,0},\n{6,0,0,1},\n};\n' \
	"3: more rows than the array's size of 1"
fault "a declared size that is a name" 'struct sock_filter a[LEN] = {{6,0,0,0}};' \
	"1: array size 'LEN' is a name, not a number, so the rows C fills with zeros are unknown: write the size as a number or leave it out"
fault "a declared size too large" 'struct sock_filter a[65536] = {{6,0,0,0}};' \
	"1: array size '65536' is larger than a classic BPF program can be (at most 65535)"
fault "two array dimensions" 'struct sock_filter a[2][4] = {};' \
	"1: a second array dimension: a program is a one-dimensional array"
fault "macro rows" 'BPF_STMT(BPF_LD+BPF_H+BPF_ABS, 12),\n' \
	"1: 'BPF_STMT' rows are macros, which are not read: give the rows as numbers, as 'bpf-dump -c' prints them"
fault "macro rows in a declaration" 'struct sock_filter f[] = {\n  BPF_JUMP(BPF_JMP+BPF_JEQ+BPF_K, 6, 0, 1),\n};\n' \
	"2: 'BPF_JUMP' rows are macros, which are not read: give the rows as numbers, as 'bpf-dump -c' prints them"
fault "an unterminated comment" '{ 6, 0, 0, 0 }, /* open\n\n' "1: unterminated comment: '/*' without '*/'"
fault "mixed-case ll" '{ 6, 0, 0, 1lL }' "1: k '1lL' is not a number"
fault "two u suffixes" '{ 6, 0, 0, 1uu }' "1: k '1uu' is not a number"
fault "a suffix in the numeric form" '1\n6 0 0 1u\n' "2: k '1u' is not a number"
fault "a C comment in the numeric form" '1\n6 0 0 1 /* no */\n' "2: unexpected character '/'"
fault "a word too long to keep, then a comma" "$(printf 'd%.0s' {1..70}),\n" \
	"1: not a classic BPF program: unexpected ',' in what should be a C array declaration '... = {'"
fault "comma in the numeric form" '1\n6 0 0 0,\n' "2: unexpected ',' in a line of numbers"
fault "a non-ASCII byte" '1\n6 0 0 0\xc3\xa9\n' '2: unexpected byte 0xc3'

check "missing file" 1 "" "" "bpf-dump: no-such-file: cannot open: No such file or directory\n" no-such-file
mkdir -p a-directory
check "a directory" 1 "" "" "bpf-dump: a-directory:1: read error: Is a directory\n" a-directory
check "fault on standard input" 1 '1\n' "" "bpf-dump: <stdin>:1: instruction count is 1, but only 0 instructions follow\n" -n -

# --- Raw binary records, in either byte order, told apart by their codes.
little='\x28\x00\x00\x00\x0c\x00\x00\x00\x15\x00\x00\x01\x06\x00\x00\x00'
big='\x00\x28\x00\x00\x00\x00\x00\x0c\x00\x15\x00\x01\x00\x00\x00\x06'
check "binary, little-endian" 0 "$little" "$example_numbers" "" -n in.txt
check "binary, big-endian" 0 "$big" "$example_numbers" "" -n in.txt
check "binary, the order given" 0 "$little" "2\n10240 0 0 201326592\n5376 0 1 100663296\n" "" -n --byte-order big in.txt
check "binary, codes that fit neither order: the host's" 0 '\x00\x00\x00\x00\x00\x00\x00\x00' '1\n0 0 0 0\n' "" -n in.txt
# One record fits little-endian, two fit big-endian: big wins.
check "binary, mixed: the order more codes fit" 0 \
	'\x06\x00\x00\x00\x00\x00\x00\x00\x00\x15\x00\x00\x00\x00\x00\x00\x00\x28\x00\x00\x00\x00\x00\x00' \
	'3\n1536 0 0 0\n21 0 0 0\n40 0 0 0\n' "" -n in.txt
check "binary, an invalid byte order" 2 "" "" \
	"bpf-dump: invalid byte order 'middle': expected little, big or host\n$try" --byte-order middle in.txt
printf '%b' "$example_numbers" >in.txt
"${tool[@]}" -b --byte-order little in.txt | cmp -s - <(printf '%b' "$little")
result $? "-b --byte-order little writes the little-endian records"
"${tool[@]}" -b --byte-order big in.txt | cmp -s - <(printf '%b' "$big")
result $? "-b --byte-order big writes the big-endian records"
if command -v script >/dev/null; then
	script -qec "${tool[*]} -b in.txt" /dev/null >tty.txt 2>&1
	[ $? -eq 1 ] && grep -q 'binary output is not written to a terminal' tty.txt
	result $? "-b refuses to write to a terminal"
fi

# --- Checking and running, as the kernel would.
arp='4\n40 0 0 12\n21 0 1 2054\n6 0 0 262144\n6 0 0 0\n'
check "--check, both targets" 1 "$arp" \
	'socket filter: accepted\nseccomp filter: refused\n  l0: ldh [12] is not allowed in a seccomp filter\n' "" --check in.txt
check "--check=socket, accepted" 0 "$arp" 'accepted as a socket filter\n' "" --check=socket in.txt
check "--check=socket, by label" 1 '4\n21 0 9 1\n5 0 0 7\n52 0 0 0\n97 0 0 3\n' \
	'l0: jump target l10 is past the end of the program (4 instructions)\nl1: jump target l9 is past the end of the program (4 instructions)\nl2: division by the constant 0\nl3: the last instruction is not a return (ret #k or ret a)\nrefused as a socket filter (4 problems)\n' \
	"" --check=socket in.txt
check "--check=seccomp" 1 '3\n32 0 0 64\n148 0 0 3\n6 0 0 0\n' \
	'l0: offset 64 is not a word of struct seccomp_data (0 to 60, a multiple of 4)\nl1: mod #0x3 is not allowed in a seccomp filter\nrefused as a seccomp filter (2 problems)\n' \
	"" --check=seccomp in.txt
check "--check, scratch memory" 1 '2\n96 0 0 3\n22 0 0 0\n' \
	'l0: M[3] is read where some path has not written it\nrefused as a socket filter (1 problem)\n' "" --check=socket in.txt
check "--check, an empty program" 1 '0\n' \
	'the program is empty (the kernel takes 1 to 4096 instructions)\nrefused as a socket filter (1 problem)\n' "" --check=socket in.txt
check "--check, a bad target" 2 "" "" "bpf-dump: invalid target 'bpf' for --check: expected socket or seccomp\n$try" --check=bpf in.txt
check "--packet: kept" 0 "$arp" 'keep 14\n' "" --packet 0000000000000000000000000806 in.txt
check "--packet: dropped" 0 "$arp" 'drop\n' "" --packet 0000000000000000000000000800 in.txt
check "--packet: empty, past the end" 0 "$arp" 'drop\n' "" --packet '' in.txt
check "--packet: an empty packet kept" 0 '1\n6 0 0 65535\n' 'keep 0\n' "" --packet '' in.txt
printf '\0\0\0\0\0\0\0\0\0\0\0\0\10\6' >packet.bin
check "--packet @FILE, --trace" 0 "$arp" \
	'l0: A=0x00000806 X=0x00000000\nl1: A=0x00000806 X=0x00000000\nl2: A=0x00000806 X=0x00000000\nkeep 14\n' \
	"" --packet @packet.bin --trace in.txt
check "--packet and --facts" 0 '2\n32 0 0 4294963208\n22 0 0 0\n' 'keep 3\n' "" --packet 0011223344 --facts ifidx=3 in.txt
check "--packet on a program the kernel refuses" 1 '1\n5 0 0 9\n' "" \
	'bpf-dump: the kernel would refuse this socket filter, so it cannot be run:\n  l0: jump target l10 is past the end of the program (1 instruction)\n  l0: the last instruction is not a return (ret #k or ret a)\n' \
	--packet 00 in.txt
check "--packet, odd digits" 2 "" "" \
	"bpf-dump: invalid packet 'abc': expected pairs of hexadecimal digits, or @FILE\n$try" --packet abc in.txt
check "--facts, an unknown fact" 2 "" "" \
	"bpf-dump: unknown fact 'colour' in --facts: expected proto, type, ifidx, hatype, mark, queue, rxhash, cpu, rand, vlan_tci, vlan_avail or vlan_tpid\n$try" \
	--facts colour=1 --packet 00 in.txt
seccomp_filter='7\n32 0 0 4\n21 1 0 3221225534\n6 0 0 2147483648\n32 0 0 0\n21 0 1 59\n6 0 0 327681\n6 0 0 2147418112\n'
check "--syscall: ERRNO" 0 "$seccomp_filter" 'ERRNO(1)\n' "" --syscall 59 --arch x86_64 in.txt
check "--syscall: ALLOW" 0 "$seccomp_filter" 'ALLOW\n' "" --syscall 0x3c,1,2 --arch x86_64 in.txt
check "--syscall: another architecture" 0 "$seccomp_filter" 'KILL_PROCESS\n' "" --syscall 59 --arch i386 in.txt
check "--syscall: an architecture by number" 0 "$seccomp_filter" 'ERRNO(1)\n' "" --syscall 59 --arch 0xc000003e in.txt
check "--syscall: --trace" 0 "$seccomp_filter" \
	'l0: A=0xc000003e X=0x00000000\nl1: A=0xc000003e X=0x00000000\nl3: A=0x0000003b X=0x00000000\nl4: A=0x0000003b X=0x00000000\nl5: A=0x0000003b X=0x00000000\nERRNO(1)\n' \
	"" --syscall 59 --arch x86_64 --trace in.txt
check "--syscall: every action" 0 '2\n32 0 0 16\n22 0 0 0\n' 'TRACE(5)\n' "" --syscall 0,0x7ff000057ff00005 in.txt
check "--syscall: an unknown action" 0 '2\n32 0 0 16\n22 0 0 0\n' 'KILL_PROCESS\n' "" --syscall 0,0x0001000000010000 in.txt
check "--syscall: a program seccomp refuses" 1 "$arp" "" \
	'bpf-dump: the kernel would refuse this seccomp filter, so it cannot be run:\n  l0: ldh [12] is not allowed in a seccomp filter\n' \
	--syscall 0 in.txt
check "--syscall: too many arguments" 2 "" "" \
	"bpf-dump: invalid system call '1,1,2,3,4,5,6,7': expected NR and at most six 64-bit arguments, decimal or 0x hexadecimal\n$try" \
	--syscall 1,1,2,3,4,5,6,7 in.txt
check "--arch: unknown" 2 "" "" \
	"bpf-dump: unknown architecture 'vax': expected x86_64, i386, ppc, ppc64, ppc64le, aarch64, arm, or an AUDIT_ARCH_ number\n$try" \
	--arch vax --syscall 1 in.txt
check "two modes" 2 "" "" "bpf-dump: --check, --packet and --syscall each say what to do; give one\n$try" --check --syscall 1 in.txt
check "--trace alone" 2 "" "" "bpf-dump: --trace goes with --packet or --syscall\n$try" --trace in.txt
if "${tool[@]}" --version | grep -q 'names: libseccomp'; then
	check "--syscall by name" 0 "$seccomp_filter" 'ERRNO(1)\n' "" --syscall execve --arch x86_64 in.txt
	check "--syscall by name on another architecture" 0 "$seccomp_filter" 'KILL_PROCESS\n' "" --syscall execve --arch ppc in.txt
else
	check "--syscall by name, without names" 2 "" "" \
		"bpf-dump: unknown system call 'execve' on x86_64 (names need libseccomp; give the number)\n$try" \
		--arch x86_64 --syscall execve in.txt
fi

# --- Round trips over generated programs.
RANDOM=1
{
	echo 300
	echo "40 0 0 12" # an instruction first, as binary input needs one to be told from text
	for ((i = 0; i < 300; i++)); do
		echo "$((RANDOM * 2 % 65536)) $((RANDOM % 256)) $((RANDOM % 256)) $(((RANDOM << 17 | RANDOM << 2 | RANDOM % 4) % 4294967296))"
	done
	echo "0 0 0 0"
	echo "65535 255 255 4294967295"
} | sed '1s/300/303/' >generated.txt
if "${tool[@]}" -c generated.txt >rows.txt && "${tool[@]}" -n rows.txt >back.txt && cmp -s back.txt generated.txt; then
	pass
else
	failure "numbers to rows to numbers"
fi
for order in little big host; do
	"${tool[@]}" -b --byte-order $order generated.txt >generated.bin &&
		"${tool[@]}" -n --byte-order $order generated.bin | cmp -s - generated.txt &&
		"${tool[@]}" -b --byte-order $order generated.bin | cmp -s - generated.bin
	result $? "numbers to $order-endian binary to numbers, and binary to the same binary"
done
awk 'NR == 1 { printf "%s", $0; next } { printf ",%s", $0 } END { print "," }' generated.txt >comma.txt
if "${tool[@]}" -n comma.txt >back.txt && cmp -s back.txt generated.txt; then
	pass
else
	failure "numbers to comma form to numbers"
fi

# --- Write failures are reported, never taken for success.
if [ -w /dev/full ]; then
	printf '%b' "$example_numbers" >in.txt
	"${tool[@]}" -n in.txt >/dev/full 2>err.txt
	status=$?
	if [ "$status" -eq 1 ] && [ "$(cat err.txt)" = "bpf-dump: write error: No space left on device" ]; then
		pass
	else
		failure "write to /dev/full" "status $status" "$(cat err.txt)"
	fi
	"${tool[@]}" --help >/dev/full 2>err.txt
	[ $? -eq 1 ] && grep -q 'write error' err.txt && pass || failure "--help to /dev/full"
fi
{
	echo 200000
	for ((i = 0; i < 200000; i++)); do echo "6 0 0 $i"; done
} >big.txt
# A reader that goes away ends the tool at once and quietly, as it does cat.
set -o pipefail
"${tool[@]}" -n big.txt 2>err.txt | head -n 1 >head.txt
status=$?
set +o pipefail
if [ "$status" -eq 141 ] && [ ! -s err.txt ] && [ "$(cat head.txt)" = 200000 ]; then
	pass
else
	failure "write to a closed pipe" "status $status" "$(cat err.txt)"
fi
# Also when the parent ignores the signal.
(
	trap '' PIPE
	set -o pipefail
	"${tool[@]}" -l big.txt 2>err.txt | head -n 1 >head.txt
)
status=$?
if [ "$status" -eq 141 ] && [ ! -s err.txt ] && [ "$(cat head.txt)" = $'l0:\tret #0' ]; then
	pass
else
	failure "write to a closed pipe, the signal ignored by the parent" "status $status" "$(cat err.txt)"
fi

finish
