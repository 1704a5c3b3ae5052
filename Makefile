# The project's commands.  `make test` and `make demo` install the Debian
# packages they need when they are missing, then build and run.
BUILD   ?= build/release
ASAN    ?= build/asan
BENCH   ?= build/bench
JOBS    ?= $(shell nproc)
CTEST_J ?= $(JOBS)

PACKAGES = cmake g++ make binutils libgtest-dev libgmock-dev libbenchmark-dev \
           libsqlite3-dev liblmdb-dev python3-dbfread python3-dbf libdbd-xbase-perl \
           regina-rexx libregina3-dev

.PHONY: all deps build asan test demo bench clean

all: build

deps:
	@missing=""; for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:$$missing"; \
	  if [ "$$(id -u)" = 0 ]; then SUDO=""; else SUDO=sudo; fi; \
	  $$SUDO apt-get update -qq && DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq $$missing; \
	fi

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j$(JOBS)

asan: deps
	cmake -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=Debug -DMARLIX_SANITIZE=ON
	cmake --build $(ASAN) -j$(JOBS)

test: build asan
	ctest --test-dir $(BUILD) -j$(CTEST_J) --output-on-failure
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  ctest --test-dir $(ASAN) -j$(CTEST_J) --output-on-failure

demo: build
	@if [ -x $(BUILD)/demo/marlixdemo ]; then \
	  $(BUILD)/demo/marlixdemo; \
	else \
	  $(BUILD)/marlix_example; \
	fi

bench: deps
	cmake -S . -B $(BENCH) -DCMAKE_BUILD_TYPE=Release -DMARLIX_BUILD_BENCH=ON
	cmake --build $(BENCH) -j$(JOBS)
	@set -e; for b in $(BENCH)/*_bench; do echo "== $$b"; (cd $(BENCH) && ./$$(basename $$b)); done

clean:
	rm -rf build
