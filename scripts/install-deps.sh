#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the program and the tests need,
# when any of them is missing. Runs apt-get as root, or through sudo.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-wayland libgl-dev libxkbcommon-dev
  libcurl4-openssl-dev libssl-dev openssl ca-certificates
  libyaml-cpp-dev nlohmann-json3-dev libzip-dev zlib1g-dev
  libgtest-dev libgmock-dev libcpp-httplib-dev
  fonts-open-sans
  g++-mingw-w64-x86-64-posix googletest wine wine64
  xvfb xauth xdotool libx11-dev curl zip unzip procps
  desktop-file-utils libglib2.0-bin
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
as_root=()
if [ "$(id -u)" -ne 0 ]; then
  as_root=(sudo)
fi
"${as_root[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
