#!/usr/bin/env bash
# test-wheel-chroot.sh ROOT WHEEL: runs scripts/test-wheel.sh on WHEEL inside the Debian system at
# ROOT, made by `debootstrap --foreign --arch ARCH` (its second stage is run here first), with the
# CPython 3 of that system. For a wheel of another architecture (arm64 here), run by qemu-user:
# its binfmt handler is registered with the kernel when missing (the qemu-user-static package
# brings it). As root, as debootstrap and chroot need.
#   make test-wheel-arm64 runs it for the arm64 wheel in dist/.
set -euo pipefail
root=$(realpath "$1")
wheel=$(realpath "$2")
cd "$(dirname "$0")/.."

# The wheel's architecture, run through qemu-user when it is not this machine's.
arch=$(sed -n 's/.*_\(x86_64\|aarch64\)\.whl$/\1/p' <<<"$wheel")
if [ -n "$arch" ] && [ "$arch" != "$(uname -m)" ]; then
  binfmt=/proc/sys/fs/binfmt_misc
  [ -f "$binfmt/register" ] || mount -t binfmt_misc binfmt_misc "$binfmt"
  if [ ! -e "$binfmt/qemu-$arch" ]; then
    cat "/usr/lib/binfmt.d/qemu-$arch.conf" >"$binfmt/register"
  fi
fi

if [ -x "$root/debootstrap/debootstrap" ]; then
  chroot "$root" /debootstrap/debootstrap --second-stage
fi

mounted=()
cleanup() {
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[i]}" || true; done
}
trap cleanup EXIT
mount -t proc proc "$root/proc" && mounted+=("$root/proc")
mount --bind /dev "$root/dev" && mounted+=("$root/dev")
mount --bind /dev/pts "$root/dev/pts" && mounted+=("$root/dev/pts")
mount -t tmpfs tmpfs "$root/tmp" && mounted+=("$root/tmp")
cp /etc/resolv.conf "$root/etc/resolv.conf"
# pip inside reaches the package index as this machine does: through this machine's trust roots.
cp "${SSL_CERT_FILE:-/etc/ssl/certs/ca-certificates.crt}" "$root/etc/host-ca.crt"

# The work tree's files, as a git checkout of their own (test-wheel.sh copies what git lists).
rm -rf "$root/work"
mkdir -p "$root/work/tree"
git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' file; do [ -e "$file" ] && printf '%s\0' "$file"; done |
  tar -cf - --null -T - | tar -xf - -C "$root/work/tree"
cp "$wheel" "$root/work/"

chroot "$root" /usr/bin/env -i PATH=/usr/local/bin:/usr/bin:/bin HOME=/root LANG=C.UTF-8 \
  PIP_CERT=/etc/host-ca.crt PIP_DEFAULT_TIMEOUT=180 TEST_PYTHON=python3 \
  /bin/sh -c "cd /work/tree && git init -q && git add -A &&
              python3 --version && uname -m &&
              scripts/test-wheel.sh /work/$(basename "$wheel")"
