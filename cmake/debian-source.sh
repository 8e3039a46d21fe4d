#!/bin/sh
# debian-source.sh PACKAGE DEST [ACCEPT]
# Downloads, into DEST, the newest version of Debian's source package of the binary PACKAGE that
# the package sources publish (security updates included), with `apt-get source --download-only`,
# and prints the path of its .dsc. When that version cannot be fetched, it fails, naming the version
# it wanted, unless ACCEPT names a version to take instead: then that one is fetched, with a
# warning on stderr.
#
# apt runs under a private configuration (cmake/private-apt.sh): nothing on the system is changed.
# apt checks every file it fetches against the archive's signed index, so the source is the one the
# distribution published.
set -eu
package=$1
dest=$2
accept=${3:-}

# The source package (a binNMU's or a renamed library's binary name differs from its source's).
source_package=$(dpkg-query -W -f='${source:Package}' "$package" 2>/dev/null) || true
[ -n "$source_package" ] || source_package=$package

. "$(dirname "$0")/private-apt.sh"
private_apt deb-src

# The newest published version.
newest=""
published=""
for candidate in $(apt-cache showsrc --only-source "$source_package" 2>/dev/null |
                   sed -n 's/^Version: //p'); do
  published="$published $candidate"
  if [ -z "$newest" ] || dpkg --compare-versions "$candidate" gt "$newest"; then
    newest=$candidate
  fi
done
if [ -z "$newest" ]; then
  cat "$work/update.log" >&2
  echo "the package sources publish no source package $source_package" >&2
  exit 1
fi

mkdir -p "$dest"
cd "$dest"
fetch() {
  apt-get source --download-only -q "$source_package=$1" >>"$work/source.log" 2>&1
}
version=$newest
if ! fetch "$newest"; then
  if [ -z "$accept" ]; then
    cat "$work/source.log" >&2
    echo "apt-get could not download $source_package $newest, the newest version the package" \
         "sources publish (published:$published)" >&2
    exit 1
  fi
  if ! fetch "$accept"; then
    cat "$work/source.log" >&2
    echo "apt-get could download neither $source_package $newest, the newest version the" \
         "package sources publish, nor $accept, the version accepted instead" \
         "(published:$published)" >&2
    exit 1
  fi
  echo "building $source_package $accept, the version accepted instead of the newest, $newest," \
       "which apt-get could not download" >&2
  version=$accept
fi
# The .dsc's name carries the version without its epoch.
echo "$dest/${source_package}_${version#*:}.dsc"
