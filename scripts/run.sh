#!/usr/bin/env bash
# Sets up, builds an optimised server and starts it on its defaults
# (0.0.0.0:3306, data next to the binary when config.ini says so, else ./data).
# Only the server and the libraries it links are built, not the test programs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir="$root/build/release"
"$root/scripts/setup.sh"
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$dir" --target brenvik -j"${JOBS:-$(nproc)}"
exec "$dir/brenvik"
