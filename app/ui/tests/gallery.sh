#!/usr/bin/env bash
# Takes the gallery at scale 1 and 2, on a virtual X server when one is installed (scripts/
# install-deps brings Xvfb); otherwise it draws offscreen.
set -euo pipefail
binary="$1"
for scale in 1 2; do
  if command -v xvfb-run >/dev/null 2>&1 && [ -e /usr/lib/x86_64-linux-gnu/qt6/plugins/platforms/libqxcb.so ]; then
    xvfb-run -a -s "-screen 0 1280x1024x24" env QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=$scale "$binary"
  else
    env QT_QPA_PLATFORM=offscreen QT_SCALE_FACTOR=$scale "$binary"
  fi
done
