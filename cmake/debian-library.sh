#!/bin/sh
# debian-library.sh ARCHITECTURE PACKAGE FILE DEST
# Downloads the newest published version of Debian's binary PACKAGE for ARCHITECTURE (arm64, say)
# with `apt-get download`, unpacks FILE from it into DEST and prints the unpacked file's path: a
# library of another architecture to link against, such as libgcc_s.so.1 for a wheel for arm64.
# apt runs under a private configuration (cmake/private-apt.sh): no architecture is added to the
# system, and nothing else on it changes. apt checks the package against the archive's signed index.
set -eu
architecture=$1
package=$2
file=$3
dest=$4

. "$(dirname "$0")/private-apt.sh"
private_apt deb "$architecture"

cd "$work"
if ! apt-get download -q "$package:$architecture" >"$work/download.log" 2>&1; then
  cat "$work/update.log" "$work/download.log" >&2
  echo "apt-get could not download $package for $architecture" >&2
  exit 1
fi
dpkg-deb -x "$work"/*.deb "$work/unpacked"
# Debian 12 keeps libraries in /lib, Debian 13 in /usr/lib.
for found in "$work/unpacked/$file" "$work/unpacked/usr/$file"; do
  if [ -f "$found" ]; then
    mkdir -p "$dest"
    cp "$found" "$dest/"
    echo "$dest/$(basename "$file")"
    exit 0
  fi
done
echo "$package for $architecture holds no $file" >&2
exit 1
