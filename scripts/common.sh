# Shared set-up for the run and test scripts: install what is missing, configure, build.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build}

# Everything the build, the tests and the test-input producers need.
PACKAGES=(
  g++ cmake ninja-build pkg-config
  libjsoncpp-dev libcli11-dev libext2fs-dev libexpat1-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  gdisk fdisk qemu-utils e2fsprogs gzip
  libfuse3-dev fuse3 nbdkit nbdkit-plugin-dev libnbd-bin
  clang libclang-rt-14-dev
  qt6-base-dev qt6-svg-dev libx11-dev dpkg-dev
  xvfb xauth imagemagick xdotool dbus-x11 at-spi2-core python3-pyatspi fonts-dejavu-core
  libtsk-dev libfsxfs-dev libbfio-dev ntfs-3g dosfstools mtools xfsprogs lvm2 gddrescue
  zlib1g-dev libzstd-dev time
)

install_packages() {
  local missing=()
  for p in "${PACKAGES[@]}" "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}" >&2
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
  fi
}

# mdadm unpacked beside the builds, never installed (its package would pull in udev
# and systemd): the tests use `mdadm --examine` as an oracle of the md superblocks
# they write. Best effort: without it those checks are left out.
fetch_oracles() {
  local dir="$ROOT/build-oracles/mdadm"
  [ -x "$dir/sbin/mdadm" ] && return 0
  local tmp
  tmp=$(mktemp -d)
  if (cd "$tmp" && apt-get download mdadm >/dev/null 2>&1); then
    mkdir -p "$dir" && dpkg -x "$tmp"/mdadm_*.deb "$dir"
  else
    echo "mdadm could not be fetched: the md superblock checks against it are left out" >&2
  fi
  rm -rf "$tmp"
}

# build [DIR [cmake options...]]: configure (once) and build.
build() {
  local dir=${1:-$BUILD_DIR}
  shift || true
  cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" "$@" >/dev/null
  cmake --build "$dir" -j"$(nproc)"
}
