#!/bin/sh
# A configure on a machine with only a compiler: GoogleTest and Google Benchmark hidden, the
# program and the checker are still there to build, the tests and benchmarks are not.
# usage: bare_configure.sh SOURCE_DIR WORK_DIR
set -eu
source_dir=$1
work=$2
rm -rf "$work"
cmake -S "$source_dir" -B "$work" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
      -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON >"$work.log" 2>&1 || { cat "$work.log"; exit 1; }
targets=$(cmake --build "$work" --target help)
for wanted in varn varn-check; do
  echo "$targets" | grep -qx "\.\.\. $wanted" || { echo "no target $wanted"; exit 1; }
done
for unwanted in varn_search_tests varn_bench; do
  if echo "$targets" | grep -qx "\.\.\. $unwanted"; then echo "unexpected target $unwanted"; exit 1; fi
done
echo "bare configure: varn and varn-check without the test tools"
