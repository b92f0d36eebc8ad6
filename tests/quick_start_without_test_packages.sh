#!/usr/bin/env bash
# The quick start on a machine without the test and benchmark packages:
# configure and build the default targets with GoogleTest and pkg-config
# (so FFTW) out of CMake's reach, then run the program on the forward
# example. Configure must succeed with one line naming what is missing and
# no warning or error; the build must succeed; the run must succeed.
#   quick_start_without_test_packages.sh SOURCE_DIR
set -euo pipefail
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake -S "$src" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=ON > "$work/configure.log" 2>&1 || {
  cat "$work/configure.log"; echo "FAIL: configure failed"; exit 1; }
if grep -q -e 'CMake Error' -e 'CMake Warning' "$work/configure.log"; then
  cat "$work/configure.log"; echo "FAIL: configure warned or failed"; exit 1
fi
notes=$(grep -c '^-- Not built:' "$work/configure.log" || true)
[ "$notes" -eq 1 ] || { cat "$work/configure.log"; echo "FAIL: expected one 'Not built' line, found $notes"; exit 1; }
line=$(grep '^-- Not built:' "$work/configure.log")
for want in libgtest-dev pkg-config libfftw3-dev tools/install-deps; do
  case "$line" in *"$want"*) ;; *) echo "$line"; echo "FAIL: the line does not name $want"; exit 1;; esac
done
[ ! -e "$work/build/tests" ] || { echo "FAIL: the tests were configured without GoogleTest"; exit 1; }
cmake --build "$work/build" -j 2 > "$work/build.log" 2>&1 || { tail -n 30 "$work/build.log"; echo "FAIL: build failed"; exit 1; }
mkdir "$work/run"
cp "$src"/examples/forward/* "$work/run/"
(cd "$work/run" && "$work/build/fourier") || { echo "FAIL: the example run failed"; exit 1; }
lines=$(wc -l < "$work/run/spectrum.csv")
[ "$lines" -eq 513 ] || { echo "FAIL: spectrum.csv has $lines lines, expected 513"; exit 1; }
echo "quick start without the test packages: configured, built and ran"
