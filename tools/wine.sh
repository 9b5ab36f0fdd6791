# Shell functions for running the Windows build under wine64 in a scratch
# prefix; sourced by the tests and the demo.
#
# This machine cannot run 32-bit programs, so it is the x86_64 build that
# runs, with Debian's /usr/lib/wine/wine64 (not on the PATH). Wine takes its
# ANSI code page from the locale: LC_ALL=ja_JP.UTF-8 gives code page 932 even
# when that Linux locale is not installed (LANG alone does not).

WINE=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver

# Runs a Windows program (or Wine's own reg, net, sc) in $WINEPREFIX, in
# code page 932, or in the locale GATEWICK_WINE_LOCALE names (C.UTF-8 gives
# code page 1252).
w() {
  locale=${GATEWICK_WINE_LOCALE:-ja_JP.UTF-8}
  env LANG="$locale" LC_ALL="$locale" WINEDEBUG=-all "$WINE" "$@"
}

# Makes a fresh prefix at $WINEPREFIX and leaves one server running for it:
# when the last Wine process exits the server goes, and the next start would
# start every automatic service again.
wine_prefix_up() {
  if [ ! -x "$WINE" ]; then
    echo "wine64 is missing: install the wine64 package" >&2
    return 1
  fi
  "$WINESERVER" -k >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
  # Wine's helper processes inherit our output: send it elsewhere so that
  # nobody waiting on our output waits for them.
  w wineboot -i >/dev/null 2>&1 </dev/null || return 1
  # A new prefix goes on settling in the background for a few seconds.
  "$WINESERVER" -w
  "$WINESERVER" -p >/dev/null 2>&1 </dev/null
  w cmd /c ver >/dev/null 2>&1 </dev/null
}

# Ends every Wine process of $WINEPREFIX, the server included, and waits
# (up to 10 s) until none is left.
wine_prefix_down() {
  "$WINESERVER" -k >/dev/null 2>&1 || true
  "$WINESERVER" -w >/dev/null 2>&1 || true
  wait_until 10 no_wine_process_left || true
}

no_wine_process_left() {
  for proc in /proc/[0-9]*; do
    case "$(readlink "$proc/exe" 2>/dev/null)" in
      /usr/lib/wine/*)
        grep -qsa "WINEPREFIX=$WINEPREFIX" "$proc/environ" && return 1 ;;
    esac
  done
  return 0
}

# wait_until SECONDS COMMAND...: true once COMMAND succeeds within SECONDS,
# trying four times a second.
wait_until() {
  _wait_tries=$(($1 * 4))
  shift
  while [ "$_wait_tries" -gt 0 ]; do
    "$@" && return 0
    sleep 0.25
    _wait_tries=$((_wait_tries - 1))
  done
  return 1
}
