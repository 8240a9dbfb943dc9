#!/usr/bin/env bash
# Sets up, builds an optimised server and starts it on its defaults
# (0.0.0.0:3306, data next to the binary when config.ini says so, else ./data).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build/release" -DCMAKE_BUILD_TYPE=Release
exec "$root/build/release/brenvik"
