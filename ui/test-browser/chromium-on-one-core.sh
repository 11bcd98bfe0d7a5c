#!/bin/sh
# Chromium on the one core the browser tests' harness chose for it
# (harness.mjs, launchBrowser).
exec taskset -c "$TVQ_CHROMIUM_CORE" "$TVQ_CHROMIUM_BINARY" "$@"
