#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need, if any is missing,
# the arm64 ones of the cross build included (Debian's multiarch).
set -euo pipefail

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

packages=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-base-dev-tools libgl-dev
    portaudio19-dev libportaudio2 libasound2-dev
    libgtest-dev
    jackd2 libjack-jackd2-dev libasound2-plugins pulseaudio
    libkissfft-dev libsndfile1-dev
    dpkg-dev file desktop-file-utils appstream man-db lintian xvfb x11-utils openbox xdotool xclip
    at-spi2-core python3-pyatspi dbus weston qt6-wayland
    python3 python3-jsonschema bash-completion
    hyperfine valgrind
    libbenchmark-dev
    g++-aarch64-linux-gnu qt6-base-dev:arm64 portaudio19-dev:arm64 libgtest-dev:arm64 libkissfft-dev:arm64
    libsndfile1-dev:arm64 libasound2-dev:arm64 qemu-user
)

if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    echo "Adding the arm64 architecture for the cross build"
    $sudo dpkg --add-architecture arm64
fi

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
# jackd2 asks whether to enable real-time scheduling; the tests do not need it.
echo "jackd2 jackd/tweak_rt_limits boolean false" | $sudo debconf-set-selections
$sudo apt-get update -qq
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
