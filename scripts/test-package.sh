#!/usr/bin/env bash
# Builds the Debian package from a built build directory (default out/x86_64)
# and checks it as a fresh machine would use it: its control data, then its
# contents unpacked into an empty root, where quorvex-run (the default run)
# and the Python package must work with nothing from the build or checkout.
#   bash scripts/test-package.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-out/x86_64}")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
(cd "$build" && cpack -G DEB -B "$scratch/package" >/dev/null)
deb=$(ls "$scratch"/package/quorvex_*.deb)
echo "test-package: built $(basename "$deb")"
control=$(dpkg-deb --field "$deb" Package Version Depends)
echo "$control"
grep -q "^Depends:.*python3-numpy" <<<"$control"
version=$(dpkg-deb --field "$deb" Version)

root="$scratch/root"
dpkg-deb -x "$deb" "$root"
for f in usr/bin/quorvex-run usr/lib/quorvex/Quorvex.so usr/include/quorvex/quorvex.h \
         usr/share/man/man1/quorvex-run.1.gz; do
  [ -e "$root/$f" ] || { echo "test-package: $f missing from the package" >&2; exit 1; }
done

# The default run, from the unpacked tree only.
clean_env=(env -u PYTHONPATH -u QUORVEX_LIBRARY -u QUORVEX_RUN)
program_version=$("${clean_env[@]}" "$root/usr/bin/quorvex-run" --version)
echo "$program_version"
[ "$(cut -d' ' -f2 <<<"$program_version")" = "$version" ]
(cd "$scratch" && "${clean_env[@]}" "$root/usr/bin/quorvex-run" run >run.out 2>run.err) ||
  { cat "$scratch/run.err" >&2; exit 1; }
grep -q "\"library\": \"$root/usr/lib/quorvex/Quorvex.so\"" "$scratch/run/summary.json"
grep -q "^Run finished: 5000 sweeps" "$scratch/run.out" && grep -q "^Results after sweep" "$scratch/run.out"

# An ensemble through quorvex-run's hand-over to quorvex-run-mpi, when both are there.
if [ -e "$root/usr/bin/quorvex-run-mpi" ] && command -v mpirun >/dev/null; then
  (cd "$scratch" && "${clean_env[@]}" mpirun --allow-run-as-root --oversubscribe -np 2 "$root/usr/bin/quorvex-run" \
     --temperatures 1,1.5 --sweeps 20 pt >pt.out 2>pt.err) || { cat "$scratch/pt.err" >&2; exit 1; }
  grep -q "\"library\": \"$root/usr/lib/quorvex/Quorvex.so\"" "$scratch/pt/temperature-1/summary.json" ||
    grep -rq "$root/usr/lib/quorvex/Quorvex.so" "$scratch/pt" ||
    { echo "test-package: the ensemble did not use the packaged library" >&2; exit 1; }
fi

# The Python package, where Debian's python3 finds it under /usr.
python_version=$(cd "$scratch" && "${clean_env[@]}" PYTHONPATH="$root/usr/lib/python3/dist-packages" /usr/bin/python3 -c '
import quorvex
lib = quorvex.Library(echo=False)
sim = quorvex.Simulation(molecules=20, segments=8, heads=2, edge=8, temperature=1.5)
sim.sweep(20)
assert sim.check() == "" and str(lib.path).startswith("'"$root"'"), lib.path
print(quorvex.__version__)')
[ "$python_version" = "$version" ]
echo "test-package: the package installs, runs the default run and imports quorvex (version $version)"
