#!/bin/sh
# A configure on a machine with only a compiler: GoogleTest, Google Benchmark, OpenCL and the
# BOINC library hidden, the program and the checker are still there to build, nothing else is.
# Then the same tree configured again with them visible, as after the packages were installed:
# every optional part that the enclosing build has is built there too.
# usage: bare_configure.sh SOURCE_DIR WORK_DIR PARTS_FILE (the enclosing build's optional-parts.txt)
set -eu
source_dir=$1
work=$2
parts=$3
rm -rf "$work"
cmake -S "$source_dir" -B "$work" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
      -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON -DCMAKE_DISABLE_FIND_PACKAGE_OpenCL=ON \
      -DCMAKE_DISABLE_FIND_PACKAGE_BOINC=ON >"$work.log" 2>&1 || { cat "$work.log"; exit 1; }
targets=$(cmake --build "$work" --target help)
for wanted in varn varn-check; do
  echo "$targets" | grep -qx "\.\.\. $wanted" || { echo "no target $wanted"; exit 1; }
done
for unwanted in varn_search_tests varn_bench varn-opencl varn-boinc; do
  if echo "$targets" | grep -qx "\.\.\. $unwanted"; then echo "unexpected target $unwanted"; exit 1; fi
done
for part in varn-opencl varn-boinc tests benchmarks; do
  grep -q "^$part: not found: " "$work/optional-parts.txt" || {
    echo "optional-parts.txt does not say $part was not found:"; cat "$work/optional-parts.txt"; exit 1; }
done
# The test runner's summary of such a tree is a failure that names the part and the reason.
cat >"$work/results.xml" <<'XML'
<testsuite><testcase name="layers.includes" status="run"><system-out/></testcase></testsuite>
XML
if python3 "$source_dir/tests/support/run_summary.py" --pass bare "$work" "$work/results.xml" \
       >"$work/summary.log" 2>&1 ||
   ! grep -q "bare: varn-opencl was not built (not found: the OpenCL headers" "$work/summary.log"; then
  echo "the summary of the bare tree did not fail on the parts it lacks:"; cat "$work/summary.log"; exit 1
fi
echo "bare configure: varn and varn-check without the test tools, OpenCL or BOINC"

cmake "$work" -UCMAKE_DISABLE_FIND_PACKAGE_* >"$work.log" 2>&1 || { cat "$work.log"; exit 1; }
grep ': built$' "$parts" | while IFS=: read -r part _; do
  grep -qx "$part: built" "$work/optional-parts.txt" || {
    echo "configured again, the tree did not pick up $part:"; cat "$work/optional-parts.txt"; exit 1; }
done
echo "configured again: built there as here:" $(grep ': built$' "$work/optional-parts.txt" | sed 's/: built//')
