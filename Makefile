# The project's commands.  `make test` and `make demo` install the Debian
# packages they need when they are missing, then build and run.
BUILD   ?= build/release
ASAN    ?= build/asan
TSAN    ?= build/tsan
VERIFY  ?= build/verify
BENCH   ?= build/bench
FUZZ    ?= build/fuzz
# Seconds each fuzz target runs under `make fuzz`, and how many jobs each uses.
FUZZ_SECONDS ?= 300
FUZZ_JOBS    ?= 1
FUZZ_TARGETS = data_file memo_file foreign_memo index_file call_sequence
WINDOWS ?= build/windows
JOBS    ?= $(shell nproc)
CTEST_J ?= $(JOBS)
PREFIX  ?= /usr/local
DESTDIR ?=

PACKAGES = cmake g++ make binutils libgtest-dev libgmock-dev libbenchmark-dev \
           libsqlite3-dev liblmdb-dev python3-dbfread python3-dbf libdbd-xbase-perl \
           regina-rexx libregina3-dev clang-14 clang-format python3-pytest python3-pip python3-setuptools \
           g++-mingw-w64-i686-posix binutils-mingw-w64-i686 googletest wine wine32:i386

.PHONY: all deps build configure asan windows tsan verify verify-btree format format-check test test-windows demo install bench bench-windows bench-tool fuzz clean

all: build

deps:
	@missing=""; for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:$$missing"; \
	  if [ "$$(id -u)" = 0 ]; then SUDO=""; else SUDO=sudo; fi; \
	  case "$$missing" in *:i386*) dpkg --print-foreign-architectures | grep -qx i386 || $$SUDO dpkg --add-architecture i386;; esac; \
	  $$SUDO apt-get update -qq && DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq $$missing; \
	fi

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release

build: configure
	cmake --build $(BUILD) -j$(JOBS)

asan: deps
	cmake -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=Debug -DMARLIX_SANITIZE=ON
	cmake --build $(ASAN) -j$(JOBS)

# The Windows form: MARLIX95.dll, marlixdemo.exe and the tests, cross-built.
windows: deps
	cmake -S . -B $(WINDOWS) -DCMAKE_TOOLCHAIN_FILE=cmake/i686-w64-mingw32.cmake -DCMAKE_BUILD_TYPE=Release
	cmake --build $(WINDOWS) -j$(JOBS)

# The Windows tests under Wine (one prefix in $(WINDOWS), made afresh).
test-windows: windows
	ctest --test-dir $(WINDOWS) -j$(CTEST_J) --output-on-failure


# The clang build: the engine and the threaded tests under ThreadSanitizer.
# Left out: the tests of the status reads that run beside a pack or a rebuild
# without the engine mutex by design (they read header words the running
# operation writes), and the test that releases the mutex from a thread that
# does not own it on purpose (the sanitizer reports the attempt itself).
TSAN_TESTS = core_dispatch_test conformance_core_test index_file_test insert_test pack_records_test \
             platform_services_test reindex_work_test table_check_test
