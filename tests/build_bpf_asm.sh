#!/usr/bin/env bash
# Builds the Linux kernel's classic BPF assembler, bpf_asm, from the
# distribution's kernel source package into DIR, for use as a black box.
# Only its own three files are taken out of the archive.  Exits 77 where
# the sources or the tools to build them are absent, and 1 when the build
# itself fails; under CI, where they must be there, absence is a failure too.
set -u
dir=${1:?usage: build_bpf_asm.sh DIR}
[ -x "$dir/bpf_asm" ] && exit 0
# Tests that run at once build it once.
mkdir -p "$dir" || exit 1
exec 9>"$dir/.lock"
flock 9
[ -x "$dir/bpf_asm" ] && exit 0
absent() {
	echo "bpf_asm cannot be built here: $1" >&2
	[ -n "${CI:-}" ] && exit 1
	exit 77
}
broken() { echo "bpf_asm: $1" >&2; exit 1; }
archive=$(ls /usr/src/linux-source-*.tar.* 2>/dev/null | sort -V | tail -n 1)
[ -n "$archive" ] || absent "no /usr/src/linux-source-*.tar.* (apt-get install linux-source-6.1)"
for tool in flex bison cc tar; do
	command -v "$tool" >/dev/null || absent "$tool is not installed"
done
rm -rf "$dir/src" && mkdir -p "$dir/src" || exit 1
tar -xf "$archive" -C "$dir/src" --strip-components=3 --wildcards \
	'*/tools/bpf/bpf_asm.c' '*/tools/bpf/bpf_exp.y' '*/tools/bpf/bpf_exp.l' || broken "cannot unpack $archive"
cd "$dir/src" || exit 1
bison -d -o bpf_exp.yacc.c bpf_exp.y &&
	flex -o bpf_exp.lex.c bpf_exp.l &&
	cc -O1 -w -I. -o ../bpf_asm.tmp bpf_asm.c bpf_exp.yacc.c bpf_exp.lex.c &&
	mv ../bpf_asm.tmp ../bpf_asm || broken "the build failed"
