# Sourced by the benchmarks that measure the installed service under Wine,
# from the project root, with the executable to measure as $1 (default: the
# mingw64 build's) and `bench_targets`, the mingw64 targets they need.
# Builds them, makes a fresh prefix (ended when the benchmark exits),
# installs the service in C:\gw, and defines `pid_of` and `cpu_ms`.
root=$(pwd)
. tools/wine.sh
sh tools/deps.sh
cmake --preset mingw64 >/dev/null
cmake --build --preset mingw64 --target gatewicksrv $bench_targets >/dev/null
service_exe=$(realpath "${1:-build/mingw64/gatewicksrv.exe}")
export WINEPREFIX="$root/build/bench-prefix"
trap wine_prefix_down EXIT
wine_prefix_up
dir_unix="$WINEPREFIX/drive_c/gw"
mkdir -p "$dir_unix"
cp "$service_exe" "$dir_unix/gatewicksrv.exe"
log="$dir_unix/gatewick.log"
settings='HKCU\Software\Hollowfen\Tvark7\CurrentVersion'
machine_run='HKLM\Software\Microsoft\Windows\CurrentVersion\Run'
w 'C:\gw\gatewicksrv.exe' install >/dev/null
w reg add 'HKLM\Software\Policies' /f >/dev/null 2>&1
w reg add 'HKLM\Software\Wow6432Node\Microsoft\Windows\CurrentVersion\Run' /f >/dev/null 2>&1
ticks=$(getconf CLK_TCK)

pid_of() {  # pid_of PATTERN EXE_PREFIX: the process of this prefix whose command line matches
  for proc in /proc/[0-9]*; do
    grep -qsa "WINEPREFIX=$WINEPREFIX" "$proc/environ" || continue
    case "$(readlink "$proc/exe" 2>/dev/null)" in $2*) ;; *) continue ;; esac
    if tr '\0' ' ' <"$proc/cmdline" 2>/dev/null | grep -q -- "$1"; then echo "${proc#/proc/}"; return; fi
  done
}
cpu_ms() { awk -v t="$ticks" '{print int(($14 + $15) * 1000 / t)}' "/proc/$1/stat"; }
