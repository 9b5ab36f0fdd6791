#!/bin/sh
# Creates (up) or ends (down) the scratch Wine prefix the Windows suites run in.
set -eu
: "${WINEPREFIX:?WINEPREFIX must name the scratch prefix}"
. "$(dirname "$0")/../../tools/wine.sh"
case "${1:-}" in
  up) wine_prefix_up && echo "wine prefix ready: $WINEPREFIX" ;;
  down) wine_prefix_down && echo "wine server ended" ;;
  *) echo "usage: $0 up|down" >&2; exit 2 ;;
esac
