#!/usr/bin/env bash
# test-wheel.sh WHEEL: installs WHEEL into a fresh venv and runs the Python tests against it, from
# a copy of the work tree's files that has no build folder, so nothing but the wheel provides the
# module. The test-only argument extension is not in a wheel: the tests that need it skip.
set -euo pipefail
wheel=$(realpath "$1")
cd "$(dirname "$0")/.."
python=$(scripts/find-python)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir "$work/tree"
git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' file; do [ -e "$file" ] && printf '%s\0' "$file"; done |
  tar -cf - --null -T - | tar -xf - -C "$work/tree"

"$python" -m venv "$work/venv"
"$work/venv/bin/python" -m pip install --disable-pip-version-check -q -r requirements-dev.txt "$wheel"
cd "$work/tree"
module=$("$work/venv/bin/python" -c 'import shared; print(shared.__file__)')
case $module in
  "$work/venv/"*) echo "testing $(basename "$wheel") installed at $module" ;;
  *) echo "shared was imported from $module, not from the wheel" >&2; exit 1 ;;
esac
env -u WOX_TEST_EXTENSION_DIR "$work/venv/bin/python" -m pytest -q -p no:cacheprovider
