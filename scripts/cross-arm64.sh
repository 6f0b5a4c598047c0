#!/usr/bin/env bash
# The arm64 cross build: builds the whole tree for arm64 in build-arm64 with Debian's
# cross compiler and arm64 libraries (cmake/aarch64-linux-gnu.cmake), makes its two
# Debian packages with the package target and checks them as the test debian_packages
# does, then runs its tests labelled cross under QEMU's user-mode emulator. The tests
# left out under the emulator are named, with the reason.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
build=$PWD/build-arm64
triplet=aarch64-linux-gnu

# The programs a test starts itself (a shell test the program, a Qt test its tools)
# are arm64 programs too: the kernel starts them through QEMU once binfmt_misc has
# the entry qemu-user-static brings for arm64.
need_binfmt() {
  local entry=/proc/sys/fs/binfmt_misc/qemu-aarch64
  grep -qx enabled "$entry" 2>/dev/null && return 0
  mountpoint -q /proc/sys/fs/binfmt_misc \
    || as_root mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
  as_root update-binfmts --enable qemu-aarch64
  grep -qx enabled "$entry" || { echo "cross-arm64: binfmt_misc has no arm64 entry" >&2; exit 1; }
}

# libftdi1-dev cannot be installed for two architectures at once (both would own
# /usr/bin/libftdi1-config), and the amd64 build has it. Its arm64 files are unpacked
# into the build tree instead, their link name pointing at the installed
# libftdi1-2:arm64 and their pkg-config file at them, in the prefix's lib/pkgconfig
# (a cross build's pkg_check_modules looks there, not in the multiarch directory):
# CMAKE_PREFIX_PATH leads pkg-config to it.
unpack_ftdi_dev() {
  local dir=$build/libftdi1-dev version
  version=$(dpkg-query -W -f='${Version}' "libftdi1-2:$CROSS_ARCH")
  [ "$(cat "$dir/version" 2>/dev/null)" = "$version" ] && return 0
  rm -rf "$dir"
  mkdir -p "$dir"
  # apt's download user may not write into the build tree: apt fetches as the caller.
  (cd "$dir" && apt-get -o APT::Sandbox::User="$(id -un)" download -qq "libftdi1-dev:$CROSS_ARCH=$version")
  dpkg-deb -x "$dir"/libftdi1-dev_*.deb "$dir"
  mkdir -p "$dir/usr/lib/pkgconfig"
  sed "s|=/usr/|=$dir/usr/|" "$dir/usr/lib/$triplet/pkgconfig/libftdi1.pc" >"$dir/usr/lib/pkgconfig/libftdi1.pc"
  ln -sf "/usr/lib/$triplet/libftdi1.so.2" "$dir/usr/lib/$triplet/libftdi1.so"
  echo "$version" >"$dir/version"
}

need_architecture "$CROSS_ARCH"
need_packages "${BUILD_PACKAGES[@]}" "${CROSS_PACKAGES[@]}" "${DISPLAY_PACKAGES[@]}" \
  "${PACKAGING_PACKAGES[@]}" "${MQTT_PACKAGES[@]}" "${HISTORY_PACKAGES[@]}"
need_binfmt
mkdir -p "$build"
unpack_ftdi_dev
# The toolchain file takes effect at the tree's first configuration and stays.
toolchain=()
[ -f "$build/CMakeCache.txt" ] || toolchain=(--toolchain "cmake/$triplet.cmake")
build_tree "$build" "${toolchain[@]}" -DCMAKE_PREFIX_PATH="$build/libftdi1-dev/usr"

echo "== arm64 packages"
rm -f "$build"/*.deb
cmake --build "$build" --target package >"$build/package.log" 2>&1 \
  || { cat "$build/package.log"; echo "FAIL: cpack" >&2; exit 1; }
tests/install/check_packages.sh "$build"/tolvane_*_"$CROSS_ARCH".deb \
  "$build"/tolvane-virtual_*_"$CROSS_ARCH".deb

echo "== arm64 tests under QEMU"
echo "Not run under the emulator:"
sed 's/^/  /' "$build/tests/not-emulated.txt"
# Qt's QProcess cannot start a child under QEMU 7.2 while the kernel offers process
# file descriptors: see without-pidfd.c.
cc -O2 -Wall -Wextra -o "$build/without-pidfd" scripts/cross/without-pidfd.c
cd "$build"
QT_QPA_PLATFORM=offscreen ./without-pidfd ctest -L '^cross$' --output-on-failure -j "$(nproc)"
