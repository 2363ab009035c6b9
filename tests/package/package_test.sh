#!/usr/bin/env bash
# The Debian package as a bench machine gets it:
#   tests/package/package_test.sh build/tallyvane_VERSION_ARCH.deb   (scripts/package makes it)
# lintian finds no error and no warning in it; then apt-get installs it on a copy of this system
# that vanishes afterwards (an overlay over / with its changes in memory, in a mount namespace
# of its own), where install_and_remove.sh checks the installed package and removes it again.
# Status 0: passed; 77: skipped, the reason on a line that starts with SKIPPED; else failed.
set -euo pipefail
deb=$(realpath "$1")
here=$(dirname "$(realpath "$0")")

skip() {
    echo "SKIPPED: the package test: $*"
    exit 77
}
for tool in lintian man dpkg-deb apt-get unshare chroot ip python3; do
    command -v "$tool" >/dev/null || skip "$tool is missing (scripts/setup --package installs what the test needs)"
done
((EUID == 0)) || skip "it needs root, for a mount namespace and apt-get"
lintian_log=$(mktemp)
layers=$(mktemp -d)
trap 'rm -f "$lintian_log"; rmdir "$layers"' EXIT

echo "== lintian $(lintian --version | cut -d' ' -f2) on $(basename "$deb")"
# Informational tags show too; an error or a warning fails.
status=0
lintian --display-info --fail-on error,warning "$deb" >"$lintian_log" 2>&1 || status=$?
grep -v 'running with root privileges' "$lintian_log" || true
((status == 0)) || { echo "lintian found errors or warnings" >&2; exit 1; }
echo "lintian: no error, no warning"

# The copy of the system: / as the lower layer, read only; what apt-get and dpkg write goes to
# an upper layer in a tmpfs that exists only in this mount namespace, so it ends with it.
unshare --mount --propagation private true 2>/dev/null || skip "this system allows no mount namespace"

unshare --mount --propagation private bash -s "$deb" "$here/install_and_remove.sh" "$layers" <<'INSIDE' || exit
set -euo pipefail
deb=$1 check=$2 layers=$3
mount -t tmpfs tmpfs "$layers"
mkdir "$layers/upper" "$layers/work" "$layers/root"
mount -t overlay overlay -o "lowerdir=/,upperdir=$layers/upper,workdir=$layers/work" "$layers/root" 2>/dev/null || {
    echo "SKIPPED: the package test: this system allows no overlay mount"
    exit 77
}
root=$layers/root
mount -t proc proc "$root/proc"
mount --rbind /dev "$root/dev"
mount -t tmpfs tmpfs "$root/tmp"
# apt-get may have to read the package lists from the mirror: the system's own name servers.
if mountpoint -q /etc/resolv.conf; then mount --bind -o ro /etc/resolv.conf "$root/etc/resolv.conf"; fi
cp "$deb" "$check" "$root/tmp/"
exec chroot "$root" bash "/tmp/$(basename "$check")" "/tmp/$(basename "$deb")"
INSIDE
