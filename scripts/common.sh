# Shared by run.sh and test.sh: installing what is missing, and building.

# Installs the named Debian packages that are not installed yet, and only those.
need_packages() {
  local missing=()
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' \
      || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  # Another installation may hold the package lock for a while: wait for it.
  $sudo apt-get -o DPkg::Lock::Timeout=600 update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
    --no-install-recommends "${missing[@]}"
}

BUILD_PACKAGES=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-qpa-plugins libgl-dev
                fonts-wqy-microhei libicu-dev libmosquitto-dev
                # relay boards: FTDI bit-bang boards, GPIO lines
                libftdi1-dev libgpiod-dev)
PACKAGING_PACKAGES=(dpkg-dev file lintian man-db)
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

# Configures and builds the tree in $1 (default: build), with the further cmake
# arguments given; BUILD_TARGETS, when set, names the only targets to build.
build_tree() {
  local dir=${1:-build}
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" \
    "${@:2}" >/dev/null
  # shellcheck disable=SC2086 # a list of target names
  cmake --build "$dir" -j "$(nproc)" ${BUILD_TARGETS:+--target $BUILD_TARGETS}
}
