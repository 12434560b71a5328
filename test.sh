#!/usr/bin/env bash
# Installs what is missing, builds the Debug configuration with AddressSanitizer
# and UndefinedBehaviorSanitizer, and runs every test. The allocation sweep,
# which fails each allocation of a job in turn through a preload library,
# needs the plain allocator: it is built in the Release configuration (the
# one run.sh builds) and run after the sanitized tests.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
scripts/setup.sh
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLANTERN_SANITIZE=ON
cmake --build build/test
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build/release --target quire_alloc_sweep_tests
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
set +e
(cd build/test && ctest --output-on-failure -j"$(nproc)")
status=$?
# Each sweep runs its jobs on every core by itself: one at a time.
(cd build/release && ctest --output-on-failure -R '^Jobs/AllocationSweep\.')
sweep=$?
[ "$status" -eq 0 ] && status=$sweep
exit $status
