#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The library as an embedded build system packages it: configured the way
# Buildroot does (a cross toolchain file, Release, BUILD_TESTING=OFF, the
# simulator off, so no tools, examples or tests either), built, installed with
# DESTDIR into a staging tree. Then an application is built against that tree
# alone: examples/camera_app.c (C99), tests/library/cxx98_app.cpp (C++98), the
# control layer's examples/camera_ctl.c and the example daemon driven by the
# staged isp-shell --connect (libc alone), with the flags pkg-config gives under
# PKG_CONFIG_SYSROOT_DIR and with find_package, linked against a stub platform
# (no ISP service exists here) and run under qemu-arm. For armhf (hard float)
# and armel (soft float).
#
#   scripts/packager.sh [armhf|armel ...]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
fail() {
  echo "packager: $*" >&2
  exit 1
}

package() { # arch triplet
  local arch=$1 triplet=$2 b=$root/build/packager-$1
  echo "== $arch ($triplet)"
  rm -rf "$b"
  # isp-onvif's libraries: Debian's multiarch packages, or (armel) the same
  # packages unpacked into a folder.
  local debroot=/
  if [ "$arch" = armel ]; then
    debroot=$(scripts/armel_sysroot.sh)
    [ "$debroot" = / ] || export QZADV_ARMEL_SYSROOT=$debroot
  fi
  cmake -S . -B "$b" -G Ninja --no-warn-unused-cli -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/$arch.cmake \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DBUILD_TESTING=OFF -DQZADV_ISP_BUILD_SIM=OFF \
    -DQZADV_ISP_BUILD_ONVIF=ON -DQZADV_ISP_INSTALL_SYSTEMD_UNIT=ON -DQZADV_ISP_SYSTEMD_UNITDIR=/usr/lib/systemd/system \
    -DQZADV_ISP_SYSUSERSDIR=/usr/lib/sysusers.d >"$b.log"
  cmake --build "$b" >>"$b.log"
  DESTDIR=$b/staging cmake --install "$b" >>"$b.log"
  for component in runtime development systemd; do
    DESTDIR=$b/$component cmake --install "$b" --component $component >>"$b.log"
  done

  # What each part holds; no simulator anywhere.
  local pc libdir
  pc=$(cd "$b/staging" && find . -name qzadv_isp.pc)
  [ -n "$pc" ] || fail "$arch: no qzadv_isp.pc in the staging tree"
  libdir=${pc%/pkgconfig/qzadv_isp.pc}
  libdir=${libdir#./}
  for f in usr/include/qzadv_isp.h "$libdir/libqzadv_isp.so" "$libdir/libqzadv_isp.so.1" \
           usr/include/qzadv_isp_ctl.h "$libdir/libqzadv_isp_ctl.so" "$libdir/libqzadv_isp_ctl.so.1" \
           "$libdir/pkgconfig/qzadv_isp_ctl.pc" usr/include/qzadv_isp_io.h "$libdir/libqzadv_isp_io.so" \
           "$libdir/libqzadv_isp_io.so.1" "$libdir/pkgconfig/qzadv_isp_io.pc" \
           "$libdir/cmake/qzadv_isp/qzadv_isp-config.cmake" "$libdir/cmake/qzadv_isp/qzadv_isp-targets.cmake"; do
    [ -e "$b/staging/$f" ] || fail "$arch: $f not installed"
  done
  if (cd "$b/staging" && find . | grep -Ei 'sim|isp_platform|isp_records'); then
    fail "$arch: simulator files in the staging tree"
  fi
  [ "$(cd "$b/runtime" && find . -type f -o -type l | sort | tr '\n' ' ')" = \
    "./usr/bin/isp-check ./usr/bin/isp-onvif ./usr/bin/isp-shell ./$libdir/libqzadv_isp.so.1 ./$libdir/libqzadv_isp.so.1.1.0 ./$libdir/libqzadv_isp_ctl.so.1 ./$libdir/libqzadv_isp_ctl.so.1.1.0 ./$libdir/libqzadv_isp_io.so.1 ./$libdir/libqzadv_isp_io.so.1.0.0 ./usr/share/isp-onvif/isp-onvif.conf.example ./usr/share/man/man1/isp-check.1 ./usr/share/man/man1/isp-shell.1 ./usr/share/man/man5/qzadv-isp-settings.5 ./usr/share/man/man8/isp-onvif.8 " ] ||
    fail "$arch: the runtime component holds more than the three libraries, the board's isp-shell, isp-check and isp-onvif and their pages"
  [ "$(cd "$b/systemd" && find . -type f | sort | tr '\n' ' ')" = \
    "./usr/lib/systemd/system/isp-onvif.service ./usr/lib/sysusers.d/isp-onvif.conf " ] ||
    fail "$arch: the systemd component is not the unit and its sysusers.d file"
  local f
  for f in usr/bin/isp-check usr/bin/isp-onvif usr/bin/isp-shell "$libdir/libqzadv_isp.so.1" "$libdir/libqzadv_isp_ctl.so.1" \
    "$libdir/libqzadv_isp_io.so.1"; do
    if "$triplet-readelf" -d "$b/staging/$f" | grep -q 'R\(UN\)\?PATH'; then
      fail "$arch: $f is installed with a RUNPATH"
    fi
  done
  # The board's shell: --connect alone, libc alone.
  local needed
  needed=$("$triplet-readelf" -d "$b/staging/usr/bin/isp-shell" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
  [ "$needed" = "libc.so.6 " ] || fail "$arch: isp-shell needs '$needed', not libc alone"
  local check_needed
  check_needed=$("$triplet-readelf" -d "$b/staging/usr/bin/isp-check" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
  case "$check_needed" in "libc.so.6 " | "libdl.so.2 libc.so.6 ") ;; *) fail "$arch: isp-check needs '$check_needed'" ;; esac
  [ -e "$b/development/usr/include/qzadv_isp.h" ] && [ -L "$b/development/$libdir/libqzadv_isp.so" ] &&
    [ -e "$b/development/usr/include/qzadv_isp_ctl.h" ] && [ -L "$b/development/$libdir/libqzadv_isp_ctl.so" ] &&
    [ -e "$b/development/usr/include/qzadv_isp_io.h" ] && [ -L "$b/development/$libdir/libqzadv_isp_io.so" ] &&
    [ ! -e "$b/development/$libdir/libqzadv_isp.so.1.1.0" ] || fail "$arch: the development component is not headers, namelinks and packages"

  # An application against the staging tree, with pkg-config as a cross build sees it.
  local flags
  flags=$(PKG_CONFIG_SYSROOT_DIR=$b/staging PKG_CONFIG_LIBDIR=$b/staging/$libdir/pkgconfig pkg-config --cflags --libs qzadv_isp)
  # The .pc files are relocatable (${pcfiledir}/../..): the sysroot is not added twice.
  local inc lib
  inc=$(sed -n 's/^-I\([^ ]*\) .*/\1/p' <<<"$flags")
  lib=$(sed -n 's/.* -L\([^ ]*\) .*/\1/p' <<<"$flags")
  [ -n "$inc" ] && [ "$(realpath -m "$inc")" = "$b/staging/usr/include" ] &&
    [ -n "$lib" ] && [ "$(realpath -m "$lib")" = "$b/staging/$libdir" ] && [[ $flags == *" -lqzadv_isp"* ]] ||
    fail "$arch: pkg-config gives '$flags'"
  "$triplet-gcc" -shared -fPIC -O2 -Iinclude -Iplatform -Isim tests/support/stub_platform.c -o "$b/libqzadv_platform_stub.so"
  # shellcheck disable=SC2086 # the flags are words
  "$triplet-gcc" -std=c99 -Wall -Wextra -pedantic -Werror examples/camera_app.c examples/demo_sensor.c $flags -L"$b" -lqzadv_platform_stub \
    -o "$b/camera_app"
  # shellcheck disable=SC2086
  "$triplet-g++" -std=c++98 -Wall -Wextra -pedantic -Werror tests/library/cxx98_app.cpp $flags -L"$b" -lqzadv_platform_stub \
    -o "$b/cxx98_app"
  # The layer's example reaches the platform only through libqzadv_isp: --no-as-needed keeps it.
  local ctl_flags
  ctl_flags=$(PKG_CONFIG_SYSROOT_DIR=$b/staging PKG_CONFIG_LIBDIR=$b/staging/$libdir/pkgconfig pkg-config --cflags --libs qzadv_isp_ctl)
  # shellcheck disable=SC2086
  "$triplet-gcc" -std=c99 -Wall -Wextra -pedantic -Werror -pthread examples/camera_ctl.c examples/demo_sensor.c $ctl_flags \
    -Wl,--no-as-needed -L"$b" -lqzadv_platform_stub -o "$b/camera_ctl"
  # The cross libc first: a multiarch libc6 of the same architecture must not pair with the cross ld.so.
  local run=(qemu-arm -L "/usr/$triplet" -E "LD_LIBRARY_PATH=$b/staging/$libdir:$b:/usr/$triplet/lib")
  "${run[@]}" "$b/camera_app" >"$b/camera_app.out" || fail "$arch: camera_app failed: $(tail -3 "$b/camera_app.out")"
  "${run[@]}" "$b/cxx98_app"
  rm -f "$b/camera.isp"
  (cd "$b" && "${run[@]}" ./camera_ctl >camera_ctl.out && "${run[@]}" ./camera_ctl >camera_ctl.out) ||
    fail "$arch: camera_ctl failed: $(tail -3 "$b/camera_ctl.out")"
  grep -q "boot: loaded camera.isp" "$b/camera_ctl.out" || fail "$arch: camera_ctl did not load what it saved"

  # Day/night's library, with libgpiod (v1) from Debian's packages of the architecture.
  local deblib=$debroot/usr/lib/$triplet
  deblib=${deblib#//}
  local debdirs="/$deblib:${debroot%/}/lib/$triplet"
  local io_needed
  io_needed=$("$triplet-readelf" -d "$b/staging/$libdir/libqzadv_isp_io.so.1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
  [[ " $io_needed" == *" libgpiod.so.2 "* ]] || fail "$arch: libqzadv_isp_io needs '$io_needed': built without libgpiod"
  echo "$arch: libqzadv_isp_io NEEDED $io_needed"
  # The example daemon on the staged libraries, and the staged isp-shell talking to it.
  local io_flags
  io_flags=$(PKG_CONFIG_SYSROOT_DIR=$b/staging PKG_CONFIG_LIBDIR=$b/staging/$libdir/pkgconfig pkg-config --cflags --libs qzadv_isp_io)
  # shellcheck disable=SC2086
  "$triplet-gcc" -std=c99 -Wall -Wextra -pedantic -Werror -pthread examples/camera_daemon.c examples/demo_sensor.c \
    $io_flags -Wl,-rpath-link,"$debdirs" -Wl,--no-as-needed -L"$b" -lqzadv_platform_stub -o "$b/camera_daemon"
  rm -f "$b/cam.sock" "$b/daemon.isp"
  local daemon_run=(qemu-arm -L "/usr/$triplet" -E "LD_LIBRARY_PATH=$b/staging/$libdir:$b:/usr/$triplet/lib:$debdirs")
  "${daemon_run[@]}" "$b/camera_daemon" --socket "$b/cam.sock" --settings "$b/daemon.isp" >"$b/daemon.out" 2>&1 &
  local daemon=$!
  for _ in $(seq 200); do [ -S "$b/cam.sock" ] && break; sleep 0.05; done
  local reply
  reply=$("${run[@]}" "$b/staging/usr/bin/isp-shell" --connect "$b/cam.sock" -c "brightness 140; brightness; save") ||
    { kill "$daemon"; fail "$arch: isp-shell --connect failed: $reply"; }
  kill -TERM "$daemon"
  wait "$daemon" || fail "$arch: camera_daemon did not stop cleanly: $(tail -3 "$b/daemon.out")"
  [ "$reply" = "brightness: 140
saved $b/daemon.isp" ] || fail "$arch: isp-shell --connect replied '$reply'"
  echo "$arch: the board's isp-shell: $(stat -c %s "$b/staging/usr/bin/isp-shell") bytes, NEEDED $needed"

  # The staged isp-check on the driver template, built as a board's driver would be.
  "$triplet-gcc" -std=c99 -Wall -Wextra -pedantic -Werror -shared -fPIC -Iinclude examples/sensor_template.c \
    -o "$b/libsns_qz1234.so"
  "${run[@]}" "$b/staging/usr/bin/isp-check" --driver "$b/libsns_qz1234.so:sns_qz1234" -W >"$b/isp-check.out" ||
    fail "$arch: isp-check on the template: $(tail -3 "$b/isp-check.out")"
  echo "$arch: the board's isp-check: $(stat -c %s "$b/staging/usr/bin/isp-check") bytes, NEEDED $check_needed; $(tail -1 "$b/isp-check.out")"

  # isp-onvif: it runs, and what it and every library it loads weigh stripped.
  local onvif_run=(qemu-arm -L "/usr/$triplet" -E "LD_LIBRARY_PATH=/usr/$triplet/lib:$debdirs")
  "${onvif_run[@]}" "$b/staging/usr/bin/isp-onvif" --help | grep -q "usage: isp-onvif" || fail "$arch: isp-onvif --help"
  mkdir -p "$b/stripped"
  "$triplet-strip" -o "$b/stripped/isp-onvif" "$b/staging/usr/bin/isp-onvif"
  local sizes="isp-onvif $(stat -c %s "$b/stripped/isp-onvif")" lib seen=" " queue
  queue=$("$triplet-readelf" -d "$b/staging/usr/bin/isp-onvif" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  while [ -n "$queue" ]; do
    lib=${queue%%$'\n'*}
    [ "$lib" = "$queue" ] && queue= || queue=${queue#*$'\n'}
    case "$seen" in *" $lib "*) continue ;; esac
    seen="$seen$lib "
    local file
    for dir in "/$deblib" "${debroot%/}/lib/$triplet" "/lib/$triplet" "/usr/$triplet/lib"; do
      [ -e "$dir/$lib" ] && { file=$(readlink -f "$dir/$lib"); break; }
    done
    [ -n "${file:-}" ] || fail "$arch: isp-onvif needs $lib, found nowhere"
    "$triplet-strip" -o "$b/stripped/$lib" "$file"
    sizes="$sizes, $lib $(stat -c %s "$b/stripped/$lib")"
    queue=$(printf '%s\n%s' "$queue" "$("$triplet-readelf" -d "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')" | sed '/^$/d')
    file=
  done
  echo "$arch: isp-onvif and what it loads, stripped (bytes): $sizes"

  # And with find_package, without the simulator component.
  mkdir -p "$b/consumer"
  cat >"$b/consumer/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.13)
project(consumer LANGUAGES C)
find_package(qzadv_isp 1 REQUIRED)
add_library(platform_stub SHARED IMPORTED)
set_target_properties(platform_stub PROPERTIES IMPORTED_LOCATION $b/libqzadv_platform_stub.so)
add_executable(camera_app $root/examples/camera_app.c $root/examples/demo_sensor.c)
target_link_libraries(camera_app PRIVATE qzadv_isp::qzadv_isp platform_stub)
add_executable(camera_ctl $root/examples/camera_ctl.c $root/examples/demo_sensor.c)
target_link_libraries(camera_ctl PRIVATE qzadv_isp::ctl platform_stub)
target_link_options(camera_ctl PRIVATE LINKER:--no-as-needed)
CMAKE
  cmake -S "$b/consumer" -B "$b/consumer/build" -G Ninja --no-warn-unused-cli \
    -DCMAKE_TOOLCHAIN_FILE=$root/cmake/toolchains/$arch.cmake -Dqzadv_isp_DIR="$b/staging/$libdir/cmake/qzadv_isp" \
    >>"$b.log"
  cmake --build "$b/consumer/build" >>"$b.log"
  "${run[@]}" "$b/consumer/build/camera_app" >/dev/null || fail "$arch: the find_package consumer failed"
  (cd "$b/consumer/build" && "${run[@]}" ./camera_ctl >/dev/null) || fail "$arch: the find_package layer consumer failed"
  echo "$arch: staged in $b/staging; camera_app, cxx98_app, camera_ctl and camera_daemon with isp-shell run against it"
}

archs=("$@")
[ ${#archs[@]} -gt 0 ] || archs=(armhf armel)
for arch in "${archs[@]}"; do
  case $arch in
  armhf) package armhf arm-linux-gnueabihf ;;
  armel) package armel arm-linux-gnueabi ;;
  *) fail "unknown architecture $arch" ;;
  esac
done
