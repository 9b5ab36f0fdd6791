# What both end-to-end suites share: the Wine helpers, a scratch folder, the
# count of checks and the closing line the test runner reads. Sourced with
# the suite's name and its prefix folder's name:
#   . harness.sh NAME PREFIX_NAME BUILD_DIR
# sets build, WINEPREFIX, work; ends Wine and prints the count at exit.
harness_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source_dir=$(cd "$harness_dir/../.." && pwd)
. "$source_dir/tools/wine.sh"
suite=$1
build=$(cd "${3:?usage: $suite BUILD_DIR}" && pwd)
export WINEPREFIX="$build/$2"
work=$(mktemp -d)
# A real ja_JP.UTF-8 Linux locale, built here: without one Wine mangles
# non-ASCII file names and arguments (a Korean install folder, say).
if [ ! -d "$build/locale/ja_JP.UTF-8" ]; then
  mkdir -p "$build/locale"
  localedef -i ja_JP -f UTF-8 "$build/locale/ja_JP.UTF-8" >/dev/null 2>&1 ||
    echo "localedef could not build ja_JP.UTF-8: non-ASCII file names will not reach Wine" >&2
fi
export LOCPATH="$build/locale"
started=$(date +%s)

passed=0
failed=0
ok() { echo "ok: $1"; passed=$((passed + 1)); }
bad() { echo "FAILED: $1"; failed=$((failed + 1)); }
# The suite fails when a check failed, whatever its last command said.
finish() {
  status=$?
  wine_prefix_down
  rm -rf "$work"
  echo "$suite took $(($(date +%s) - started)) s"
  echo "$passed passed, $failed failed"
  if [ "$status" -eq 0 ] && [ "$failed" -ne 0 ]; then status=1; fi
  exit "$status"
}
trap finish EXIT

check() {  # check WHAT EXPECTED GOT
  if [ "$2" == "$3" ]; then ok "$1"; else bad "$1: expected [$2], got [$3]"; fi
}

# check_registration CONFIG_FILE PATH: the service's registration, as
# `svcctl config` printed it (decoded), is what `gatewicksrv install` makes,
# with PATH (quoted) as its image path.
check_registration() {
  check "registered as its own process" "type=0x10" "$(grep '^type=' "$1")"
  check "automatic start" "start=2" "$(grep '^start=' "$1")"
  check "normal error control" "error=1" "$(grep '^error=' "$1")"
  check "quoted image path" "path=\"$2\"" "$(grep '^path=' "$1")"
  check "local system account" "account=LocalSystem" "$(grep '^account=' "$1")"
  check "display name" "display=スタートアップレジストリ監視／削除サービス" "$(grep '^display=' "$1")"
  check "description" "description=ミルタバの「スタートアップレジストリ監視／削除」で指定されたスタートアップレジストリに追加されたくない項目を監視し、見つけ次第削除するサービス。" "$(grep '^description=' "$1")"
}
