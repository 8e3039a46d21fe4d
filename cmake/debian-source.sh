#!/bin/sh
# debian-source.sh PACKAGE DEST [--newest]
# Downloads Debian's source package of the installed binary PACKAGE, at the exact version
# installed, into DEST with `apt-get source --download-only`, and prints the path of its .dsc.
# With --newest, the newest version of that source package that the package sources publish
# (security updates included), for a build that does not have to match the installed binaries.
#
# apt runs under a private configuration: its own lists and cache folders in a temporary folder,
# and deb-src entries derived from the deb entries of the machine's own package sources. Nothing
# on the system is changed, and no address is written here. apt checks every file it fetches
# against the archive's signed index, so the source is the one the distribution published.
set -eu
package=$1
dest=$2
newest=${3:-}

# The source package and its version (a binNMU's binary version differs from its source's).
installed=$(dpkg-query -W -f='${db:Status-Status} ${source:Package} ${source:Version}' "$package" 2>/dev/null) || {
  echo "$package is not installed" >&2
  exit 1
}
set -- $installed
[ "$1" = installed ] || { echo "$package is not installed" >&2; exit 1; }
source_package=$2
version=$3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# apt drops its privileges to its own user for downloading: it must reach these folders.
chmod 755 "$work"
mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/sources.list.d"

eval "$(apt-config shell source_list Dir::Etc::SourceList/f source_parts Dir::Etc::SourceParts/d)"

# One-line format: `deb [options] uri suite components` becomes `deb-src ...`.
to_deb_src_lines() {
  sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$1"
}
# deb822 format: every stanza's Types field becomes deb-src (Enabled, Signed-By and the rest stay).
to_deb_src_stanzas() {
  sed 's/^Types:.*/Types: deb-src/' "$1"
}
if [ -f "$source_list" ]; then
  to_deb_src_lines "$source_list" >"$work/sources.list.d/system.list"
fi
n=0
for file in "$source_parts"*.list "$source_parts"*.sources; do
  [ -f "$file" ] || continue
  n=$((n + 1))
  case $file in
    *.list) to_deb_src_lines "$file" >"$work/sources.list.d/$n.list" ;;
    *.sources) to_deb_src_stanzas "$file" >"$work/sources.list.d/$n.sources" ;;
  esac
done

cat >"$work/apt.conf" <<EOF
Dir::State::Lists "$work/lists";
Dir::Cache "$work/cache";
Dir::Etc::SourceList "/dev/null";
Dir::Etc::SourceParts "$work/sources.list.d";
EOF
export APT_CONFIG="$work/apt.conf"

# A source that publishes no source packages fails its part of the update; the others serve.
apt-get update -q >"$work/update.log" 2>&1 || true
mkdir -p "$dest"
cd "$dest"
if [ "$newest" = --newest ]; then
  # Every published version, newest first; a mirror may lack the newest one's files for a while,
  # so the next is tried then.
  versions=""
  for candidate in $(apt-cache showsrc --only-source "$source_package" 2>/dev/null |
                     sed -n 's/^Version: //p'); do
    sorted="" placed=""
    for v in $versions; do
      if [ -z "$placed" ] && dpkg --compare-versions "$candidate" gt "$v"; then
        sorted="$sorted $candidate"
        placed=1
      fi
      sorted="$sorted $v"
    done
    [ -n "$placed" ] || sorted="$sorted $candidate"
    versions=$sorted
  done
else
  versions=$version
fi
fetched=""
for version in $versions; do
  if apt-get source --download-only -q "$source_package=$version" >>"$work/source.log" 2>&1; then
    fetched=$version
    break
  fi
done
if [ -z "$fetched" ]; then
  cat "$work/update.log" "$work/source.log" >&2
  echo "apt-get could not download the source package $source_package (tried: ${versions:-none})" >&2
  exit 1
fi
version=$fetched
# The .dsc's name carries the version without its epoch.
echo "$dest/${source_package}_${version#*:}.dsc"
