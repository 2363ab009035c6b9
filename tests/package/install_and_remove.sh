#!/usr/bin/env bash
# Run by package_test.sh as root in a copy of the system that vanishes afterwards:
#   install_and_remove.sh FILE.deb
# installs the package with apt-get, finds the programs on the PATH at the package's version,
# runs the tool in a network namespace until its first datagram, finds every manual page with
# man -w, then removes the package and looks for any file of it left behind.
set -euo pipefail
deb=$1
export DEBIAN_FRONTEND=noninteractive
package=$(dpkg-deb --field "$deb" Package)
version=$(dpkg-deb --field "$deb" Version)
programs=(tallyvane tallyvane-watch tallyvane-relay tallyvane-play tallyvane-bridge tallyvane-judge)
fail() {
    echo "FAILED: $*" >&2
    exit 1
}
# apt-get's account of what it did, without dpkg's progress counter.
show_apt_log() { grep -v '^(Reading database' /tmp/apt.log || true; }

# A minimal image may tell dpkg to leave out manual pages and documents; this copy keeps them.
{ grep -l '^path-exclude' /etc/dpkg/dpkg.cfg.d/* 2>/dev/null || true; } | xargs -r rm -f
# Nothing of the package may be here before: its files would hide a missing one.
dpkg-deb --contents "$deb" | awk '{print substr($6, 2)}' | while read -r path; do
    [[ -d $path || ! -e $path ]] || fail "$path is there before the package is installed"
done

echo "== apt-get install $deb"
# Without package lists apt-get can only use what is installed already; it reads them once here
# if it has to, into this copy.
if ! apt-get install -y -q --no-install-recommends "$deb" >/tmp/apt.log 2>&1; then
    echo "(apt-get update first: the dependencies are not all installed)"
    apt-get update -q >/dev/null || { cat /tmp/apt.log; echo "SKIPPED: the package test: the package lists cannot be read"; exit 77; }
    apt-get install -y -q --no-install-recommends "$deb" >/tmp/apt.log 2>&1 || { cat /tmp/apt.log; fail "apt-get install"; }
fi
show_apt_log

for program in "${programs[@]}"; do
    [[ $(command -v "$program") == /usr/bin/$program ]] || fail "$program is not /usr/bin/$program on the PATH"
    [[ $("$program" --version) == "$program $version" ]] || fail "$program --version: $("$program" --version)"
    page=$(man -w "$program") || fail "man -w $program finds no page"
    [[ $page == /usr/share/man/man1/$program.1.gz ]] || fail "man -w $program: $page"
    echo "$program $version: /usr/bin/$program, manual $page"
done

# The tool binds 127.0.0.1:8080, so it runs in a network namespace of its own.
unshare --net bash -c 'ip link set lo up && exec python3 -' <<'PYTHON' || fail "the tool's first datagram"
import socket
import subprocess
import sys

start_state = (b'{"mainClock":1200,"mainClockIsRunning":false,"penAway1":0,"penAway2":0,'
               b'"penHome1":0,"penHome2":0,"period":1,"scoreAway":0,"scoreHome":2}')
with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as display:
    display.bind(("127.0.0.1", 0))
    display.settimeout(10)
    destination = "127.0.0.1:%d" % display.getsockname()[1]
    tool = subprocess.Popen(["tallyvane", destination], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        datagram = display.recv(4096)
    except socket.timeout:
        datagram = None
    tool.terminate()
    out, err = tool.communicate(timeout=10)
print("tallyvane %s: first datagram %r, status %d after SIGTERM" % (destination, datagram, tool.returncode))
if datagram != start_state or tool.returncode != 0 or b"Sending data to: " + destination.encode() not in out:
    print(out.decode(errors="replace") + err.decode(errors="replace"))
    sys.exit(1)
PYTHON

files=$(dpkg -L "$package")
echo "== apt-get remove $package"
apt-get remove -y -q "$package" >/tmp/apt.log 2>&1 || { cat /tmp/apt.log; fail "apt-get remove"; }
show_apt_log
status=$(dpkg-query -W -f '${db:Status-Status}' "$package" 2>/dev/null || true)
[[ -z $status || $status == not-installed ]] || fail "dpkg says $package is $status after apt-get remove"
left=0
while read -r path; do
    # A directory other packages also own (/usr/bin) stays; anything else of the package must go.
    if [[ -e $path ]] && ! { [[ -d $path ]] && dpkg -S "$path" >/dev/null 2>&1; }; then
        echo "left behind: $path" >&2
        left=1
    fi
done <<<"$files"
((left == 0)) || fail "apt-get remove left files of $package behind"
echo "removed: none of the $(wc -l <<<"$files") paths of $package left but directories other packages own"
