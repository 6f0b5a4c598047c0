#!/usr/bin/env bash
# Runs a test script of this folder (browser_test.js, history_browser_test.js) with
# Debian's Chromium; installs puppeteer-core from the lock file when it is missing
# (never a browser of its own).
# Usage: browser_test.sh SCRIPT TOLVANE VIRTUAL_WINIO_DIR [SCREENSHOT]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
if [ ! -d "$here/node_modules/puppeteer-core" ]; then
  (cd "$here" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
node "$here/$1" "$2" "$3" "$work" "${4:-}" || { echo "== tolvane's standard error"; cat "$work/tolvane.err"; exit 1; }
