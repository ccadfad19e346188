#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What a Debian 12 machine lacks, installed where it is missing, as root or
# through sudo; nothing runs when all is there.
#
#   scripts/setup.sh --build   a compiler, make and CMake: enough for the demo
#   scripts/setup.sh           also what the tests need: Ninja, the toolchains
#                              (armhf, armel), qemu-user, the host and armhf
#                              (multiarch) packages of isp-onvif's libraries
#                              and libgpiod,
#                              node and Chromium, python3-zeep,
#                              scdoc, groff and systemd's
#                              tools, then the npm packages the
#                              ONVIF and page tests pin (npm ci)
set -euo pipefail
cd "$(dirname "$0")/.."
as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  else
    sudo "$@"
  fi
}

need=()
command -v c++ >/dev/null || need+=(g++)
command -v make >/dev/null || need+=(make)
command -v cmake >/dev/null || need+=(cmake)
archs=()

tests_need() {
  command -v ninja >/dev/null || need+=(ninja-build)
  command -v arm-linux-gnueabihf-g++ >/dev/null || need+=(g++-arm-linux-gnueabihf)
  command -v arm-linux-gnueabi-g++ >/dev/null || need+=(g++-arm-linux-gnueabi)
  command -v qemu-arm >/dev/null || need+=(qemu-user)
  command -v clang-format >/dev/null || need+=(clang-format)
  command -v clang >/dev/null || need+=(clang)
  command -v pkg-config >/dev/null || need+=(pkg-config)
  # The oldest compilers Debian 12 offers, for the C++11 library and the header's modes.
  command -v g++-11 >/dev/null || need+=(g++-11)
  command -v clang++-13 >/dev/null || need+=(clang-13)
  [ -d /usr/src/googletest ] || need+=(googletest)
  [ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev libgmock-dev)
  [ -f /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
  # FuzzedDataProvider.h, for the fuzz corpus replay test
  ls /usr/lib/llvm-*/lib/clang/*/include/fuzzer/FuzzedDataProvider.h >/dev/null 2>&1 || need+=(libclang-rt-14-dev)
  # isp-onvif's libraries, for the host and (multiarch) for armhf; its tests'
  # client (node) and network namespaces (ip).
  # libgpiod (v1) too, for libqzadv_isp_io's GPIO character device backend.
  for pkg in libmicrohttpd-dev libexpat1-dev libmbedtls-dev libjansson-dev libgpiod-dev; do
    for arch in "$(dpkg --print-architecture)" armhf; do
      dpkg -s "$pkg:$arch" >/dev/null 2>&1 || need+=("$pkg:$arch")
    done
  done
  command -v node >/dev/null || need+=(nodejs npm)
  command -v ip >/dev/null || need+=(iproute2)
  # The tuning page's tests drive Debian's Chromium (through playwright-core).
  command -v chromium >/dev/null || need+=(chromium)
  command -v curl >/dev/null || need+=(curl)
  # Home Assistant's client stack (zeep, with lxml, which also checks
  # answers against ONVIF's schemas), for Debian's own python3.
  /usr/bin/python3 -c 'import zeep' 2>/dev/null || need+=(python3-zeep)
  # The man pages (rendered, then checked by groff) and the systemd unit's
  # checks (systemd-analyze, systemd-sysusers; nothing is started).
  command -v scdoc >/dev/null || need+=(scdoc)
  command -v groff >/dev/null || need+=(groff-base)
  command -v systemd-analyze >/dev/null || need+=(systemd)
  for arch in armhf armel; do
    dpkg --print-foreign-architectures | grep -qx "$arch" || archs+=("$arch")
  done
}
[ "${1:-}" = --build ] || tests_need

for arch in "${archs[@]}"; do
  as_root dpkg --add-architecture "$arch"
done
if [ ${#need[@]} -gt 0 ] || [ ${#archs[@]} -gt 0 ]; then
  as_root apt-get update
fi
if [ ${#need[@]} -gt 0 ]; then
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${need[@]}"
fi
# The ONVIF client and the browser driver the tests use, as the lockfile pins them.
[ "${1:-}" = --build ] || (cd tests/onvif && npm ci --no-audit --no-fund)
