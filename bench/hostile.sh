#!/bin/bash
# Benchmark, not a test: what a standard user's hostile or careless input
# costs the running service, under Wine, each for 60 s at the default
# interval (10 s):
#   denied       a user's own Run key whose access rules deny the service
#                setting values, with one entry the machine policy lists in
#                it (under Wine the service runs as that user: the rules
#                deny him too, and only the policy's list reaches the key);
#   machine      a program writing its listed entry back to the
#                machine-wide Run key as soon as it goes;
#   user         a program writing 100 listed entries back to the user's
#                own Run key as soon as they go;
#   zero         an interval of 0, nothing to delete.
# For each: log lines and bytes per minute, scans per minute (each scan of
# "denied" and "machine" logs one line, of "user" a hundred; "zero" is
# measured by the Wine server's work), and the CPU time of the service and
# of the Wine server (the registry's server).
#
# Usage: bash bench/hostile.sh [GATEWICKSRV_EXE [SCENARIO...]]
#   default: the mingw64 build's, every scenario; give another build's
#   executable to compare, and the scenarios to run (repeat one to measure
#   it again).
set -eu
cd "$(dirname "$0")/.."
bench_targets="writeback svcctl"
. bench/installed_service.sh
shift $(($# > 0 ? 1 : 0))
scenarios=${*:-denied machine user zero}
cp build/mingw64/writeback.exe build/mingw64/tests/svcctl.exe "$dir_unix/"
user_run='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
policy='HKLM\Software\Policies\Hollowfen\Tvark7\Gatewick'
size() { stat -c %s "$log" 2>/dev/null || echo 0; }
lines() { [ -f "$log" ] && tr -cd '\n' <"$log" | wc -c || echo 0; }

# scenario NAME SETUP WRITER PER_SCAN: SETUP runs with the service stopped;
# WRITER (may be empty) runs in the background for the 60 s.
scenario() {
  local name=$1 setup=$2 writer=$3 per_scan=$4
  w net stop gatewicksrv >/dev/null 2>&1 || true
  rm -f "$log" "$log.1"
  w reg delete 'HKCU\Software\Hollowfen' /f >/dev/null 2>&1 || true
  w reg delete "$policy" /f >/dev/null 2>&1 || true
  w "$dir_unix/svcctl.exe" access "$user_run" 'D:(A;;KA;;;WD)' >/dev/null 2>&1 || true
  w reg delete "$user_run" /va /f >/dev/null 2>&1 || true
  w reg delete "$machine_run" /va /f >/dev/null 2>&1 || true
  w reg add "$settings" /f >/dev/null 2>&1
  eval "$setup"
  w net start gatewicksrv >/dev/null 2>&1
  sleep 3
  local service server
  service=$(pid_of 'gatewicksrv.exe' /usr/lib/wine/wine64)
  server=$(pid_of '' /usr/lib/wine/wineserver)
  [ -n "$service" ] && [ -n "$server" ] || { echo "$name: processes not found" >&2; return 1; }
  if [ -n "$writer" ]; then eval "$writer" >/dev/null & fi
  local c0 s0 l0 b0
  c0=$(cpu_ms "$service"); s0=$(cpu_ms "$server"); l0=$(lines); b0=$(size)
  sleep 60
  local c1 s1 l1 b1
  c1=$(cpu_ms "$service"); s1=$(cpu_ms "$server"); l1=$(lines); b1=$(size)
  wait
  local scans="-"
  [ "$per_scan" -gt 0 ] && scans=$(((l1 - l0) / per_scan))
  printf '%-8s log %6d lines %9d bytes/min  scans/min %4s  CPU service %6d ms  Wine server %6d ms\n' \
    "$name" $((l1 - l0)) $((b1 - b0)) "$scans" $((c1 - c0)) $((s1 - s0))
}

echo "== $service_exe"
for name in $scenarios; do
  case $name in
    denied)
      scenario denied \
        'w reg add "$policy\\crun" /v Denied /d "C:\\denied.exe" /f >/dev/null 2>&1
         w reg add "$user_run" /v Denied /d "C:\\denied.exe" /f >/dev/null 2>&1
         w "$dir_unix/svcctl.exe" access "$user_run" "D:(D;;0x2;;;WD)(A;;KA;;;WD)"' '' 1 ;;
    machine)
      scenario machine \
        'w reg add "$settings\\lrun" /v Looper /d "C:\\looper.exe" /f >/dev/null 2>&1' \
        'w "$dir_unix/writeback.exe" "$machine_run" Looper 0 "C:\\looper.exe" 60' 1 ;;
    user)
      scenario user \
        'for i in $(seq 0 99); do printf "\"Loop%d\"=\"C:\\\\\\\\loop.exe\"\r\n" "$i"; done >"$dir_unix/body"
         { printf "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\\\Software\\\\Hollowfen\\\\Tvark7\\\\CurrentVersion\\\\crun]\r\n"; cat "$dir_unix/body"; } >"$dir_unix/list.reg"
         w reg import "C:\\gw\\list.reg" >/dev/null 2>&1' \
        'w "$dir_unix/writeback.exe" "$user_run" Loop 100 "C:\\loop.exe" 60' 100 ;;
    zero)
      scenario zero \
        'w reg add "$settings" /v tvark7gatewick_interval /t REG_DWORD /d 0 /f >/dev/null 2>&1' '' 0 ;;
    *) echo "no scenario $name" >&2 ;;
  esac
done
w net stop gatewicksrv >/dev/null 2>&1 || true
w 'C:\gw\gatewicksrv.exe' uninstall >/dev/null
