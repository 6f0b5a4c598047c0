#!/usr/bin/env bash
# Builds Tolvane and starts it on the virtual printer port (TOLVANE_PORT=ppdev uses
# the real printer port through /dev/parportN instead). Without a display it runs on
# a virtual X display, saves a screenshot of the main window and keeps running until
# interrupted. The set-up made in the window is kept in run-settings/settings.ini
# (ignored by git) and comes back at the next start.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/common.sh

need_packages "${BUILD_PACKAGES[@]}" "${DISPLAY_PACKAGES[@]}"

# Only what is started here is built (the tests are ./test.sh's), in the same tree,
# so that a later ./test.sh builds just the rest: first the program and its port
# library, then, while its window comes up, the relay box beside it.
case "${TOLVANE_PORT:-virtual}" in
  virtual)
    BUILD_TARGETS="tolvane winio_virtual" build_tree build
    export LD_LIBRARY_PATH="$PWD/build/winio-virtual${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" ;;
  ppdev)
    BUILD_TARGETS="tolvane winio_ppdev" build_tree build
    export LD_LIBRARY_PATH="$PWD/build/winio-ppdev${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" ;;
  *) echo "run.sh: TOLVANE_PORT must be virtual or ppdev" >&2; exit 2 ;;
esac

pids=()
cleanup() { kill "${pids[@]}" 2>/dev/null || true; }
trap cleanup EXIT INT TERM

if [ -z "${DISPLAY:-}" ]; then
  export DISPLAY=:${TOLVANE_DISPLAY:-77}
  Xvfb "$DISPLAY" -screen 0 1280x1100x24 -nolisten tcp >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
  shoot=1
fi

build/app/tolvane --settings "$PWD/run-settings/settings.ini" &
pids+=($!)
tolvane=$!

# Beside the main window on the virtual port: the relay box it drives.
if [ "${TOLVANE_PORT:-virtual}" = virtual ]; then
  cmake --build build -j "$(nproc)" --target tolvane-relaybox tolvane-vport
  build/relaybox/tolvane-relaybox -geometry +100+680 &
  pids+=($!)
fi

if [ -n "${shoot:-}" ]; then
  mkdir -p shots
  # The first window found; xdotool may have more to print when head has its line.
  window=$(timeout 20 xdotool search --sync --onlyvisible --name '^Tolvane  Ver:1.1$' | head -n 1 || true)
  if [ -n "$window" ]; then
    sleep 1 # let the lamps take their first refresh
    import -window "$window" -frame shots/main-window.png
    echo "Screenshot of the main window: $PWD/shots/main-window.png"
    box=$(timeout 5 xdotool search --sync --onlyvisible --name '继电器盒' | head -n 1 || true)
    if [ "${TOLVANE_PORT:-virtual}" = virtual ] && [ -n "$box" ]; then
      import -window "$box" shots/relay-box.png
      echo "Screenshot of the relay box: $PWD/shots/relay-box.png"
    fi
  fi
  echo "Tolvane runs on the virtual display $DISPLAY."
fi
echo "The set-up is kept in $PWD/run-settings/settings.ini, its switching history beside it."
if [ "${TOLVANE_PORT:-virtual}" = virtual ]; then
  state=$(build/winio-virtual/tolvane-vport show 2>/dev/null | sed -n 's/^state file: //p')
  echo "The virtual port's state file is ${state:-not made yet}; build/winio-virtual/tolvane-vport show prints it."
fi
echo "Press Ctrl+C to end Tolvane."
wait "$tolvane"
