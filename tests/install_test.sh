#!/usr/bin/env bash
# Installs the build into a scratch prefix and builds a small consumer
# against it, once with find_package and once with pkg-config.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR C_COMPILER TOOLCHAIN_FILE|none [EMULATOR...]
# When cross-compiling, the consumer is built with the same compiler and
# toolchain file, and the emulator runs what was built.
set -u
build=$1 source=$2 cc=$3 toolchain=$4
shift 4
run=("$@")
. "$(dirname "$0")/harness.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
expected=$'l0:\tret #4294967295\n{ 0x6, 0, 0, 0xffffffff },\n1\n6 0 0 4294967295'
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1
result $? "cmake --install"
libdir=$(cd "$prefix" && ls -d lib*/cmake/bpfdump | head -n 1)
libdir=${libdir%/cmake/bpfdump}
for file in include/bpf_dump.h bin/bpf-dump share/man/man1/bpf-dump.1 \
	"$libdir/libbpfdump.so" "$libdir/libbpfimage.so" "$libdir/pkgconfig/bpfdump.pc" \
	"$libdir/cmake/bpfdump/bpfdumpConfig.cmake" "$libdir/cmake/bpfdump/bpfdumpConfigVersion.cmake"; do
	[ -e "$prefix/$file" ]
	result $? "installed $file"
done
[ "$(LD_LIBRARY_PATH=$prefix/$libdir "${run[@]}" "$prefix/bin/bpf-dump" -l "$source/examples/accept-all.bpf")" = $'l0:\tret #4294967295' ]
result $? "the installed tool runs"

# A cross toolchain looks for packages only in its sysroot, so it is
# pointed at the package itself.
if [ "$toolchain" = none ]; then
	find_args=(-DCMAKE_PREFIX_PATH="$prefix")
else
	find_args=(-DCMAKE_TOOLCHAIN_FILE="$toolchain" -Dbpfdump_DIR="$prefix/$libdir/cmake/bpfdump")
fi
if cmake -S "$source/tests/consumer" -B "$work/find_package" "${find_args[@]}" \
	-DCMAKE_BUILD_RPATH="$prefix/$libdir" >"$work/consumer.log" 2>&1 &&
	cmake --build "$work/find_package" >>"$work/consumer.log" 2>&1; then
	[ "$("${run[@]}" "$work/find_package/consumer")" = "$expected" ]
	result $? "find_package consumer runs"
else
	failure "find_package consumer builds" "$(cat "$work/consumer.log")"
fi

PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
export PKG_CONFIG_PATH
# shellcheck disable=SC2046 # pkg-config's flags are meant to be split
if "$cc" -std=c11 -Wall -Werror -o "$work/pkg_consumer" "$source/tests/consumer/consumer.c" \
	$(pkg-config --cflags --libs bpfdump) -Wl,-rpath,"$prefix/$libdir" 2>"$work/cc.log"; then
	[ "$("${run[@]}" "$work/pkg_consumer")" = "$expected" ]
	result $? "pkg-config consumer runs"
else
	failure "pkg-config consumer builds" "$(cat "$work/cc.log")"
fi

finish
