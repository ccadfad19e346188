# SPDX-License-Identifier: MIT
# Cross build for 32-bit ARM (hard float) with Debian's arm-linux-gnueabihf
# toolchain; binaries run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
# The cross libc's tree, then the system's own for Debian's multiarch
# packages (libmicrohttpd-dev:armhf and the like, in /usr/lib/arm-linux-gnueabihf).
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf /)
# pkg-config reads the target's .pc files, never the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig)
# The linker finds what those libraries need beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT -Wl,-rpath-link,/usr/lib/arm-linux-gnueabihf)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -Wl,-rpath-link,/usr/lib/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The cross libc first: with Debian's libc6:armhf also installed (multiarch), the
# loader would otherwise pair the cross ld.so with that other libc.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L /usr/arm-linux-gnueabihf -E LD_LIBRARY_PATH=/usr/arm-linux-gnueabihf/lib)
