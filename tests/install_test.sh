#!/usr/bin/env bash
# Installs the build into a scratch prefix and uses it as its users would:
# the installed tool with no loader variables, a consumer built with
# find_package (and the version rule it promises), one built with each
# pkg-config file, including one that links libbpfdump alone with its own
# bpf_image, and a project that adds the source tree with add_subdirectory.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR C_COMPILER TOOLCHAIN_FILE|none SHARED [EMULATOR...]
# When cross-compiling, the consumers are built with the same compiler and
# toolchain file, and the emulator runs what was built.
set -u
build=$1 source=$2 cc=$3 toolchain=$4 shared=$5
shift 5
run=("$@")
. "$(dirname "$0")/harness.sh"
scratch
prefix=$work/prefix
expected=$'l0:\tret #4294967295\n{ 0x6, 0, 0, 0xffffffff },\n1\n6 0 0 4294967295'
check_expected=$'0 2 5\n0 262144'
unset LD_LIBRARY_PATH
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1
result $? "cmake --install"
libdir=$(cd "$prefix" && ls -d lib*/cmake/bpfdump | head -n 1)
libdir=${libdir%/cmake/bpfdump}
version=$(sed -n 's/^set(PACKAGE_VERSION "\(.*\)")$/\1/p' "$prefix/$libdir/cmake/bpfdump/bpfdumpConfigVersion.cmake")
major_minor=${version%.*}
if [ "$shared" = ON ]; then ending=so; else ending=a; fi
for file in include/bpf_dump.h include/bpf_check.h include/bpf_run.h bin/bpf-dump share/man/man1/bpf-dump.1 \
	"$libdir/libbpfdump.$ending" "$libdir/libbpfimage.$ending" "$libdir/libbpfcheck.$ending" \
	"$libdir/libbpfrun.$ending" "$libdir/pkgconfig/bpfdump.pc" "$libdir/pkgconfig/bpfdump-check.pc" \
	"$libdir/pkgconfig/bpfdump-run.pc" \
	"$libdir/pkgconfig/bpfdump-dump.pc" "$libdir/pkgconfig/bpfdump-image.pc" \
	"$libdir/cmake/bpfdump/bpfdumpConfig.cmake" "$libdir/cmake/bpfdump/bpfdumpConfigVersion.cmake"; do
	[ -e "$prefix/$file" ]
	result $? "installed $file"
done
grep -q "^\.TH BPF-DUMP 1 [0-9-]* \"bpfdump $version\"" "$prefix/share/man/man1/bpf-dump.1"
result $? "the manual page carries the version $version"
[ "$("${run[@]}" "$prefix/bin/bpf-dump" -l "$source/examples/accept-all.bpf" 2>&1)" = $'l0:\tret #4294967295' ]
result $? "the installed tool runs with no loader variables"
[ "$("${run[@]}" "$prefix/bin/bpf-dump" --version | head -n 1)" = "bpf-dump (bpfdump) $version" ]
result $? "the installed tool reports the version $version"

if [ "$shared" = ON ]; then
	# While the major version is 0 a minor release may break the interface,
	# so the soname names both, and the package asks for the same minor.
	for library in bpfdump bpfimage bpfcheck bpfrun; do
		soname=$(readelf -d "$prefix/$libdir/lib$library.so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
		[ "$soname" = "lib$library.so.$major_minor" ]
		result $? "lib$library's soname is lib$library.so.$major_minor (it is $soname)"
	done
fi

# A cross toolchain looks for packages only in its sysroot, so it is
# pointed at the package itself.
if [ "$toolchain" = none ]; then
	find_args=(-DCMAKE_PREFIX_PATH="$prefix")
	cross_args=()
else
	find_args=(-DCMAKE_TOOLCHAIN_FILE="$toolchain" -Dbpfdump_DIR="$prefix/$libdir/cmake/bpfdump")
	cross_args=(-DCMAKE_TOOLCHAIN_FILE="$toolchain")
fi
if cmake -S "$source/tests/consumer" -B "$work/find_package" "${find_args[@]}" \
	-DCMAKE_BUILD_RPATH="$prefix/$libdir" >"$work/consumer.log" 2>&1 &&
	cmake --build "$work/find_package" >>"$work/consumer.log" 2>&1; then
	[ "$("${run[@]}" "$work/find_package/consumer")" = "$expected" ]
	result $? "find_package consumer runs"
	[ "$("${run[@]}" "$work/find_package/check_consumer")" = "$check_expected" ]
	result $? "find_package consumer of the checker and the runner runs"
else
	failure "find_package consumer builds" "$(cat "$work/consumer.log")"
fi
next_minor="${version%%.*}.$((${major_minor#*.} + 1))"
! cmake -S "$source/tests/consumer" -B "$work/too_new" "${find_args[@]}" -DBPFDUMP_WANTED="$next_minor" \
	>"$work/too_new.log" 2>&1
result $? "find_package refuses a request for $next_minor"

PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
export PKG_CONFIG_PATH
static=()
[ "$shared" = ON ] || static=(--static)
# pkg_build NAME PACKAGE SOURCE: a C11 program built with one package's flags.
pkg_build() {
	# shellcheck disable=SC2046 # pkg-config's flags are meant to be split
	"$cc" -std=c11 -Wall -Werror -o "$work/$1" "$3" $(pkg-config "${static[@]}" --cflags --libs "$2") \
		-Wl,-rpath,"$prefix/$libdir" 2>"$work/$1.log" || { failure "$1 builds" "$(cat "$work/$1.log")"; return 1; }
}
if pkg_build pkg_consumer bpfdump "$source/tests/consumer/consumer.c"; then
	[ "$("${run[@]}" "$work/pkg_consumer")" = "$expected" ]
	result $? "pkg-config bpfdump consumer runs"
fi
if pkg_build own_image bpfdump-dump "$source/tests/consumer/own_image.c"; then
	[ "$("${run[@]}" "$work/own_image")" = "mine 0: 6" ]
	result $? "pkg-config bpfdump-dump links libbpfdump alone, with the caller's own bpf_image"
fi
if pkg_build run_consumer bpfdump-run "$source/tests/consumer/check_consumer.c"; then
	[ "$("${run[@]}" "$work/run_consumer")" = "$check_expected" ]
	result $? "pkg-config bpfdump-run consumer runs"
fi
[ "$(pkg-config --libs-only-l bpfdump-image | xargs)" = "-lbpfimage" ] &&
	[ "$(pkg-config --libs-only-l bpfdump-dump | xargs)" = "-lbpfdump" ]
result $? "each library's pkg-config file gives that library alone"

if cmake -S "$source/tests/subproject" -B "$work/subproject" "${cross_args[@]}" -DBPFDUMP_SOURCE="$source" \
	-DBUILD_SHARED_LIBS="$shared" >"$work/subproject.log" 2>&1 &&
	cmake --build "$work/subproject" >>"$work/subproject.log" 2>&1; then
	[ "$("${run[@]}" "$work/subproject/consumer")" = "$expected" ]
	result $? "an add_subdirectory consumer runs"
	[ "$(cat "$work/subproject/build_type.txt")" = "[]" ] &&
		! grep -q '^CMAKE_BUILD_TYPE:STRING=.' "$work/subproject/CMakeCache.txt"
	result $? "add_subdirectory leaves the parent's build type alone"
else
	failure "add_subdirectory consumer builds" "$(cat "$work/subproject.log")"
fi

finish
