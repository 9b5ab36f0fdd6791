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
started=$(date +%s)

passed=0
failed=0
ok() { echo "ok: $1"; passed=$((passed + 1)); }
bad() { echo "FAILED: $1"; failed=$((failed + 1)); }
finish() {
  wine_prefix_down
  rm -rf "$work"
  echo "$suite took $(($(date +%s) - started)) s"
  echo "$passed passed, $failed failed"
}
trap finish EXIT

check() {  # check WHAT EXPECTED GOT
  if [ "$2" == "$3" ]; then ok "$1"; else bad "$1: expected [$2], got [$3]"; fi
}
