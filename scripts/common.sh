# Shared by the build, test and benchmark scripts: installing what is missing, building.

# Installs the named Debian packages that are not installed yet, and only those.
# A name without an architecture (cmake) stands for the machine's own or an
# architecture-independent package, never for another architecture's (qt6-base-dev:arm64).
need_packages() {
  local missing=() native arch
  native=$(dpkg --print-architecture)
  for package in "$@"; do
    arch=$native
    [[ $package == *:* ]] && arch=${package##*:}
    dpkg-query -W -f='${Architecture} ${Status}\n' "$package" 2>/dev/null \
      | grep -qE "^($arch|all) install ok installed$" || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  # Another installation may hold the package lock for a while: wait for it.
  as_root apt-get -o DPkg::Lock::Timeout=600 update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
    --no-install-recommends "${missing[@]}"
}

# Lets dpkg install packages of the named foreign architecture (arm64); need_packages
# then fetches that architecture's package lists, as its packages are missing.
need_architecture() {
  dpkg --print-foreign-architectures | grep -qx "$1" || as_root dpkg --add-architecture "$1"
}

# Runs a command as root: directly when root, else through sudo.
as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

BUILD_PACKAGES=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-qpa-plugins libgl-dev
                fonts-wqy-microhei libicu-dev libmosquitto-dev
                # the web page's certificate and key checked against each other
                libssl-dev
                # relay boards: FTDI bit-bang boards, GPIO lines
                libftdi1-dev libgpiod-dev
                # sunrise and sunset for the time points and the schedule
                libnova-dev
                # the switching history: Qt SQL's SQLite driver
                libqt6sql6-sqlite)
PACKAGING_PACKAGES=(dpkg-dev file lintian man-db)
# The sqlite3 command reads the switching history's files in the tests, as the docs show.
HISTORY_PACKAGES=(sqlite3)
# The printer-port test bed: Debian's kernel on an emulated PC with a printer port.
VM_PACKAGES=(qemu-system-x86 busybox-static cpio)
# A real broker for the MQTT tests (openssl makes its TLS certificate, python3 finds a free port).
MQTT_PACKAGES=(mosquitto mosquitto-clients openssl python3)
# A real browser for the web page's tests, driven from Node (puppeteer-core from npm).
# Debian's npm is installed only when no npm is there: a Node.js from elsewhere
# brings its own, and Debian's would conflict with it.
WEB_PACKAGES=(chromium nodejs)
need_npm() {
  command -v npm >/dev/null || need_packages npm
}
DISPLAY_PACKAGES=(xvfb xauth xdotool imagemagick x11-utils)
# The arm64 cross build (scripts/cross-arm64.sh): the cross compiler, QEMU to run its
# programs, and the arm64 libraries of BUILD_PACKAGES beside the amd64 ones (the host
# tools, moc and the like, stay amd64). libftdi1-dev cannot be installed for both
# architectures (it ships /usr/bin/libftdi1-config): the arm64 library comes from
# libftdi1-2 and its development files from the package unpacked into the build tree.
CROSS_ARCH=arm64
CROSS_PACKAGES=(crossbuild-essential-arm64 qemu-user-static binfmt-support
                qt6-base-dev:arm64 qt6-qpa-plugins:arm64 libgl-dev:arm64 libicu-dev:arm64
                libmosquitto-dev:arm64 libgpiod-dev:arm64 libftdi1-2:arm64 libusb-1.0-0-dev:arm64
                libssl-dev:arm64 libnova-dev:arm64 libqt6sql6-sqlite:arm64)

# Configures and builds the tree in $1 (default: build), with the further cmake
# arguments given; BUILD_TARGETS, when set, names the only targets to build.
build_tree() {
  local dir=${1:-build}
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" \
    "${@:2}" >/dev/null
  # shellcheck disable=SC2086 # a list of target names
  cmake --build "$dir" -j "$(nproc)" ${BUILD_TARGETS:+--target $BUILD_TARGETS}
}

# A benchmark of a build tree for another processor (an arm64 tree on amd64) would time
# the emulator that runs its programs, not the programs: it says so and ends instead.
no_figures_if_emulated() {
  [ "$(od -An -tx1 -j18 -N2 "$1/app/tolvane")" = "$(od -An -tx1 -j18 -N2 "/proc/$$/exe")" ] && return 0
  echo "$(basename "$0"): no figures: $1 is built for another processor and runs under an" \
       "emulator, whose times are not the program's"
  exit 0
}
