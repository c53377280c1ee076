#!/usr/bin/env bash
# Runs the screenshot test on a virtual X server when one is installed (scripts/install-deps
# brings Xvfb), so the picture is taken from a real screen; otherwise it draws offscreen.
set -euo pipefail
binary="$1"
if command -v xvfb-run >/dev/null 2>&1 && [ -e /usr/lib/x86_64-linux-gnu/qt6/plugins/platforms/libqxcb.so ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" env QT_QPA_PLATFORM=xcb "$binary"
fi
echo "screenshot: no Xvfb here, drawing offscreen"
exec env QT_QPA_PLATFORM=offscreen "$binary"
