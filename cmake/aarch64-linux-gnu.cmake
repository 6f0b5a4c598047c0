# Cross build for arm64 with Debian's cross compiler and the arm64 libraries installed
# beside the amd64 ones (multiarch, /usr/lib/aarch64-linux-gnu). scripts/cross-arm64.sh
# installs them, unpacks the arm64 libftdi1-dev that cannot be installed beside the
# amd64 one, and configures build-arm64 with this file:
#   cmake -S . -B build-arm64 -G Ninja --toolchain cmake/aarch64-linux-gnu.cmake \
#     -DCMAKE_PREFIX_PATH=$PWD/build-arm64/libftdi1-dev/usr
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

# The multiarch libraries live in the build machine's own /usr, so nothing is
# re-rooted (no CMAKE_FIND_ROOT_PATH): the library architecture above makes libraries
# and CMake packages be looked up in the aarch64-linux-gnu directories, and programs
# run during the build (gzip, moc) are the build machine's. Debian built its arm64 Qt
# on arm64, so Qt asks for no QT_HOST_PATH: its arm64 CMake files name moc by the path
# /usr/lib/qt6/libexec/moc, where qt6-base-dev-tools (one package for every
# architecture) has put the amd64 moc.

# pkg-config reads only the arm64 and the architecture-independent .pc files.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)

# ctest runs the test programs under QEMU's user-mode emulator. The dynamic loader and
# every library are the multiarch ones, found at their own paths from the root.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-aarch64-static -L /)
