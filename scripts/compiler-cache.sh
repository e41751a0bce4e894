# Sourced by the build scripts: compile through ccache when it is installed, with one cache
# outside the repository that every clone and build folder of this machine shares. The base
# folder is the checkout, so paths inside it hash alike whatever folder a clone lies in, and
# the working folder stays out of the hash of debug builds for the same reason. The settings
# ride in the launcher itself, so a later `cmake --build` or `ninja` in that folder uses them
# too; scripts/ccache-compile.sh runs ccache with them, and has it make precompiled headers
# afresh. The inode cache keeps ccache from hashing a 100 MB precompiled header again for
# every file compiled over it (half the CPU time of a build from a warm cache). DORVIK_CCACHE_DIR moves the cache; DORVIK_CCACHE=OFF builds without it.
dorvik_launcher=(-DCMAKE_C_COMPILER_LAUNCHER= -DCMAKE_CXX_COMPILER_LAUNCHER=)
dorvik_ccache_dir=${DORVIK_CCACHE_DIR:-/var/cache/dorvik-ccache}
if [[ "${DORVIK_CCACHE:-ON}" != OFF ]] && command -v ccache >/dev/null &&
  mkdir -p "$dorvik_ccache_dir" 2>/dev/null && [[ -w "$dorvik_ccache_dir" ]]; then
  dorvik_ccache="env;CCACHE_DIR=$dorvik_ccache_dir;CCACHE_BASEDIR=$PWD;CCACHE_NOHASHDIR=1"
  dorvik_ccache+=";CCACHE_MAXSIZE=${DORVIK_CCACHE_MAXSIZE:-8G};CCACHE_INODECACHE=1"
  dorvik_ccache+=";CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime"
  dorvik_ccache+=";$PWD/scripts/ccache-compile.sh"
  dorvik_launcher=(-DCMAKE_C_COMPILER_LAUNCHER="$dorvik_ccache" -DCMAKE_CXX_COMPILER_LAUNCHER="$dorvik_ccache")
fi
