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
build_tree build

case "${TOLVANE_PORT:-virtual}" in
  virtual) export LD_LIBRARY_PATH="$PWD/build/winio-virtual${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" ;;
  ppdev) export LD_LIBRARY_PATH="$PWD/build/winio-ppdev${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" ;;
  *) echo "TOLVANE_PORT must be virtual or ppdev" >&2; exit 2 ;;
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

# Beside the main window on the virtual port: the relay box it drives.
if [ "${TOLVANE_PORT:-virtual}" = virtual ]; then
  build/relaybox/tolvane-relaybox -geometry +100+680 &
  pids+=($!)
fi

build/app/tolvane --settings "$PWD/run-settings/settings.ini" &
pids+=($!)
tolvane=$!

if [ -n "${shoot:-}" ]; then
  mkdir -p shots
  if window=$(timeout 20 xdotool search --sync --onlyvisible --name '^Tolvane  Ver:1.1$' | head -n 1); then
    sleep 1 # let the lamps take their first refresh
    import -window "$window" -frame shots/main-window.png
    echo "Screenshot of the main window: $PWD/shots/main-window.png"
    if [ "${TOLVANE_PORT:-virtual}" = virtual ] \
       && box=$(timeout 5 xdotool search --sync --onlyvisible --name '继电器盒' | head -n 1); then
      import -window "$box" shots/relay-box.png
      echo "Screenshot of the relay box: $PWD/shots/relay-box.png"
    fi
  fi
  echo "Tolvane runs on the virtual display $DISPLAY; press Ctrl+C to end it."
fi
wait "$tolvane"
