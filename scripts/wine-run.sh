#!/usr/bin/env bash
# Runs the Windows test program under Wine, each run in a Wine prefix of its
# own below a temporary folder, and removes both afterwards.
#
#   wine-run.sh --make-template DIR           boot a fresh prefix into DIR
#   wine-run.sh --template DIR PROGRAM ARGS   run PROGRAM in a copy of DIR
#
# Booting a prefix takes 5 to 15 seconds, so it is done once (at build time)
# and every test starts from a copy. The copy hard-links the program files of
# the template (Wine only reads them) and copies everything else, so each test
# has its own registry and its own server.
set -uo pipefail

export WINEDEBUG=-all
# No menu entries or files written into $HOME, no debugger dialog on a crash,
# and no Mono or Gecko installer when the prefix is booted.
export WINEDLLOVERRIDES="winemenubuilder.exe,winedbg.exe=d;mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

die() {
  echo "wine-run: $*" >&2
  exit 1
}

command -v wine >/dev/null && command -v wineserver >/dev/null ||
  die "Wine is not installed (scripts/install-deps.sh installs it)."

# Ends the server of one prefix, and every Windows process in it, and waits
# until it is gone. Other prefixes are left alone.
stop_server() {
  WINEPREFIX="$1" wineserver -k >/dev/null 2>&1
  WINEPREFIX="$1" wineserver -w >/dev/null 2>&1
  return 0
}

make_template() {
  local dir=$1
  [ -n "$dir" ] || die "no template folder given"
  if [ -d "$dir/prefix" ]; then stop_server "$dir/prefix"; fi
  rm -rf "$dir"
  mkdir -p "$dir/home" || die "cannot create $dir"
  export HOME="$dir/home" WINEPREFIX="$dir/prefix"
  if ! wineboot --init >"$dir/boot.log" 2>&1; then
    cat "$dir/boot.log" >&2
    die "wineboot failed"
  fi
  # Until the boot's own processes have ended, the first COM call of a test
  # can stall for seconds.
  wineserver -w >/dev/null 2>&1
  stop_server "$WINEPREFIX"
  [ -f "$WINEPREFIX/system.reg" ] || {
    cat "$dir/boot.log" >&2
    die "the prefix in $WINEPREFIX is incomplete"
  }
}

copy_prefix() {
  local from=$1 to=$2 file
  cp -al "$from" "$to" || return 1
  # Everything but the program files gets a copy of its own.
  while IFS= read -r -d '' file; do
    cp --remove-destination --preserve=all "$from/$file" "$to/$file" || return 1
  done < <(cd "$from" && find . -type f ! -iname '*.dll' ! -iname '*.exe' ! -iname '*.drv' ! -iname '*.sys' \
    ! -iname '*.ocx' ! -iname '*.cpl' ! -iname '*.acm' ! -iname '*.ax' ! -iname '*.ds' ! -iname '*.tlb' \
    ! -iname '*.nls' ! -iname '*.msstyles' -print0)
}

run_program() {
  local template=$1
  shift
  [ -f "$template/prefix/system.reg" ] || die "no Wine prefix template in $template"
  [ $# -ge 1 ] || die "no program given"

  temp=$(mktemp -d "${TMPDIR:-/tmp}/orvel-wine-XXXXXX") || die "cannot create a temporary folder"
  trap 'stop_server "$temp/prefix"; rm -rf "$temp"' EXIT
  trap 'exit 143' TERM INT HUP

  export HOME="$temp/home" WINEPREFIX="$temp/prefix"
  mkdir -p "$HOME" "$temp/work"
  copy_prefix "$template/prefix" "$WINEPREFIX" || die "cannot copy the Wine prefix"
  # The test's own files go below its temporary folder; the program finds it
  # in ORVEL_TEST_FOLDER, as a Windows path.
  export ORVEL_TEST_FOLDER="Z:${temp//\//\\}\\work"
  local status=0
  wine "$@" || status=$?
  [ $status -eq 0 ] || echo "wine-run: $1 ended with status $status" >&2
  return $status
}

case "${1:-}" in
  --make-template) make_template "${2:-}" ;;
  --template)
    shift
    template=${1:-}
    shift
    run_program "$template" "$@"
    ;;
  *) die "usage: wine-run.sh --make-template DIR | --template DIR PROGRAM [ARGS...]" ;;
esac
