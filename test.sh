#!/usr/bin/env bash
# Installs what is missing, builds the Debug configuration with AddressSanitizer
# and UndefinedBehaviorSanitizer, and runs every test. The allocation sweeps,
# which fail each allocation of a job or a call in turn through the
# allocation-failure library (a second one while the first is cleaned up),
# and the sweep that runs jobs under address-space limits, need the plain
# allocator: they are built in the Release configuration (the one run.sh
# builds) and run after the sanitized tests.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
scripts/setup.sh
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLANTERN_SANITIZE=ON
cmake --build build/test
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build/release --target quire_alloc_sweep_tests quire_alloc_tests bixrectxt_alloc_tests \
  folio_alloc_tests biximage_alloc_tests
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
set +e
(cd build/test && ctest --output-on-failure -j"$(nproc)")
status=$?
# Each job sweep runs its jobs on every core by itself: one at a time. A
# filter that finds no test fails rather than passes. The sweeps' judge of
# where a run died is tested with them.
(cd build/release && ctest --output-on-failure --no-tests=error -R '(AllocationSweep(Judge)?|AddressSpaceCapSweep)\.')
sweep=$?
[ "$status" -eq 0 ] && status=$sweep
exit $status
