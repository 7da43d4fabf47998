#!/usr/bin/env bash
# Installs the Debian packages that a build step needs, and only those that are missing.
#   usage: scripts/install-deps.sh GROUP...   (groups: build, test, e2e, corpus, bench, cross, format, fresh)
set -euo pipefail

packages_for() {
  case "$1" in
    build) echo "cmake g++ make pkg-config libgtest-dev libgmock-dev libsdl2-dev libsdl2-image-dev libtiff-dev libwebp-dev liblcms2-dev libspng-dev libturbojpeg0-dev libjpeg-dev libgif-dev libavif-dev libheif-dev libjxl-dev libpng-dev zlib1g-dev libhwy-dev libcli11-dev clang libclang-rt-14-dev libomp-dev" \
      "pybind11-dev python3-dev python3-numpy python3-pytest python3-venv python3-setuptools python3-wheel" ;;
    # scripts/check-format.sh; Debian 12's clang-format, the version the tree is formatted with.
    format) echo "clang-format" ;;
    # What make test needs beyond the build: Dask's cluster for the Python package's folder test.
    test) echo "python3-distributed" ;;
    # scripts/fresh-debian-check.sh's new Debian system.
    fresh) echo "mmdebstrap" ;;
    # The outside image files that scripts/corpus.sh decodes, and the encoders it makes more with.
    corpus) echo "golang-1.19-src libavif-bin libjxl-tools libheif-examples" ;;
    e2e) echo "xvfb xdotool x11-apps imagemagick libx11-dev libxext-dev libxtst-dev" ;;
    bench) echo "libbenchmark-dev libopencv-dev libpixman-1-dev libvips-tools python3-opencv" ;;
    # 32-bit x86 through multilib GCC, 64-bit ARM through the cross GCC and qemu-user; the
    # foreign builds' own libraries come from Debian's i386 and arm64 packages (multiarch).
    # The versioned g++-12-multilib, since the unversioned gcc-multilib conflicts with every
    # cross GCC; linux-libc-dev:i386 gives -m32 the kernel headers that gcc-multilib would.
    cross) echo "cmake make g++-12-multilib linux-libc-dev:i386 libhwy-dev:i386 libgtest-dev:i386" \
      "g++-aarch64-linux-gnu libc6:arm64 libgomp1:arm64 libhwy-dev:arm64 libgtest-dev:arm64" \
      "qemu-user" ;;
    *) echo "install-deps: unknown group '$1'" >&2; exit 2 ;;
  esac
}

# Installed for the architecture it names (NAME:ARCH), or else for this machine's own or for all:
# a bare name also matches the i386 and arm64 copies of the cross group, which are not enough.
native=$(dpkg --print-architecture)
installed() {
  local arch=$native
  [[ $1 == *:* ]] && arch=${1##*:}
  dpkg-query -W -f='${Architecture} ${Status}\n' "$1" 2>/dev/null | grep -Eq "^($arch|all) install ok installed$"
}

wanted=()
for group in "$@"; do
  for package in $(packages_for "$group"); do
    installed "$package" || wanted+=("$package")
  done
done
((${#wanted[@]})) || exit 0

if [[ $(id -u) -eq 0 ]]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
  as_root=(sudo -n)
else
  echo "install-deps: these Debian packages are missing; install them as root and run again:" >&2
  echo "  apt-get install ${wanted[*]}" >&2
  exit 1
fi

echo "install-deps: installing ${wanted[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
# A package named NAME:ARCH needs its architecture known to dpkg before the package lists are read.
for package in "${wanted[@]}"; do
  [[ $package == *:* ]] || continue
  arch=${package##*:}
  [[ $arch == "$native" ]] && continue
  dpkg --print-foreign-architectures | grep -qx "$arch" || "${as_root[@]}" dpkg --add-architecture "$arch"
done
# Another apt-get may hold the package lock, as on a machine that installs something right after
# booting: the install waits for it (up to ten minutes), and the update, which that option does
# not cover, is tried again every five seconds as long as the lock is what stops it.
lock_wait=600
for ((waited = 0; ; waited += 5)); do
  errors=$("${as_root[@]}" apt-get update -qq 2>&1 >/dev/null) && break
  if [[ $errors != *"Could not get lock"* ]] || ((waited >= lock_wait)); then
    echo "$errors" >&2
    exit 100
  fi
  ((waited)) || echo "install-deps: waiting for another apt-get to finish" >&2
  sleep 5
done
"${as_root[@]}" apt-get install -y -qq --no-install-recommends -o DPkg::Lock::Timeout=$lock_wait \
  "${wanted[@]}" >/dev/null
