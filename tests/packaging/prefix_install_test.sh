#!/usr/bin/env bash
# `cmake --install build` under /usr/local (into a DESTDIR, so nothing on this machine changes):
# the Python module lands in a folder Debian's python3 imports from under /usr/local, and imports
# from there; the install manifest lists every file, so the README's removal takes them all.
# Usage: prefix_install_test.sh <build folder>
set -euo pipefail
build=$1
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
passes=0 failures=0
check() { if "$@"; then echo "ok: ${desc}"; passes=$((passes + 1)); else echo "FAILED: ${desc}"; failures=$((failures + 1)); fi; }

DESTDIR="$stage" cmake --install "$build" --prefix /usr/local > "$stage.log" 2>&1 || { cat "$stage.log"; exit 1; }
rm -f "$stage.log"

module=$(cd "$stage" && find usr/local -name __init__.py -path '*ferrowreck*' | head -1)
site="/$(dirname "$(dirname "$module")")"
desc="the module is installed under /usr/local (${site:-nowhere})"
check test -n "$module"
desc="Debian's python3 looks in ${site} (its sys.path under /usr/local)"
check /usr/bin/python3 -c "import sys; sys.exit(0 if '${site}' in sys.path else 1)"
desc="it imports from there and renders"
check env -u PYTHONPATH /usr/bin/python3 -c "
import sys; sys.path.insert(0, '${stage}${site}')
import numpy, ferrowreck
assert ferrowreck.__file__.startswith('${stage}'), ferrowreck.__file__
out = ferrowreck.FerroWreck(seed=1)(numpy.zeros((2, 4800), numpy.float32), 48000)
assert out.shape == (2, 4800)"
desc="the install manifest lists every file installed"
check bash -c "[ \"\$(sort '$build/install_manifest.txt')\" = \"\$(cd '$stage' && find . -type f -o -type l | sed 's|^\.||' | sort)\" ]"

echo "${passes} passed, ${failures} failed"
[ "$failures" -eq 0 ]
