# The front door: `make demo` builds the programs and runs the scanner on the bundled sample,
# `make check` builds everything and runs every test. Each target installs the Debian
# packages it needs when they are missing and it runs as root, and asks for no others.
BUILD ?= build
JOBS ?= $(shell nproc)

# Building, installing and packaging the programs: a compiler, CMake, Ninja and ncursesw
# (gzip and binutils come with every Debian system and with g++). The package also needs
# dpkg-shlibdeps and file, with which cpack finds its library dependencies.
PROGRAM_PACKAGES := cmake ninja-build g++ libncurses-dev
PACKAGE_PACKAGES := $(PROGRAM_PACKAGES) dpkg-dev file
# The tests besides: GoogleTest, tmux for the terminal tests, groff and man for the manual
# pages, the package's tools for the package test; the benchmarks are built along.
TEST_PACKAGES := $(PACKAGE_PACKAGES) libgtest-dev libgmock-dev libbenchmark-dev tmux \
                 groff-base man-db
# The benchmark table (the baseline programs of an earlier commit build with its tests).
BENCH_PACKAGES := $(PROGRAM_PACKAGES) libbenchmark-dev libgtest-dev libgmock-dev
# libFuzzer comes with clang.
FUZZ_PACKAGES := $(PROGRAM_PACKAGES) clang libclang-rt-14-dev

# What each build directory builds besides the programs, set on every configuration, so
# that a directory configured by another target builds what this one needs.
PROGRAMS_ONLY := -DNACHSPUR_TESTS=OFF -DNACHSPUR_BENCH=OFF -DNACHSPUR_FUZZ=OFF
EVERYTHING := -DNACHSPUR_TESTS=ON -DNACHSPUR_BENCH=ON -DNACHSPUR_FUZZ=OFF

# The suite runs as if in the home of a user with a database and a configuration of their
# own, and fails where it changed anything there.
IN_FRESH_HOME := $(CURDIR)/tests/in_fresh_home.sh

.PHONY: all deps build check demo bench fuzz clean install uninstall package \
        sanitize tsan

all: build

# $(call need,PACKAGES): installs those of PACKAGES that are missing (as root) or names the
# apt-get line and stops.
need = @missing=""; \
  for p in $(sort $(1)); do \
    dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
  done; \
  if [ -n "$$missing" ]; then \
    if [ "$$(id -u)" = 0 ]; then \
      echo "Installing:$$missing"; \
      apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
    else \
      echo "Missing Debian packages. Run as root:"; \
      echo "  apt-get install$$missing"; \
      exit 1; \
    fi; \
  fi

# Every package of every target.
deps:
	$(call need,$(TEST_PACKAGES) $(BENCH_PACKAGES) $(FUZZ_PACKAGES))

# The programs alone, and what is installed with them (the manual pages).
build:
	$(call need,$(PROGRAM_PACKAGES))
	cmake -S . -B $(BUILD) -G Ninja $(PROGRAMS_ONLY)
	cmake --build $(BUILD) -j $(JOBS)

DEMO := $(BUILD)/demo
DEMO_BIN := $(abspath $(BUILD))/bin/nachspur
# Shows a CP437 file on a UTF-8 console, with CR LF as line ends.
demo_show = iconv -f CP437 -t UTF-8 $(1) | tr -d '\r'

# A fresh point directory $(BUILD)/demo (program directory and point software in one, with
# AUTOEXEC/), the scanner over the bundled sample buffer, its output file and report
# message, then the statistics over the database the scan built.
demo: build
	@rm -rf $(DEMO) && mkdir -p $(DEMO)/AUTOEXEC
	@cp demo/NACHSPUR.CFG demo/PUFFER.1 $(DEMO)/
	@echo "== nachspur PUFFER.1"
	@cd $(DEMO) && NACHSPUR_HOME=. XP=. $(DEMO_BIN) PUFFER.1
	@echo; echo "== the output file NACHSPUR.OUT"
	@$(call demo_show,$(DEMO)/NACHSPUR.OUT)
	@for f in $(DEMO)/AUTOEXEC/*.ZER; do \
	  echo; echo "== the report message AUTOEXEC/$${f##*/}"; $(call demo_show,$$f); \
	done
	@rm -f $(DEMO)/AUTOEXEC/*.ZER
	@echo; echo "== nachspur STAT"
	@cd $(DEMO) && NACHSPUR_HOME=. XP=. $(DEMO_BIN) STAT
	@for f in $(DEMO)/AUTOEXEC/*.ZER; do \
	  echo; echo "== the report message AUTOEXEC/$${f##*/}"; $(call demo_show,$$f); \
	done

SAN_BUILD ?= build-asan
export ASAN_OPTIONS ?= detect_leaks=1:abort_on_error=0:halt_on_error=1
export UBSAN_OPTIONS ?= halt_on_error=1:print_stacktrace=1

# Every test, then every test again under AddressSanitizer and UndefinedBehaviorSanitizer
# (a report fails the test that caused it), then the scanner's tests, the ones with a second
# thread, under ThreadSanitizer.
check:
	$(call need,$(TEST_PACKAGES))
	cmake -S . -B $(BUILD) -G Ninja $(EVERYTHING)
	cmake --build $(BUILD) -j $(JOBS)
	$(IN_FRESH_HOME) ctest --test-dir $(abspath $(BUILD)) --output-on-failure -j $(JOBS)
	$(MAKE) --no-print-directory sanitize
	$(MAKE) --no-print-directory tsan

