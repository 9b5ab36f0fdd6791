#!/bin/sh
# The main job: builds the service for Windows and shows it at work under
# Wine: installed, started, removing an unwanted start-up entry that a user
# has listed, logging it, then stopped and removed. Leaves nothing running.
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
. tools/wine.sh

step() { printf '\n== %s\n' "$*"; }
show() { iconv -f CP932 -t UTF-8 | tr -d '\r' | sed 's/^/   /'; }

step "Installing what the build needs (Debian packages), then building"
sh tools/deps.sh
sh tools/build.sh mingw32 mingw64 >/dev/null
echo "   product (32-bit):  build/mingw32/gatewicksrv.exe"
echo "   run here (64-bit): build/mingw64/gatewicksrv.exe and build/mingw64/gatewick.exe (the companion)"

export WINEPREFIX="$root/build/demo-prefix"
trap wine_prefix_down EXIT
step "A scratch Wine prefix with code page 932: build/demo-prefix"
wine_prefix_up
dir_unix="$WINEPREFIX/drive_c/Program Files/Gatewick"
exe='C:\Program Files\Gatewick\gatewicksrv.exe'
gatewick='C:\Program Files\Gatewick\gatewick.exe'
mkdir -p "$dir_unix"
cp build/mingw64/gatewicksrv.exe build/mingw64/gatewick.exe "$dir_unix/"
run_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Run'
g() { echo "   > gatewick $*"; w "$gatewick" "$@" 2>&1 | show; }

step "An administrator installs the service: gatewicksrv.exe install"
w "$exe" install 2>&1 | show

step "Some installer adds a start-up entry to the machine-wide Run key"
w reg add "$run_key" /v Updater /t REG_SZ /d '"C:\Program Files\Tools\upd.exe" /background' /f >/dev/null 2>&1
w reg query "$run_key" 2>/dev/null | show

step "The user records it as it stands, with the companion, and reviews the lists"
g block Updater /machine
g list

step "The service starts: net start gatewicksrv"
w net start gatewicksrv 2>&1 | show

step "At its first scan the entry goes"
entry_gone() { ! w reg query "$run_key" /v Updater >/dev/null 2>&1; }
if ! wait_until 20 entry_gone; then
  echo "   the entry is still there after 20 s: something is wrong" >&2
  exit 1
fi
w reg query "$run_key" 2>/dev/null | show
echo "   Updater is gone from the Run key."
g list

step "What the service did, and how it stands"
g log
g status

step "Changed his mind: the user restores the entry, and the service leaves it"
g restore Updater /machine
sleep 2
w reg query "$run_key" 2>/dev/null | show
g list

step "Stopping and removing the service"
w net stop gatewicksrv 2>&1 | show
w "$exe" uninstall 2>&1 | show

step "Done: Wine is ended and nothing is left running"
