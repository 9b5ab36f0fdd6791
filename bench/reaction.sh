#!/bin/bash
# Benchmark, not a test: under Wine, with the service installed and running
# with a ten-minute interval,
#   - the time from writing a listed entry to the machine-wide Run key to its
#     deletion, 20 times (median and maximum), and from writing a listed file
#     to the common Startup folder to its move to the quarantine, and from
#     writing a listed logon task's definition into the task store (a new
#     task each time) to the task turned off;
#   - the service's CPU time and its threads' wake-ups over 60 s with nothing
#     to do (the Startup folders covered);
#   - the time from a stop request to the stopped report.
# Usage: bash bench/reaction.sh [GATEWICKSRV_EXE]   (builds the mingw64 preset
#   first; give another build's executable to compare)
#        bash bench/reaction.sh --stops ROUNDS EXE...   only the stop, side by
#   side in one run: each round runs each executable in turn under the
#   service's own name (the ten-minute interval, the Startup folders
#   covered where the version knows them), through three reactions to a
#   listed entry (GATEWICK_STOP_TRIALS), none to a file (GATEWICK_STOP_FILES;
#   versions before the Startup folders have none), 2 s idle
#   (GATEWICK_STOP_IDLE), and stops it; then each one's stops are summed up.
#   The stopped state is asked for every GATEWICK_STOP_POLL ms (5); the
#   places covered are GATEWICK_STOP_PLACES (run\0startup).
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
. tools/wine.sh
sh tools/deps.sh
sh tools/build.sh mingw64 >/dev/null
export WINEPREFIX="$root/build/bench-prefix"
trap wine_prefix_down EXIT
wine_prefix_up
dir_unix="$WINEPREFIX/drive_c/gw"
mkdir -p "$dir_unix"
settings='HKCU\Software\Hollowfen\Tvark7\CurrentVersion'
cp build/mingw64/reaction.exe build/mingw64/tests/svcctl.exe "$dir_unix/"

if [ "${1:-}" = "--stops" ]; then
  rounds=$2
  trials=${GATEWICK_STOP_TRIALS:-3}
  files=${GATEWICK_STOP_FILES:-0}
  idle=${GATEWICK_STOP_IDLE:-2}
  poll=${GATEWICK_STOP_POLL:-5}
  places=${GATEWICK_STOP_PLACES:-run\\0startup}
  shift 2
  exes=()
  times=$(mktemp -d)
  for exe in "$@"; do exes+=("$(realpath "$exe")"); done
  # Renamed into place, never written over: the last process may still be
  # leaving.
  put_exe() { cp "$1" "$dir_unix/next.exe" && mv -f "$dir_unix/next.exe" "$dir_unix/gatewicksrv.exe"; }
  put_exe "${exes[0]}"
  w 'C:\gw\gatewicksrv.exe' install >/dev/null
  w reg add "$settings" /v tvark7gatewick_interval /t REG_DWORD /d 600000 /f >/dev/null 2>&1
  # As the full run leaves it before its stop: a list, the Startup folders
  # covered and the common one watched.
  mkdir -p "$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/StartUp"
  w reg add "$settings\\lrun" /v Bench /t REG_SZ /d 'C:\bench.exe' /f >/dev/null 2>&1
  w reg add "$settings" /v tvark7gatewick_places /t REG_MULTI_SZ /d "$places" /f >/dev/null 2>&1
  startup='C:\ProgramData\Microsoft\Windows\Start Menu\Programs\StartUp'
  w reg add "$settings\\lrun" /v Bench.bat /t REG_SZ /d "$startup\\Bench.bat" /f >/dev/null 2>&1
  no_service_process() {
    for proc in /proc/[0-9]*; do
      grep -qsa "WINEPREFIX=$WINEPREFIX" "$proc/environ" || continue
      tr '\0' ' ' <"$proc/cmdline" 2>/dev/null | grep -q 'gatewicksrv.exe' && return 1
    done
    return 0
  }
  for round in $(seq "$rounds"); do
    for i in "${!exes[@]}"; do
      put_exe "${exes[$i]}"
      w net start gatewicksrv >/dev/null 2>&1
      w 'C:\gw\reaction.exe' Bench 'C:\bench.exe' "$trials" >/dev/null
      if [ "$files" -gt 0 ]; then w 'C:\gw\reaction.exe' /file "$startup\\Bench.bat" "$files" >/dev/null; fi
      sleep "$idle"
      w 'C:\gw\reaction.exe' /stop gatewicksrv "$poll" | tr -d '\r' | grep '^stop: ' >>"$times/$i"
      wait_until 10 no_service_process || { echo "the service's process stayed" >&2; exit 1; }
    done
  done
  for i in "${!exes[@]}"; do
    echo "== ${exes[$i]}"
    for column in 4 8; do
      [ "$column" = 4 ] && printf 'answered: ' || printf '; stopped: '
      awk -v c="$column" '{print $c}' "$times/$i" | sort -n |
        awk '{v[NR] = $1} END {m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
                               printf "median %.1f ms (%.1f-%.1f) over %d stops", m, v[1], v[NR], NR}'
    done
    echo
  done
  rm -rf "$times"
  w 'C:\gw\gatewicksrv.exe' uninstall >/dev/null
  exit 0
