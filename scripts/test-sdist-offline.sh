#!/usr/bin/env bash
# test-sdist-offline.sh SDIST: installs SDIST as a user without network would, with
#   pip install --no-index --find-links DIR wox-shared
# where DIR holds the sdist and the wheels of its build requirements, in a network namespace that
# has no network (unshare -n, so as root). The sdist must carry every third-party source its default
# build needs. The build must also be a user's build: no warning is an error there.
set -euo pipefail
sdist=$(realpath "$1")
cd "$(dirname "$0")/.."
if [ "$(id -u)" -ne 0 ]; then
  echo "test-sdist-offline.sh runs pip in a network namespace without network: run it as root" >&2
  exit 1
fi
python=$(scripts/find-python)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# DIR, filled while there is a network: the sdist, and the wheels of pyproject.toml's build
# requirements (scikit-build-core at the version the project pins, pip) with those of cmake and
# ninja, which scikit-build-core asks for on a machine without a recent enough one.
mkdir "$work/dir"
cp "$sdist" "$work/dir/"
mapfile -t requirements < <(grep -E '^(scikit-build-core|cmake|ninja)\b' requirements-dev.txt)
"$python" -m pip download --disable-pip-version-check -q --only-binary :all: -d "$work/dir" \
  "${requirements[@]}" pip
"$python" -m venv "$work/venv"

# Only the command line and DIR: no index or extra folders from the machine's pip settings.
offline() {
  env -u PIP_INDEX_URL -u PIP_EXTRA_INDEX_URL -u PIP_FIND_LINKS -u PIP_NO_INDEX \
    PIP_CONFIG_FILE=/dev/null CMAKE_BUILD_PARALLEL_LEVEL=2 unshare -n -- "$@"
}
# The namespace has the loopback interface only (the interfaces of the reading process's namespace).
interfaces=$(offline sed -n 's/^ *\([^:]*\):.*/\1/p' /proc/self/net/dev | tr '\n' ' ')
if [ "$interfaces" != "lo " ]; then
  echo "the network namespace has the interfaces $interfaces" >&2
  exit 1
fi
started=$(date +%s)
offline "$work/venv/bin/python" -m pip install --disable-pip-version-check -q --no-index \
  --find-links "$work/dir" -C build-dir="$work/build" wox-shared
echo "offline install of $(basename "$sdist"): $(($(date +%s) - started)) s"

if grep -q -e '-Werror\b' "$work/build/build.ninja"; then
  echo "the user's build compiles with -Werror:" >&2
  grep -o -e '-Werror[^ ]*' "$work/build/build.ninja" | sort | uniq -c >&2
  exit 1
fi
cd "$work"
offline "$work/venv/bin/python" -c '
import shared, sys
assert shared.__file__.startswith(sys.prefix), shared.__file__
assert shared.get_settings()["api"]["host"]
print("imported", shared.__file__)
'
