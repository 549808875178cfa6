#!/usr/bin/env bash
# Installs the Debian packages that are missing: "run" for building and
# running the library and host program, "all" (the default) for every build
# and test as well.
set -euo pipefail
packages=(cmake g++)
if [ "${1:-all}" = all ]; then
  packages+=(libbenchmark-dev g++-multilib qemu-user googletest libgtest-dev binutils evolver-nox
    g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine64 perl)
  # The fuzz harnesses (clang with libFuzzer) and the clone check (git).
  packages+=(clang libclang-rt-dev git)
  # Python package, trajectories and MPI ensembles.
  packages+=(python3 python3-numpy python3-matplotlib python3-pybind11 pybind11-dev python3-pytest python3-pip
    python3-setuptools python3-wheel python3-venv python3-gsd python3-mdanalysis libopenmpi-dev openmpi-bin chromium)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get -o DPkg::Lock::Timeout=600 update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get -o DPkg::Lock::Timeout=600 install -y -qq "${missing[@]}"
fi
