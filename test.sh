#!/usr/bin/env bash
# Builds everything and runs the whole test suite with ctest, with no display.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/common.sh

need_packages "${BUILD_PACKAGES[@]}" "${DISPLAY_PACKAGES[@]}" "${PACKAGING_PACKAGES[@]}" \
  "${VM_PACKAGES[@]}" "${MQTT_PACKAGES[@]}" "${WEB_PACKAGES[@]}" "${HISTORY_PACKAGES[@]}"
need_npm
build_tree build
cd build
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$(nproc)"
