#!/usr/bin/env bash
# Installs the Debian packages Brenvik needs to build and test, if missing,
# and the packages named as arguments (e.g. the benchmarks' mariadb-server).
#   scripts/setup.sh [package...]
set -euo pipefail

packages=(g++ cmake ninja-build pkg-config
          libre2-dev nlohmann-json3-dev libssl-dev zlib1g-dev libinih-dev libfmt-dev
          libgtest-dev libgmock-dev libbenchmark-dev libmariadb-dev libjemalloc-dev libboost-dev mariadb-client
          python3 python3-pymysql python3-mysqldb python3-sqlalchemy
          nodejs npm
          "$@")

# What is installed, and what installed packages provide: a Node.js package
# that brings its own npm provides `npm` and conflicts with Debian's, which
# must not be installed over it then.
present=$(dpkg-query -W -f='${Status}|${Package},${Provides}\n' 2>/dev/null |
          sed -n 's/^install ok installed|//p' | tr ',' '\n' | sed 's/^ *//; s/ .*//' | sort -u)
missing=()
for p in "${packages[@]}"; do
  grep -qxF "$p" <<<"$present" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi
