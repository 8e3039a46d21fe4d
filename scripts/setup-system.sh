#!/usr/bin/env bash
# Installs the Debian packages listed in scripts/system-packages.txt that are missing. @CLANG@ in
# a name becomes the major version of the release's default clang, as its package lists say.
set -euo pipefail
cd "$(dirname "$0")/.."
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
# Another apt (an unattended upgrade, say) may hold its locks: wait for it, up to 10 minutes.
wait_for_lock=(-o DPkg::Lock::Timeout=600)
updated=""
update() {
  [ -n "$updated" ] && return
  $sudo apt-get "${wait_for_lock[@]}" update -q
  updated=1
}
# The clang-N that the release's `clang` package depends on.
default_clang() { apt-cache depends clang 2>/dev/null | sed -n 's/^ *Depends: clang-\([0-9][0-9]*\)$/\1/p' | head -n 1; }

clang_major=$(default_clang)
if [ -z "$clang_major" ]; then
  update  # a machine whose package lists are empty (a fresh container)
  clang_major=$(default_clang)
fi
if [ -z "$clang_major" ]; then
  echo "the package sources offer no clang" >&2
  exit 1
fi
mapfile -t wanted < <(grep -v -E '^\s*(#|$)' scripts/system-packages.txt | sed "s/@CLANG@/$clang_major/g")
missing=()
for pkg in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing Debian packages: ${missing[*]}"
update
DEBIAN_FRONTEND=noninteractive $sudo apt-get "${wait_for_lock[@]}" install -y -q \
  --no-install-recommends "${missing[@]}"
