#!/bin/sh
# debian-source.sh PACKAGE DEST [ACCEPT]
# Downloads, into DEST, the newest version of Debian's source package of the binary PACKAGE that
# the package sources publish (security updates included), with `apt-get source --download-only`,
# and prints the path of its .dsc. When that version cannot be fetched, it fails, naming the version
# it wanted, unless ACCEPT names a version to take instead: then that one is fetched, with a
# warning on stderr.
#
# apt runs under a private configuration: its own lists and cache folders in a temporary folder,
# and deb-src entries derived from the deb entries of the machine's own package sources, plus the
# Debian security suite's where the machine lists none (on its archive's host, as Debian lays its
# archives out). Nothing on the system is changed, and no address is written here. apt checks every
# file it fetches against the archive's signed index, so the source is the one the distribution
# published.
set -eu
package=$1
dest=$2
accept=${3:-}

# The source package (a binNMU's or a renamed library's binary name differs from its source's).
source_package=$(dpkg-query -W -f='${source:Package}' "$package" 2>/dev/null) || true
[ -n "$source_package" ] || source_package=$package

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

# Debian's security suite, <codename>-security, lives in the archive <main archive>-security.
codename=$(. /etc/os-release 2>/dev/null && [ "${ID:-}" = debian ] && echo "${VERSION_CODENAME:-}") || true
if [ -n "$codename" ] && ! grep -qs -- "$codename-security" "$work/sources.list.d/"*; then
  archive=$(sed -n -e 's/^URIs:[[:space:]]*\([^[:space:]]*\/debian\)\/\{0,1\}\([[:space:]].*\)\{0,1\}$/\1/p' \
                   -e 's/^deb-src[[:space:]]\{1,\}\(\[[^]]*\][[:space:]]\{1,\}\)\{0,1\}\([^[:space:]]*\/debian\)\/\{0,1\}[[:space:]].*/\2/p' \
                   "$work/sources.list.d/"* | head -n 1)
  if [ -n "$archive" ]; then
    keyring=/usr/share/keyrings/debian-archive-keyring.gpg
    {
      echo "Types: deb-src"
      echo "URIs: $archive-security"
      echo "Suites: $codename-security"
      echo "Components: main"
      [ ! -f "$keyring" ] || echo "Signed-By: $keyring"
    } >"$work/sources.list.d/security.sources"
  fi
fi

cat >"$work/apt.conf" <<CONF
Dir::State::Lists "$work/lists";
Dir::Cache "$work/cache";
Dir::Etc::SourceList "/dev/null";
Dir::Etc::SourceParts "$work/sources.list.d";
CONF
export APT_CONFIG="$work/apt.conf"

# A source that publishes no source packages fails its part of the update; the others serve.
apt-get update -q >"$work/update.log" 2>&1 || true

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
