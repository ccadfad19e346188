#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Debian's armel packages of isp-onvif's libraries and libgpiod, unpacked into a folder:
# for a machine whose multiarch cannot install them beside its own (their
# versions must equal the build machine's, and Debian's security archive
# carries newer ones for amd64 and armhf than for armel). Prints the folder;
# with libmicrohttpd-dev:armel installed, prints / instead.
#
#   scripts/armel_sysroot.sh [FOLDER]
set -euo pipefail
cd "$(dirname "$0")/.."
if dpkg -s libmicrohttpd-dev:armel libexpat1-dev:armel libmbedtls-dev:armel libjansson-dev:armel \
  libgpiod-dev:armel >/dev/null 2>&1; then
  echo /
  exit 0
fi
root=${1:-$PWD/build/sysroot-armel}
# The libraries, their headers and .pc files, and what the linker must see
# beside libmicrohttpd (GnuTLS and its own).
packages=(libmicrohttpd-dev libmicrohttpd12 libexpat1-dev libexpat1 libmbedtls-dev libmbedcrypto7 libmbedtls14
  libmbedx509-1 libgnutls30 libgnutls28-dev libp11-kit0 libp11-kit-dev libidn2-0 libidn2-dev libunistring2
  libtasn1-6 libtasn1-6-dev nettle-dev libnettle8 libhogweed6 libgmp10 libgmp-dev libffi8 libjansson-dev libjansson4
  libgpiod-dev libgpiod2)
# The marker holds the list unpacked: a folder of an older list is made afresh.
if [ "$(cat "$root/.complete" 2>/dev/null)" != "${packages[*]}" ]; then
  rm -rf "$root"
  mkdir -p "$root/debs"
  (cd "$root/debs" && apt-get download "${packages[@]/%/:armel}" >/dev/null 2>&1) ||
    { echo "armel_sysroot: apt-get download failed (run apt-get update once first)" >&2; exit 1; }
  for deb in "$root"/debs/*.deb; do dpkg-deb -x "$deb" "$root"; done
  # Links that name a file by its absolute path (libexpat.so) name it inside the folder.
  find "$root" -type l -lname '/*' | while read -r link; do ln -sfn "$root$(readlink "$link")" "$link"; done
  echo "${packages[*]}" >"$root/.complete"
fi
echo "$root"