fi

service_exe=$(realpath "${1:-build/mingw64/gatewicksrv.exe}")
cp "$service_exe" "$dir_unix/gatewicksrv.exe"
w 'C:\gw\gatewicksrv.exe' install >/dev/null
w reg add "$settings" /v tvark7gatewick_interval /t REG_DWORD /d 600000 /f >/dev/null 2>&1
w reg add "$settings\\lrun" /v Bench /t REG_SZ /d 'C:\bench.exe' /f >/dev/null 2>&1
w net start gatewicksrv >/dev/null 2>&1

echo "== reaction: a listed entry written to the machine-wide Run key, 20 times"
w 'C:\gw\reaction.exe' Bench 'C:\bench.exe' 20 | tr -d '\r'

echo "== reaction: a listed file written to the common Startup folder, 20 times"
startup='C:\ProgramData\Microsoft\Windows\Start Menu\Programs\StartUp'
mkdir -p "$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/StartUp"
w reg add "$settings" /v tvark7gatewick_places /t REG_MULTI_SZ /d 'run\0startup' /f >/dev/null 2>&1
w reg add "$settings\\lrun" /v Bench.bat /t REG_SZ /d "$startup\\Bench.bat" /f >/dev/null 2>&1
w 'C:\gw\reaction.exe' /file "$startup\\Bench.bat" 20 | tr -d '\r'

echo "== reaction: a listed logon task registered in the task store, 20 times"
w reg add "$settings" /v tvark7gatewick_places /t REG_MULTI_SZ /d 'run\0startup\0tasks' /f >/dev/null 2>&1
for i in $(seq 1 20); do
  w reg add "$settings\\lrun" /v "\\BenchTask$i" /t REG_SZ /d 'C:\bench.exe' /f >/dev/null 2>&1
done
w 'C:\gw\reaction.exe' /task 'C:\windows\system32\Tasks\BenchTask' 20 | tr -d '\r'
# The idle minute below runs with the folder and the store covered and watched.

echo "== idle: 60 s with nothing to do"
pid=""
# This prefix's service only: other builds on the machine run their own.
for proc in /proc/[0-9]*; do
  grep -qsa "WINEPREFIX=$WINEPREFIX" "$proc/environ" || continue
  if tr '\0' ' ' <"$proc/cmdline" 2>/dev/null | grep -q 'gatewicksrv.exe'; then pid=${proc#/proc/}; fi
done
[ -n "$pid" ] || { echo "the service's process was not found" >&2; exit 1; }
ticks=$(getconf CLK_TCK)
cpu() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
switches() {  # per thread: "tid name count"
  for task in /proc/$pid/task/*; do
    echo "${task##*/} $(cat "$task/comm") $(awk '/^voluntary_ctxt_switches|^nonvoluntary_ctxt_switches/ {n += $2} END {print n}' "$task/status")"
  done
}
sleep 2
cpu0=$(cpu); switches >/tmp/bench-switches0
sleep 60
cpu1=$(cpu); switches >/tmp/bench-switches1
echo "CPU time: $(( (cpu1 - cpu0) * 1000 / ticks )) ms in 60 s"
echo "wake-ups per thread (context switches in 60 s):"
join /tmp/bench-switches0 /tmp/bench-switches1 | awk '{printf "  thread %s %-16s %5d  (%.2f/s)\n", $1, $2, $5 - $3, ($5 - $3) / 60}'
join /tmp/bench-switches0 /tmp/bench-switches1 | awk '{n += $5 - $3} END {printf "  all threads: %d (%.2f/s)\n", n, n / 60}'

echo "== stop while waiting"
echo "stopped after $(w 'C:\gw\svcctl.exe' stop gatewicksrv | tr -d '\r') ms"
w 'C:\gw\gatewicksrv.exe' uninstall >/dev/null
