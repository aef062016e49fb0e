#!/bin/sh
# Installs a build of the project into a scratch prefix and uses the installed tree as an outside
# project would:
#   1. the expected files are in place (bot, manual page, library, headers, both packages), and
#      the manual page renders cleanly;
#   2. the consumer project in this directory builds with find_package(selto) and runs;
#   3. the consumer builds with pkg-config and a plain compiler call, and runs;
#   4. every C++ example of README.md builds the same way and prints the output shown under it;
#   5. the installed bot answers a command.
#
# Usage: check.sh BUILD_DIR SOURCE_DIR CXX [EXTRA_FLAGS]
# EXTRA_FLAGS go to every compile and link (the sanitizer flags of a sanitizer build).
set -eu

if [ $# -lt 3 ]; then
    echo "usage: $0 BUILD_DIR SOURCE_DIR CXX [EXTRA_FLAGS]" >&2
    exit 2
fi
build_dir=$1
source_dir=$2
cxx=$3
extra_flags=${4-}

work=$(mktemp -d "${TMPDIR:-/tmp}/selto-install.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
prefix=$work/prefix

fail() {
    echo "install check: $*" >&2
    exit 1
}

# ---- 1. install -------------------------------------------------------------------------------
cmake --install "$build_dir" --prefix "$prefix" >"$work/install.log" ||
    { cat "$work/install.log" >&2; fail "cmake --install failed"; }

library=$(find "$prefix" -name libselto.a | head -n 1)
[ -n "$library" ] || fail "libselto.a not installed"
libdir=$(dirname "$library")
for file in bin/kavri bin/kavri-mem bin/kavri-serve share/man/man1/kavri.1 share/man/man1/kavri-mem.1 share/man/man1/kavri-serve.1 include/selto/XmlNode.h include/selto/StrSearch.h; do
    [ -f "$prefix/$file" ] || fail "$file not installed"
done
[ -f "$libdir/cmake/selto/seltoConfig.cmake" ] || fail "CMake package not installed"
[ -f "$libdir/pkgconfig/selto.pc" ] || fail "selto.pc not installed"
# The module headers stay out of the include directory itself.
if ls "$prefix/include"/*.h >/dev/null 2>&1; then
    fail "headers installed directly under include/"
fi

# The manual page renders without a warning (checked only where groff is installed).
if command -v groff >/dev/null 2>&1; then
    for page in kavri.1 kavri-mem.1 kavri-serve.1; do
        warnings=$(groff -man -Tutf8 -ww -z "$prefix/share/man/man1/$page" 2>&1)
        [ -z "$warnings" ] || fail "$page does not render cleanly: $warnings"
    done
fi

# ---- 2. find_package --------------------------------------------------------------------------
generator=
if command -v ninja >/dev/null 2>&1; then
    generator="-G Ninja"
fi
# shellcheck disable=SC2086 # $generator is one option or nothing
cmake -S "$source_dir/tests/install" -B "$work/consumer-cmake" $generator \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_CXX_FLAGS="-Wall -Wextra -Wpedantic -Werror $extra_flags" \
    -DCMAKE_EXE_LINKER_FLAGS="$extra_flags" \
    >"$work/consumer-cmake.log" 2>&1 &&
    cmake --build "$work/consumer-cmake" >>"$work/consumer-cmake.log" 2>&1 ||
    { cat "$work/consumer-cmake.log" >&2; fail "consumer does not build with find_package"; }
[ "$("$work/consumer-cmake/consumer")" = "consumer: ok" ] || fail "find_package consumer failed"

# ---- 3. pkg-config ----------------------------------------------------------------------------
if ! command -v pkg-config >/dev/null 2>&1 && [ "$(id -u)" = 0 ] &&
    command -v apt-get >/dev/null 2>&1; then
    echo "install check: installing pkg-config (the pkg-config consumer)" >&2
    apt-get install -y pkg-config >"$work/apt.log" 2>&1 || true
fi
if command -v pkg-config >/dev/null 2>&1; then
    selto_flags=$(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs selto) ||
        fail "pkg-config does not know selto"
else
    # Without pkg-config the compile below still checks the installed tree, with the flags that
    # selto.pc gives.
    echo "install check: pkg-config not found; using the flags of selto.pc directly" >&2
    selto_flags="-I$prefix/include/selto -L$libdir -lselto"
fi

# The installed headers and the examples compile warning-free, as the library's own sources do.
build_with_flags() { # source, executable
    # shellcheck disable=SC2086 # the flag lists are meant to split
    "$cxx" -std=c++20 -Wall -Wextra -Wpedantic -Werror $extra_flags -o "$2" "$1" $selto_flags
}

build_with_flags "$source_dir/tests/install/consumer.cpp" "$work/consumer-pc" ||
    fail "consumer does not build with pkg-config"
[ "$("$work/consumer-pc")" = "consumer: ok" ] || fail "pkg-config consumer failed"

# ---- 4. README examples -----------------------------------------------------------------------
# Each ```cpp block is one program; the fenced block right after it, when it is a ```text block,
# is what the program prints.
mkdir "$work/readme"
awk -v dir="$work/readme" '
    /^```/ && !inside {
        inside = 1
        info = substr($0, 4)
        if (info == "cpp") { count++; out = dir "/example" count ".cpp" }
        else if (info == "text" && last == "cpp") { out = dir "/example" count ".expected" }
        else { out = "" }
        next
    }
    /^```/ && inside { inside = 0; last = info; next }
    inside && out != "" { print > out }
' "$source_dir/README.md"
for example in "$work/readme"/example*.cpp; do
    [ -f "$example" ] || break
    name=$(basename "$example" .cpp)
    build_with_flags "$example" "$work/readme/$name" || fail "README $name does not build"
    (cd "$work/readme" && "./$name" >"$name.out") || fail "README $name failed"
    if [ -f "$work/readme/$name.expected" ]; then
        diff "$work/readme/$name.expected" "$work/readme/$name.out" >&2 ||
            fail "README $name prints something else than shown"
    fi
done

# ---- 5. the installed bot ---------------------------------------------------------------------
mkdir "$work/run"
answer=$(cd "$work/run" && printf '@stat\n' | "$prefix/bin/kavri" 2>/dev/null) ||
    fail "installed kavri failed"
expected=$(printf 'User\t\tNumber of sentences: 0\nUser\t')
[ "$answer" = "$expected" ] || fail "installed kavri answered: $answer"

echo "install check: ok"
