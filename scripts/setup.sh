#!/bin/sh
# Installs what the build and the tests need, once, on a fresh Debian machine.
# Only missing packages are installed; apt-get update runs once when needed.
set -e
PKGS="g++ clang libclang-rt-14-dev lld cmake ninja-build ccache pkg-config googletest libgtest-dev libgmock-dev
      zlib1g-dev libpng-dev libjpeg-dev libgif-dev libexpat1-dev libgsoap-dev gsoap
      dosfstools mtools fdisk libxml2-utils python3 python3-pil openssl curl libjpeg-turbo-progs edid-decode
      tshark socat"
missing=""
for p in $PKGS; do
    dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"
done
if [ -n "$missing" ]; then
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO="sudo"
    echo "setup: installing$missing"
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $missing
fi
