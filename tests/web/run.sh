#!/usr/bin/env bash
# Runs the page tests with node's test runner. Without the harness's packages (scripts/setup.sh
# installs them) or Chromium the tests are skipped on a developer's machine and fail in CI.
set -uo pipefail
cd "$(dirname "$0")"
browser=${CHROMIUM:-/usr/bin/chromium}
if [[ ! -d node_modules/playwright-core || ! -x "$browser" ]]; then
    echo "page tests need node_modules (npm ci in tests/web) and $browser" >&2
    [[ "${CI:-}" == "true" ]] && exit 1
    exit 77
fi
exec node --test --test-concurrency=3 --test-timeout=60000 --test-reporter=spec ./*.test.mjs
