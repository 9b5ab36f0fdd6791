#!/bin/sh
# The main job: builds the service for Windows and shows it at work under
# Wine: installed from its Windows Installer package as a fleet would get
# it, removing an unwanted start-up entry that a user has listed, logging it
# and reporting it to the event log, then removed. Leaves nothing running.
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
. tools/wine.sh

step() { printf '\n== %s\n' "$*"; }
show() { iconv -f CP932 -t UTF-8 | tr -d '\r' | sed 's/^/   /'; }

step "Installing what the build needs (Debian packages), then building"
sh tools/deps.sh
sh tools/build.sh mingw32 mingw64 >/dev/null
echo "   product (32-bit):  build/mingw32/gatewicksrv.exe, package build/mingw32/gatewicksrv.msi"
echo "   run here (64-bit): build/mingw64/gatewicksrv.msi (gatewicksrv.exe and gatewick.exe, the companion)"

export WINEPREFIX="$root/build/demo-prefix"
trap wine_prefix_down EXIT
step "A scratch Wine prefix with code page 932: build/demo-prefix"
wine_prefix_up
# Services take their environment from the registry: this one lets Wine's
# event log show, in build/demo-events.txt, what the service reports.
w reg add 'HKLM\System\CurrentControlSet\Control\Session Manager\Environment' /v WINEDEBUG /d '-all,+eventlog' /f >/dev/null 2>&1
"$WINESERVER" -k >/dev/null 2>&1; "$WINESERVER" -w
"$WINESERVER" -p >/dev/null 2>&1 </dev/null
w cmd /c ver >/dev/null 2>"$root/build/demo-events.txt" </dev/null
mkdir -p "$WINEPREFIX/drive_c/pkg"
cp build/mingw64/gatewicksrv.msi "$WINEPREFIX/drive_c/pkg/"
gatewick='C:\Program Files\Gatewick\gatewick.exe'
run_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Run'
g() { echo "   > gatewick $*"; w "$gatewick" "$@" 2>&1 | show; }

step "An administrator deploys the package: msiexec /i gatewicksrv.msi /qn INTERVAL=10000"
w msiexec /i 'C:\pkg\gatewicksrv.msi' /qn INTERVAL=10000 >/dev/null 2>&1
echo "   msiexec exit code: $?"
g status

step "Some installer adds a start-up entry to the machine-wide Run key"
w reg add "$run_key" /v Updater /t REG_SZ /d '"C:\Program Files\Tools\upd.exe" /background' /f >/dev/null 2>&1
w reg query "$run_key" 2>/dev/null | show

step "The user records it as it stands, with the companion, and reviews the lists"
g block Updater /machine
g list

step "At the service's next scan the entry goes"
entry_gone() { ! w reg query "$run_key" /v Updater >/dev/null 2>&1; }
if ! wait_until 20 entry_gone; then
  echo "   the entry is still there after 20 s: something is wrong" >&2
  exit 1
fi
w reg query "$run_key" 2>/dev/null | show
echo "   Updater is gone from the Run key."
g list

step "What the service did: its log, and the strings of its events"
g log
sed -n 's/^[0-9a-f]*:trace:eventlog:ReportEventW L"\(.*\)"\r*$/   event string: \1/p' "$root/build/demo-events.txt"

step "Changed his mind: the user restores the entry, and the service leaves it"
g restore Updater /machine
sleep 2
w reg query "$run_key" 2>/dev/null | show
g list

step "Removing the package: msiexec /x gatewicksrv.msi /qn (the log and the lists stay)"
w msiexec /x 'C:\pkg\gatewicksrv.msi' /qn >/dev/null 2>&1
echo "   msiexec exit code: $?"
ls "$WINEPREFIX/drive_c/Program Files/Gatewick" | sed 's/^/   left in the folder: /' 

step "Done: Wine is ended and nothing is left running"
