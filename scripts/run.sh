#!/usr/bin/env bash
# Sets everything up, builds, and runs mirvo-image with the given arguments.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" ci >&2
exec "$root/build/ci/mirvo-image" "$@"
