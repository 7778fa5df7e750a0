# Shared by the packaging tests (sourced): `check "what" command...` prints ok or FAILED and counts
# failures; `finish` prints the sum and exits 1 on any failure; `make_deb BUILD FOLDER` makes the
# Debian packages from a build tree into FOLDER and sets `deb` to the app's and `python_deb` to the
# Python module's.
failures=0
check() {
  local desc=$1; shift
  if "$@"; then echo "ok: $desc"; else echo "FAILED: $desc"; failures=$((failures + 1)); fi
}
finish() {
  [ "$failures" -eq 0 ] && echo "all passed" || echo "$failures failed"
  exit $((failures > 0))
}
make_deb() {
  cpack --config "$1/CPackConfig.cmake" -G DEB -B "$2" >"$2.log" 2>&1 || { cat "$2.log"; exit 1; }
  deb=$(ls "$2"/ferrowreck_*_amd64.deb)
  python_deb=$(ls "$2"/python3-ferrowreck_*_amd64.deb)
}
