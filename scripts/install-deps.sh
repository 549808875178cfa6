#!/usr/bin/env bash
# Installs the Debian packages that are missing for one use (several may be given):
#   run       build and run the library and quorvex-run
#   python    the Python package quorvex, its engine module and its tests
#   mpi       quorvex-run-mpi (parallel tempering, replicas)
#   pictures  quorvex-run --picture (Surface Evolver and Ghostscript)
#   docs      the documentation (scripts/build-docs.sh) and the man page
#   all       every build and test of scripts/test-all.sh (the default)
set -euo pipefail
modes=("$@")
[ ${#modes[@]} -gt 0 ] || modes=(all)
packages=(cmake g++)
for mode in "${modes[@]}"; do
  case $mode in
    run) ;;
    python) packages+=(python3 python3-dev python3-numpy python3-matplotlib python3-pybind11 pybind11-dev python3-pytest
      python3-pymbar) ;;
    mpi) packages+=(libopenmpi-dev openmpi-bin) ;;
    pictures) packages+=(evolver-nox ghostscript) ;;
    docs) packages+=(python3 python3-sphinx furo python3-myst-parser python3-numpy python3-matplotlib
                     help2man) ;;
    all)
      packages+=(libbenchmark-dev g++-multilib qemu-user googletest libgtest-dev binutils evolver-nox ghostscript
        g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine64 perl)
      # The fuzz harnesses (clang with libFuzzer) and the clone check (git).
      packages+=(clang libclang-rt-dev git)
      # Python package, trajectories and MPI ensembles.
      packages+=(python3 python3-dev python3-numpy python3-matplotlib python3-pybind11 pybind11-dev python3-pytest python3-pymbar
        python3-gsd python3-mdanalysis libopenmpi-dev openmpi-bin chromium)
      # Documentation, man page, the Debian package's checks, linters.
      packages+=(python3-sphinx furo python3-myst-parser help2man dpkg-dev file python3-flake8
        mypy clang-format) ;;
    *) echo "install-deps.sh: unknown mode $mode (run, python, mpi, pictures, docs, all)" >&2; exit 2 ;;
  esac
done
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
