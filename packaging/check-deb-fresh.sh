#!/usr/bin/env bash
# Really installs the package, with dpkg through apt and without recommended packages, on a
# fresh minimal Debian 12 made for the purpose, and starts the program there: proves that the
# package's Depends alone make it run. Nothing on this machine's own system is touched.
#
# Slow (downloads about 90 MB of packages from the Debian mirror each run), so it is not a
# CTest test; run it by hand before a release, as root.
# Usage: packaging/check-deb-fresh.sh path/to/portaudio-diagnostics_*.deb
# Needs the Debian package mmdebstrap.
set -euo pipefail

deb=$(realpath "${1:-}")
[ -f "$deb" ] || {
    echo "usage: $0 package.deb" >&2
    exit 2
}
[ "$(id -u)" -eq 0 ] || {
    echo "$0: must run as root (it makes a chroot)" >&2
    exit 2
}
app=portaudio-diagnostics
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The customize hooks run inside the new system; its apt sees only the suites named here.
mmdebstrap --variant=apt --mode=root \
    --customize-hook="copy-in '$deb' /tmp" \
    --customize-hook="chroot \"\$1\" env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y --no-install-recommends /tmp/$(basename "$deb")" \
    --customize-hook="chroot \"\$1\" dpkg-query -W -f='\${Package} \${Version} \${Status}\n' $app" \
    --customize-hook="chroot \"\$1\" env QT_QPA_PLATFORM=offscreen timeout 5 $app; \
        status=\$?; echo \"$app ran until stopped: exit status \$status (124 expected)\"; \
        test \$status -eq 124" \
    bookworm "$work/root" \
    "deb http://deb.debian.org/debian bookworm main" \
    "deb http://deb.debian.org/debian bookworm-updates main" \
    "deb http://deb.debian.org/debian-security bookworm-security main"
echo "installed and ran on a fresh Debian 12"
