#!/usr/bin/env bash
# Runs a test program that drives the real application on a virtual X server of its own (xvfb-run
# picks a free display), so that keys can be typed into its windows with xdotool. Both come from
# scripts/install-deps.
set -euo pipefail
for tool in xvfb-run xdotool; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "on-display: $tool is missing (scripts/install-deps installs it)" >&2
    exit 1
  fi
done
exec xvfb-run -a -s "-screen 0 1280x1024x24" "$@"
