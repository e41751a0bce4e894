#!/usr/bin/env bash
# The compiler launcher that scripts/compiler-cache.sh sets up: compiles through ccache with the
# settings it finds in the environment. A precompiled header is always made afresh: were the
# previous one still beside its header, ccache would take it as used by the new one and file
# the new one under it, where no other build folder looks.
args=("$@")
for ((i = 0; i + 1 < ${#args[@]}; ++i)); do
  if [[ ${args[i]} == -o && ${args[i + 1]} == *.gch ]]; then
    rm -f -- "${args[i + 1]}"
  fi
done
exec ccache "$@"
