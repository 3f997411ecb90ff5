#!/usr/bin/env bash
# Installs what the build and its tests need on Debian, plus any packages named as arguments
# (CI adds clang and libbenchmark-dev): apt-get when root, otherwise prints the line to run.
set -euo pipefail
pkgs=(g++ cmake make pkg-config libgtest-dev libgmp-dev libicu-dev locales "$@")
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then exit 0; fi
if [ "$(id -u)" -eq 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
else
  echo "Missing packages. Run as root:" >&2
  echo "  apt-get update && apt-get install -y ${missing[*]}" >&2
  exit 1
fi
