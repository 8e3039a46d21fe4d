#!/usr/bin/env bash
# debian-chroot.sh RELEASE [COMMAND...]: runs COMMAND (`make test` unless given) on a copy of this
# checkout's files inside a chroot of Debian RELEASE (trixie, sid, ...), as a user of that release
# would: the release's compilers, libraries and CPython, with the set-up the Makefile does. As root.
#
# The chroot is made with debootstrap from the machine's own package sources (no address is
# written here) and kept under WOX_CHROOT_CACHE, /var/cache/wox-shared/chroots unless set, keyed by
# the release and the package lists: a changed list makes a new one, and one that is missing is
# made from nothing. pip's and ccache's caches are kept there as well, so a second run downloads
# and compiles little. The copy of the checkout is made anew for every run.
set -euo pipefail
release=${1:?usage: debian-chroot.sh RELEASE [COMMAND...]}
shift
[ $# -gt 0 ] || set -- make test
cd "$(dirname "$0")/.."
repo=$PWD
if [ "$(id -u)" -ne 0 ]; then
  echo "debian-chroot.sh makes and enters a chroot: run it as root" >&2
  exit 1
fi

# What the chroot holds beside debootstrap's minimal system and scripts/system-packages.txt: make
# and git for the Makefile, ccache for the compiler cache kept between runs.
extra_packages="make git ccache"
cache=${WOX_CHROOT_CACHE:-/var/cache/wox-shared/chroots}
key=$({ echo "$release $extra_packages"; cat scripts/system-packages.txt scripts/setup-system.sh; } |
  sha256sum | cut -c1-16)
root="$cache/$release-$key"
mkdir -p "$cache"
exec 9>"$cache/$release.lock"
flock 9  # one run per release at a time

# The first archive the machine's package sources name (not its security archive).
mirror() {
  local parts
  parts=$(ls /etc/apt/sources.list.d/*.sources 2>/dev/null || true)
  # shellcheck disable=SC2086
  { [ -z "$parts" ] || awk '
      FNR == 1 || /^[ \t]*$/ { if (uri != "" && suites !~ /security/) { print uri; exit } uri = ""; suites = "" }
      /^URIs:/ { uri = $2 }
      /^Suites:/ { suites = $0 }
      END { if (uri != "" && suites !~ /security/) print uri }' $parts
    [ ! -f /etc/apt/sources.list ] || awk '$1 == "deb" && !/security/ {
      for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) { print $i; exit } }' /etc/apt/sources.list
  } | head -n 1
}

mounted=()
unmount_all() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount "${mounted[i]}" || umount -l "${mounted[i]}"; done
  mounted=()
}
trap unmount_all EXIT
trap 'exit 130' INT TERM HUP  # through the EXIT trap
# Unmounts what a run that was killed left mounted under DIR, deepest first, before DIR is removed.
unmount_stale() {
  local target
  awk -v dir="$1/" 'index($2 "/", dir) == 1 { print $2 }' /proc/mounts | sort -r |
    while read -r target; do umount -l "$target"; done
}
mount_into() {  # mount_into DIR: the kernel's file systems and the devices, for the time of a run
  # DIR on itself first, so that the chroot's / is a mount point: `unshare --mount` (the tests'
  # private resolv.conf) makes / private in its namespace, which needs one.
  mount --bind "$1" "$1" && mounted+=("$1")
  mount -t proc proc "$1/proc" && mounted+=("$1/proc")
  mount -t sysfs sysfs "$1/sys" && mounted+=("$1/sys")
  mount --bind /dev "$1/dev" && mounted+=("$1/dev")
  mount --bind /dev/pts "$1/dev/pts" && mounted+=("$1/dev/pts")
  # Name resolution, and the machine's trust roots for pip (the way out may inspect TLS).
  cp /etc/resolv.conf "$1/etc/resolv.conf"
  mkdir -p "$1/etc/ssl"
  cp "${SSL_CERT_FILE:-/etc/ssl/certs/ca-certificates.crt}" "$1/etc/ssl/host-roots.pem"
}
# Runs a command in DIR with a clean environment: the host's proxies, none of its pip settings.
in_chroot() {
  local dir=$1
  shift
  local vars=(HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
    LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive
    SSL_CERT_FILE=/etc/ssl/host-roots.pem SSL_CERT_DIR=/etc/ssl/certs PIP_CERT=/etc/ssl/host-roots.pem
    PIP_CACHE_DIR=/var/cache/wox-pip CCACHE_DIR=/var/cache/wox-ccache
    CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache CI="${CI:-}")
  local name
  for name in http_proxy https_proxy no_proxy HTTP_PROXY HTTPS_PROXY NO_PROXY; do
    [ -z "${!name:-}" ] || vars+=("$name=${!name}")
  done
  # SIGINT as by default even where this runs in the background of a shell that ignores it, so
  # that the tests' interpreters raise KeyboardInterrupt for it.
  # Without the lock's descriptor: a process the command leaves behind must not hold it.
  env -i --default-signal=INT "${vars[@]}" chroot "$dir" "$@" 9>&-
}

if [ ! -f "$root/.ready" ]; then
  started=$(date +%s)
  command -v debootstrap >/dev/null || {
    apt-get update -q
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends debootstrap
  }
  archive=$(mirror)
  [ -n "$archive" ] || { echo "no package source found in /etc/apt" >&2; exit 1; }
  new="$root.new"
  unmount_stale "$new"
  # A minimal system that debootstrap finished is kept when a later step failed.
  if [ ! -f "$new/.debootstrapped" ]; then
    rm -rf --one-file-system "$new"
    mkdir -p "$new"
    echo "making a $release chroot in $root from $archive"
    debootstrap --variant=minbase "$release" "$new" "$archive" >"$cache/$release-debootstrap.log" ||
      { tail -n 30 "$cache/$release-debootstrap.log" "$new/debootstrap/debootstrap.log" >&2; exit 1; }
    touch "$new/.debootstrapped"
  fi
  # An archive served from a fixed snapshot (unstable's, here) has a Release file past its date.
  echo 'Acquire::Check-Valid-Until "false";' >"$new/etc/apt/apt.conf.d/99wox-fixed-snapshot"
  mount_into "$new"
  in_chroot "$new" apt-get update -q
  # shellcheck disable=SC2086
  in_chroot "$new" apt-get install -y -q --no-install-recommends $extra_packages
  mkdir -p "$new/tmp/setup/scripts"
  cp scripts/setup-system.sh scripts/system-packages.txt "$new/tmp/setup/scripts/"
  in_chroot "$new" /tmp/setup/scripts/setup-system.sh
  in_chroot "$new" apt-get clean
  rm -rf "$new/tmp/setup"
  unmount_all
  for old in "$cache/$release"-*/; do
    [ "${old%/}" = "$root" ] || [ "${old%/}" = "$new" ] || { unmount_stale "${old%/}"; rm -rf --one-file-system "${old%/}"; }
  done
  rm "$new/.debootstrapped"
  mv "$new" "$root"
  touch "$root/.ready"
  echo "made the $release chroot in $(($(date +%s) - started)) s"
fi

work="$root/work/shared"
unmount_stale "$root"
rm -rf --one-file-system "$work"
mkdir -p "$work"
git -C "$repo" ls-files -z --cached --others --exclude-standard |
  (cd "$repo" && xargs -0 -r sh -c 'for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' sh) |
  tar -C "$repo" --null -T - -cf - | tar -C "$work" -xf -
mount_into "$root"
echo "$release: $(in_chroot "$root" sh -c '. /etc/os-release; echo "$PRETTY_NAME"'), \
$(in_chroot "$root" gcc --version | head -n 1), \
$(in_chroot "$root" python3 --version), \
$(in_chroot "$root" curl-config --version)"
started=$(date +%s)
status=0
in_chroot "$root" sh -c 'cd /work/shared && exec "$@"' sh "$@" || status=$?
echo "$release: '$*' finished with status $status in $(($(date +%s) - started)) s"
exit "$status"
