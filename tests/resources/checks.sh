# Shared by the resource checks: sourced, not run.

failures=0

check() {  # check WHAT HAYSTACK NEEDLE
  if printf '%s' "$2" | grep -aqF -- "$3"; then
    echo "ok: $1"
  else
    echo "FAILED: $1: expected to find [$3]"
    failures=$((failures + 1))
  fi
}

# check_program EXE PE32|PE32+ OBJDUMP: a console program of that format
# that imports nothing but system DLLs.
check_program() {
  headers=$("$3" -p "$1")
  check "$2 executable" "$headers" "($2)"
  check "console program" "$headers" "(Windows CUI)"
  dlls=$(printf '%s\n' "$headers" | sed -n 's/.*DLL Name: //p' | tr 'a-z' 'A-Z' | sort -u | tr '\n' ' ')
  case "$dlls" in
    *LIBSTDC*|*LIBGCC*|*WINPTHREAD*)
      echo "FAILED: needs a MinGW runtime DLL: $dlls"; failures=$((failures + 1)) ;;
    *) echo "ok: imports only system DLLs: $dlls" ;;
  esac
}

# Version strings of EXE, decoded, NULs as "|".
version_strings() {
  wrestool -x --raw -t 16 "$1" | iconv -f UTF-16LE -t UTF-8 -c | tr '\000' '|'
}
