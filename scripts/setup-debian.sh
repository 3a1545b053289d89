#!/bin/sh
# Installs the Debian 12 packages the system builds and tests against.
# Idempotent: apt-get skips what is already there. Run as root.
set -eu

packages="
  build-essential cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libglib2.0-dev
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  libsimpleini-dev libinih-dev
  libturbojpeg0-dev libjpeg62-turbo-dev libjpeg-turbo-progs
  libopenh264-dev libyuv-dev
  libopencv-dev liblinear-dev
  libegl-dev libgles-dev libegl-mesa0 libgl1-mesa-dri libgbm-dev
  libpng-dev
  ffmpeg
  faketime
  linux-headers-amd64 linux-image-amd64 qemu-system-x86 busybox-static cpio libdrm-dev
  libfreetype-dev fonts-dejavu-core fonts-nanum python3
  clang libclang-rt-14-dev
  libssl-dev openssl
  tshark iproute2 e2fsprogs util-linux
  bubblewrap
"

missing=""
for p in $packages; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' ||
        missing="$missing $p"
done

# Debian's kernel image and its headers go in as a pair: the kernel modules
# are built against the one and tested by booting the other.
case " $missing " in
*" linux-image-amd64 "* | *" linux-headers-amd64 "*)
    missing="$missing linux-image-amd64 linux-headers-amd64" ;;
esac

if [ -n "$missing" ]; then
    export DEBIAN_FRONTEND=noninteractive
    # Several builds on one machine may install at once: wait for the lock.
    apt-get -o DPkg::Lock::Timeout=900 update -q
    # shellcheck disable=SC2086
    apt-get -o DPkg::Lock::Timeout=900 install -y -q --no-install-recommends $missing
fi
