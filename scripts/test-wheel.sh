#!/usr/bin/env bash
# test-wheel.sh WHEEL [FOLDER...]: first checks that no file in WHEEL names the work tree or a
# FOLDER (the build's and its third-party installations', which exist on the build machine only:
# a library that looked there at run time would load whatever another user put in their place).
# Then installs WHEEL into a fresh venv and runs the Python tests against it, from a copy of the
# work tree's files that has no build folder, so nothing but the wheel provides the module. The
# test-only argument extension is not in a wheel: the tests that need it skip. The venv's
# interpreter is TEST_PYTHON's, else CPython 3.12 (scripts/find-python). WHEEL may also be a source
# distribution, which pip then builds.
set -euo pipefail
wheel=$(realpath "$1")
shift
cd "$(dirname "$0")/.."
python=${TEST_PYTHON:-$(scripts/find-python)}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

folders=("$PWD")
for folder in "$@"; do
  [ ! -e "$folder" ] || folders+=("$(cd "$folder" && pwd -P)")
  folders+=("$folder")
done
if [[ $wheel == *.whl ]]; then
  mkdir "$work/unpacked"
  "$python" -m zipfile -e "$wheel" "$work/unpacked"
  patterns=()
  for folder in "${folders[@]}"; do patterns+=(-e "$folder"); done
  if named=$(LC_ALL=C grep -r -a -F -l "${patterns[@]}" "$work/unpacked"); then
    echo "files in $(basename "$wheel") name a folder of the build machine (${folders[*]}):" >&2
    sed "s|^$work/unpacked/|  |" <<<"$named" >&2
    exit 1
  fi
  echo "no file in $(basename "$wheel") names ${folders[*]}"
fi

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