sanitize:
	$(call need,$(TEST_PACKAGES))
	cmake -S . -B $(SAN_BUILD) -G Ninja -DNACHSPUR_SANITIZE=ON -DNACHSPUR_TESTS=ON \
	  -DNACHSPUR_BENCH=OFF -DNACHSPUR_FUZZ=OFF
	cmake --build $(SAN_BUILD) -j $(JOBS)
	$(IN_FRESH_HOME) ctest --test-dir $(abspath $(SAN_BUILD)) --output-on-failure -j $(JOBS)

TSAN_BUILD ?= build-tsan
export TSAN_OPTIONS ?= halt_on_error=1:second_deadlock_stack=1

tsan:
	$(call need,$(TEST_PACKAGES))
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DNACHSPUR_TSAN=ON -DNACHSPUR_TESTS=ON \
	  -DNACHSPUR_BENCH=OFF -DNACHSPUR_FUZZ=OFF
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target scanner_test
	$(IN_FRESH_HOME) ctest --test-dir $(abspath $(TSAN_BUILD)) --output-on-failure -j $(JOBS) \
	  -R '^(SenderStream|ReadingThread|Differential|Scan)'

PREFIX ?= /usr/local
# What `make install` put in place, for `make uninstall` (the tests' installs of this tree
# write CMake's own install_manifest.txt, never this).
INSTALLED := $(BUILD)/installed-files.txt

# The programs, stripped, into $(DESTDIR)$(PREFIX)/bin (the updater as nachspur-update), the
# manual pages into share/man, the bash completions into share/bash-completion/completions,
# the README, an example NACHSPUR.CFG and the systemd user units into share/doc/nachspur
# (the install component "nachspur": what only the Debian package holds stays out).
# The prefix is configured first: the programs know their install bin/ and never keep
# their data there.
install:
	$(call need,$(PROGRAM_PACKAGES))
	cmake -S . -B $(BUILD) -G Ninja $(PROGRAMS_ONLY) -DCMAKE_INSTALL_PREFIX=$(PREFIX) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)
	DESTDIR=$(DESTDIR) NACHSPUR_INSTALL_MANIFEST=$(abspath $(INSTALLED)) \
	  cmake --install $(BUILD) --prefix $(PREFIX) --strip --component nachspur

# Removes what the last `make install` from this build directory put in place, and the
# directories it created where they are empty now.
uninstall:
	cmake -DMANIFEST=$(abspath $(INSTALLED)) -P cmake/uninstall.cmake

# The Debian package nachspur_<version>_<arch>.deb in $(BUILD)/.
package:
	$(call need,$(PACKAGE_PACKAGES))
	cmake -S . -B $(BUILD) -G Ninja $(PROGRAMS_ONLY)
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && cpack -G DEB

BENCH_BUILD ?= build-release
# The commit whose programs some rows of the table compare with, built once beside the
# new ones (from the repository's history, into build-baseline/).
BASELINE_COMMIT ?= 2747fed
BASELINE ?= build-baseline

# The benchmark table: a release build, data generated under $(BUILD)/bench-data, every
# figure the median of several whole-process runs, then the micro-benchmarks.
bench:
	$(call need,$(BENCH_PACKAGES))
	cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DNACHSPUR_TESTS=OFF \
	  -DNACHSPUR_BENCH=ON -DNACHSPUR_FUZZ=OFF
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target nachspur nachspdb update nachspur_gen \
	  nachspur_measure nachspur_bench
	@if [ ! -x $(BASELINE)/build/bin/nachspur ]; then \
	  rm -rf $(BASELINE) && mkdir -p $(BASELINE)/src && \
	  git archive $(BASELINE_COMMIT) | tar -x -C $(BASELINE)/src && \
	  cmake -S $(BASELINE)/src -B $(BASELINE)/build -G Ninja -DCMAKE_BUILD_TYPE=Release \
	    -DNACHSPUR_BENCH=OFF && \
	  cmake --build $(BASELINE)/build -j $(JOBS) --target nachspur; \
	fi
	bench/run_bench.sh $(CURDIR)/$(BENCH_BUILD) $(CURDIR)/$(BUILD)/bench-data \
	  $(CURDIR)/$(BASELINE)/build/bin

FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60

# Runs every fuzz target for FUZZ_SECONDS (one minute each by default), starting from its
# committed seed corpus; new inputs go to $(FUZZ_BUILD)/corpus, findings to $(FUZZ_BUILD)/findings.
fuzz:
	$(call need,$(FUZZ_PACKAGES))
	CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DNACHSPUR_FUZZ=ON -DNACHSPUR_TESTS=OFF \
	  -DNACHSPUR_BENCH=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_all
	@mkdir -p $(FUZZ_BUILD)/findings $(FUZZ_BUILD)/logs
	@failed=""; for t in $$(ls $(FUZZ_BUILD)/fuzzers); do \
	  mkdir -p $(FUZZ_BUILD)/corpus/$$t; \
	  echo "== $$t ($(FUZZ_SECONDS) s)"; \
	  $(FUZZ_BUILD)/fuzzers/$$t -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	    -artifact_prefix=$(FUZZ_BUILD)/findings/$$t- \
	    $(FUZZ_BUILD)/corpus/$$t fuzz/corpus/$$t > $(FUZZ_BUILD)/logs/$$t.log 2>&1 || failed="$$failed $$t"; \
	  grep -E '^stat::(number_of_executed_units|average_exec_per_sec)' $(FUZZ_BUILD)/logs/$$t.log; \
	done; \
	if [ -n "$$failed" ]; then \
	  echo "Findings in:$$failed (logs in $(FUZZ_BUILD)/logs, inputs in $(FUZZ_BUILD)/findings)"; exit 1; \
	fi

# The build directories this Makefile makes, and no other.
clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(TSAN_BUILD) $(BENCH_BUILD) $(BASELINE) $(FUZZ_BUILD)
