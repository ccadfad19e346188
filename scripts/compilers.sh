#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The language modes the project promises, with every compiler here:
#  - the library's sources as C++11, -Wall -Wextra -Wpedantic and the
#    library's own warnings, as errors;
#  - the public header as C90, C99 and C11, and as C++98, C++11 and C++20,
#    -Wall -Wextra -pedantic, as errors;
#  - the control layer's sources as C++11 without the C++ runtime, and its
#    header as C99 and C11 and as C++98, C++11 and C++20.
# Compilers that are not installed are skipped with a line saying so; at least
# one C and one C++ compiler must be found.
set -euo pipefail
cd "$(dirname "$0")/.."
warn=(-Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Werror)
cxx_found=0 cc_found=0 failed=0
check() { # label, command...
  local label=$1
  shift
  if "$@" >/tmp/qzadv_compilers.$$ 2>&1; then
    printf '  ok    %s\n' "$label"
  else
    printf '  FAIL  %s\n' "$label"
    sed 's/^/        /' /tmp/qzadv_compilers.$$
    failed=1
  fi
  rm -f /tmp/qzadv_compilers.$$
}
for cxx in g++-11 g++-12 clang++-13 clang++-14; do
  if ! command -v "$cxx" >/dev/null; then
    echo "$cxx: not installed, skipped"
    continue
  fi
  cxx_found=1
  echo "$cxx ($("$cxx" -dumpversion))"
  for src in src/*.cpp; do
    check "$src as C++11" "$cxx" -std=c++11 "${warn[@]}" -fno-exceptions -fno-rtti -Iinclude -Iplatform -c "$src" -o /dev/null
  done
  for std in c++98 c++11 c++20; do
    check "qzadv_isp.h as $std" "$cxx" -std=$std -Wall -Wextra -pedantic -Werror -Iinclude -c tests/library/header_mode.cpp -o /dev/null
  done
  for src in ctl/*.cpp; do
    check "$src as C++11" "$cxx" -std=c++11 "${warn[@]}" -fno-exceptions -fno-rtti -Iinclude -Ictl \
      -DQZADV_ISP_CTL_VERSION='"0"' -c "$src" -o /dev/null
  done
  for std in c++98 c++11 c++20; do
    check "qzadv_isp_ctl.h as $std" sh -c "echo '#include \"qzadv_isp_ctl.h\"' |
      $cxx -x c++ -std=$std -Wall -Wextra -pedantic -Werror -Iinclude -Ictl -fsyntax-only -"
  done
done
for cc in gcc-11 gcc-12 clang-13 clang-14; do
  if ! command -v "$cc" >/dev/null; then
    echo "$cc: not installed, skipped"
    continue
  fi
  cc_found=1
  echo "$cc ($("$cc" -dumpversion))"
  for std in c90 c99 c11; do
    check "qzadv_isp.h as $std" "$cc" -std=$std -Wall -Wextra -pedantic -Werror -Iinclude -c tests/library/header_mode.c -o /dev/null
  done
  for std in c99 c11; do
    check "qzadv_isp_ctl.h as $std" sh -c "echo '#include \"qzadv_isp_ctl.h\"' |
      $cc -x c -std=$std -Wall -Wextra -pedantic -Werror -Iinclude -Ictl -fsyntax-only -"
  done
done
if [ $cxx_found = 0 ] || [ $cc_found = 0 ]; then
  echo "compilers.sh: no C or no C++ compiler of the list is installed" >&2
  exit 1
fi
exit $failed
