/* SPDX-License-Identifier: MIT */
/* A trivial shared object, linked as the library is and using the C library
 * as it does: its one NEEDED entry names the toolchain's own C library
 * (libc.so.6 with glibc, libc.so with musl, libc.so.0 with uClibc). */
#include <stdio.h>

int qzadv_libc_probe(void);
int qzadv_libc_probe(void) { return puts("probe"); }
