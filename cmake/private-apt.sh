# Sourced by the scripts that fetch Debian packages: `private_apt TYPE [ARCHITECTURE]` sets up apt
# under a private configuration, exported in APT_CONFIG, in the temporary folder $work (removed on
# exit): its own lists, cache and package status, and TYPE entries (deb-src for source packages, deb
# for binary ones, of ARCHITECTURE) derived from the deb entries of the machine's own package
# sources, plus the Debian security suite's where the machine lists none (on its archive's host,
# as Debian lays its archives out). Then it updates those lists; $work/update.log says how that
# went. Nothing on the system is changed, and no address is written here.
private_apt() {
  type=$1
  architecture=${2:-}
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  # apt drops its privileges to its own user for downloading: it must reach these folders.
  chmod 755 "$work"
  mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/sources.list.d"
  : >"$work/status"

  eval "$(apt-config shell source_list Dir::Etc::SourceList/f source_parts Dir::Etc::SourceParts/d)"
  # One-line format: `deb [options] uri suite components` becomes `TYPE ...`.
  to_type_lines() {
    sed -n "s/^[[:space:]]*deb[[:space:]]/$type /p" "$1"
  }
  # deb822 format: every stanza's Types field becomes TYPE (Enabled, Signed-By and the rest stay).
  to_type_stanzas() {
    sed "s/^Types:.*/Types: $type/" "$1"
  }
  if [ -f "$source_list" ]; then
    to_type_lines "$source_list" >"$work/sources.list.d/system.list"
  fi
  n=0
  for apt_part in "$source_parts"*.list "$source_parts"*.sources; do
    [ -f "$apt_part" ] || continue
    n=$((n + 1))
    case $apt_part in
      *.list) to_type_lines "$apt_part" >"$work/sources.list.d/$n.list" ;;
      *.sources) to_type_stanzas "$apt_part" >"$work/sources.list.d/$n.sources" ;;
    esac
  done

  # Debian's security suite, <codename>-security, lives in the archive <main archive>-security.
  codename=$(. /etc/os-release 2>/dev/null && [ "${ID:-}" = debian ] && echo "${VERSION_CODENAME:-}") || true
  if [ -n "$codename" ] && ! grep -qs -- "$codename-security" "$work/sources.list.d/"*; then
    archive=$(sed -n -e 's/^URIs:[[:space:]]*\([^[:space:]]*\/debian\)\/\{0,1\}\([[:space:]].*\)\{0,1\}$/\1/p' \
                     -e "s/^$type"'[[:space:]]\{1,\}\(\[[^]]*\][[:space:]]\{1,\}\)\{0,1\}\([^[:space:]]*\/debian\)\/\{0,1\}[[:space:]].*/\2/p' \
                     "$work/sources.list.d/"* | head -n 1)
    if [ -n "$archive" ]; then
      keyring=/usr/share/keyrings/debian-archive-keyring.gpg
      {
        echo "Types: $type"
        echo "URIs: $archive-security"
        echo "Suites: $codename-security"
        echo "Components: main"
        [ ! -f "$keyring" ] || echo "Signed-By: $keyring"
      } >"$work/sources.list.d/security.sources"
    fi
  fi

  {
    echo "Dir::State::Lists \"$work/lists\";"
    echo "Dir::State::status \"$work/status\";"
    echo "Dir::Cache \"$work/cache\";"
    echo "Dir::Etc::SourceList \"/dev/null\";"
    echo "Dir::Etc::SourceParts \"$work/sources.list.d\";"
    if [ -n "$architecture" ]; then
      echo "APT::Architecture \"$architecture\";"
      echo "APT::Architectures { \"$architecture\"; };"
    fi
  } >"$work/apt.conf"
  export APT_CONFIG="$work/apt.conf"

  # A source that publishes nothing of TYPE fails its part of the update; the others serve.
  apt-get update -q >"$work/update.log" 2>&1 || true
}
