#!/bin/sh
# Compiles or links the files of one fuzz target with clang, libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer. CMake runs it as the
# target's rule launcher, in front of the command it would run itself:
#
#   fuzz-cxx.sh compile|link CLANGXX [ccache] CXX ARGUMENT...
#
# The command's own compiler is replaced by CLANGXX; everything else (flags,
# include folders, libraries) stays. The target's own files are instrumented;
# the libraries it links are the build's ordinary ones.
set -eu
kind=$1
clangxx=$2
shift 2
case "$(basename "$1")" in ccache) shift ;; esac
shift # the compiler CMake chose
if [ "$kind" = link ]; then
    exec "$clangxx" "$@" -fsanitize=fuzzer,address,undefined
fi
exec "$clangxx" "$@" -O1 -g -fsanitize=fuzzer-no-link,address,undefined \
    -fno-sanitize-recover=undefined -Wno-unknown-warning-option -Wno-error