TSAN_SKIP  = *ProgressIsVisibleToAnotherThreadDuringThePack:*ProgressIsReadableFromAnotherThread:*MutexIsRecursiveAndOwnedPerThread
tsan: deps
	CC=clang-14 CXX=clang++-14 cmake -S . -B $(TSAN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMARLIX_TSAN=ON
	cmake --build $(TSAN) -j$(JOBS) --target $(TSAN_TESTS)
	@set -e; for t in $(TSAN_TESTS); do \
	  rm -rf $(TSAN)/run/$$t; mkdir -p $(TSAN)/run/$$t; \
	  echo "== tsan $$t"; \
	  (cd $(TSAN)/run/$$t && TSAN_OPTIONS=halt_on_error=1 ../../$$t --gtest_brief=1 --gtest_filter='-$(TSAN_SKIP)'); \
	done

# The verify build: every B-tree node written and the free chain after each
# free are checked (MARLIX_VERIFY), with the engine's assertions on.
verify: deps
	cmake -S . -B $(VERIFY) -DCMAKE_BUILD_TYPE=Debug -DMARLIX_VERIFY=ON
	cmake --build $(VERIFY) -j$(JOBS)
	ctest --test-dir $(VERIFY) -j$(CTEST_J) --output-on-failure

# The part of the verify build that `make test` runs: the tests that split,
# merge and free B-tree nodes the most (model, modify, insert, update and
# their fault test).
VERIFY_TESTS = btree_model_test btree_modify_test insert_test update_test txn_fault_test
verify-btree: deps
	cmake -S . -B $(VERIFY) -DCMAKE_BUILD_TYPE=Debug -DMARLIX_VERIFY=ON
	cmake --build $(VERIFY) -j$(JOBS) --target $(VERIFY_TESTS)
	@set -e; for t in $(VERIFY_TESTS); do \
	  rm -rf $(VERIFY)/run/$$t; mkdir -p $(VERIFY)/run/$$t; \
	  echo "== verify $$t"; \
	  (cd $(VERIFY)/run/$$t && ../../$$t --gtest_brief=1); \
	done

# clang-format over the C and C++ sources (format rewrites, format-check only
# reports).
FORMAT_FILES = $(shell git ls-files '*.c' '*.cpp' '*.h')
format:
	clang-format -i $(FORMAT_FILES)
format-check: deps
	clang-format --dry-run --Werror $(FORMAT_FILES)

test: format-check build asan windows tsan verify-btree
	ctest --test-dir $(BUILD) -j$(CTEST_J) --output-on-failure
	@echo "== the same suite with mapped file access off (MARLIX_MMAP=0)"
	MARLIX_MMAP=0 ctest --test-dir $(BUILD) -j$(CTEST_J) --output-on-failure
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  ctest --test-dir $(ASAN) -j$(CTEST_J) --output-on-failure
	ctest --test-dir $(WINDOWS) -j$(CTEST_J) --output-on-failure

# Builds the engine and the demo program only, then runs it in the current
# directory (where it leaves its $$qz_ scratch files).
demo: configure
	cmake --build $(BUILD) -j$(JOBS) --target marlixdemo
	$(BUILD)/demo/marlixdemo

# Installs headers, libraries, the CMake and pkg-config packages, the REXX
# plug-in, the demo and the tools under $(DESTDIR)$(PREFIX).
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

bench: deps
	cmake -S . -B $(BENCH) -DCMAKE_BUILD_TYPE=Release -DMARLIX_BUILD_BENCH=ON
	cmake --build $(BENCH) -j$(JOBS)
	@set -e; for b in $(BENCH)/*_bench; do echo "== $$b"; (cd $(BENCH) && ./$$(basename $$b)); done
	@echo "== bench/python_scan_bench.py"; MARLIX_LIBRARY=$(BENCH)/libmarlix.so /usr/bin/python3 -B bench/python_scan_bench.py
	@$(MAKE) --no-print-directory bench-windows
	@$(MAKE) --no-print-directory bench-tool

# The dispatch and data figures of the Windows form under Wine beside the
# Linux form's (needs the bench build of bench/platform_forms).
bench-windows: deps
	@echo "== the Windows form under Wine beside the Linux form (ns per call; Wine adds its own cost)"
	cmake -S . -B $(WINDOWS) -DCMAKE_TOOLCHAIN_FILE=cmake/i686-w64-mingw32.cmake -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build $(WINDOWS) -j$(JOBS) --target platform_forms >/dev/null
	$(BENCH)/platform_forms > $(BENCH)/forms.linux
	WINEPREFIX=$(abspath $(WINDOWS))/wine-prefix tests/windows/wine_run.sh $(WINDOWS)/windows/platform_forms.exe \
	  2>/dev/null | tr -d '\r' > $(BENCH)/forms.windows
	@awk 'NR == FNR { linux[$$1] = $$2; next } \
	  BEGIN { printf "%-22s %12s %12s %8s\n", "measurement", "linux", "windows", "ratio" } \
	  { printf "%-22s %12.1f %12.1f %7.2fx\n", $$1, linux[$$1], $$2, $$2 / linux[$$1] }' \
	  $(BENCH)/forms.linux $(BENCH)/forms.windows

# The marlix tool against reading the files and against dbfread, and 1,000
# crash trials of each kind.
bench-tool: build
	bench/tool_bench.sh $(BUILD)
	bench/crash_trials.sh $(BUILD) 1000

# libFuzzer (clang, ASan and UBSan) over each target for FUZZ_SECONDS.  New
# inputs collect in $(FUZZ)/corpus/TARGET, findings in $(FUZZ)/findings; the
# committed corpora in fuzz/corpus are only read.  A finding, once mended,
# goes to fuzz/regressions/TARGET, which `make test` replays.
fuzz: deps
	cmake -S . -B $(FUZZ) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMARLIX_FUZZ=ON
	cmake --build $(FUZZ) -j$(JOBS) --target $(addsuffix _fuzzer,$(FUZZ_TARGETS))
	@set -e; top=$$(pwd); out=$$top/$(FUZZ); mkdir -p $$out/findings; \
	for t in $(FUZZ_TARGETS); do \
	  mkdir -p $$out/corpus/$$t; \
	  echo "== fuzzing $$t for $(FUZZ_SECONDS) s"; \
	  $$out/fuzz/$${t}_fuzzer -max_total_time=$(FUZZ_SECONDS) -jobs=$(FUZZ_JOBS) -workers=$(FUZZ_JOBS) \
	    -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix=$$out/findings/$$t- \
	    $$out/corpus/$$t $$top/fuzz/corpus/$$t 2>&1 | tail -n 12; \
	done

clean:
	rm -rf build
