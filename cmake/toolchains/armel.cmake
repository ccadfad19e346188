# SPDX-License-Identifier: MIT
# Cross build for 32-bit ARM (soft float, armel) with Debian's arm-linux-gnueabi
# toolchain; binaries run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabi-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabi-g++)
# The cross libc's tree, then the system's own for Debian's multiarch
# packages (libmicrohttpd-dev:armel and the like, in /usr/lib/arm-linux-gnueabi),
# or the folder QZADV_ARMEL_SYSROOT names where they were unpacked instead
# (scripts/armel_sysroot.sh).
if(DEFINED ENV{QZADV_ARMEL_SYSROOT})
  set(QZADV_DEBIAN_ROOT $ENV{QZADV_ARMEL_SYSROOT})
  set(ENV{PKG_CONFIG_SYSROOT_DIR} $ENV{QZADV_ARMEL_SYSROOT})
else()
  set(QZADV_DEBIAN_ROOT /)
endif()
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabi)
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabi ${QZADV_DEBIAN_ROOT})
# pkg-config reads the target's .pc files, never the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} ${QZADV_DEBIAN_ROOT}/usr/lib/arm-linux-gnueabi/pkgconfig:${QZADV_DEBIAN_ROOT}/usr/share/pkgconfig)
# The linker finds what those libraries need beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-Wl,-rpath-link,${QZADV_DEBIAN_ROOT}/usr/lib/arm-linux-gnueabi -Wl,-rpath-link,${QZADV_DEBIAN_ROOT}/lib/arm-linux-gnueabi")
set(CMAKE_SHARED_LINKER_FLAGS_INIT ${CMAKE_EXE_LINKER_FLAGS_INIT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The cross libc first: with Debian's libc6:armel also installed (multiarch), the
# loader would otherwise pair the cross ld.so with that other libc.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L /usr/arm-linux-gnueabi -E LD_LIBRARY_PATH=/usr/arm-linux-gnueabi/lib)
