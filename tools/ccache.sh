# Sourced by the build scripts: sets `launcher` to ccache when it is installed
# (and VESK_NO_CCACHE is not set), with the settings that let a second clone
# of the tree in another folder, such as the one continuous integration
# makes, reuse what this one compiled.
#   . tools/ccache.sh <root of the tree>
launcher=""
if [ -z "${VESK_NO_CCACHE:-}" ] && command -v ccache >/dev/null 2>&1; then
  launcher=ccache
  # Paths below the tree are hashed relative to it, and the build folder's
  # own path is left out of the hash.
  export CCACHE_BASEDIR="$1" CCACHE_NOHASHDIR=1
  # The precompiled test-framework header is compiled and used through it too.
  export CCACHE_SLOPPINESS="pch_defines,time_macros,include_file_mtime,include_file_ctime"
  # The two builds and the fuzz objects of a few clones fit.
  export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-20G}"
fi
