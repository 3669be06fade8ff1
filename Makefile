# The front door: `make demo` runs the scanner on the bundled sample, `make check` builds
# everything and runs every test. Both install missing Debian packages when run as root.
BUILD ?= build
JOBS ?= $(shell nproc)
PACKAGES := cmake ninja-build g++ clang libgtest-dev libgmock-dev libbenchmark-dev \
            libncurses-dev tmux groff-base man-db dpkg-dev
TOOLS := cmake ninja g++ tmux

.PHONY: all deps build check demo bench fuzz clean install package sanitize

all: build

# Installs what is missing (as root) or names the apt-get line and stops.
deps:
	@missing=""; \
	for p in $(PACKAGES); do \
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

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) -G Ninja

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

SAN_BUILD ?= build-asan
export ASAN_OPTIONS ?= detect_leaks=1:abort_on_error=0:halt_on_error=1
export UBSAN_OPTIONS ?= halt_on_error=1:print_stacktrace=1

# Every test, then every test again under AddressSanitizer and UndefinedBehaviorSanitizer
# (a report fails the test that caused it).
check: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	$(MAKE) --no-print-directory sanitize

sanitize: deps
	cmake -S . -B $(SAN_BUILD) -G Ninja -DNACHSPUR_SANITIZE=ON -DNACHSPUR_BENCH=OFF
	cmake --build $(SAN_BUILD) -j $(JOBS)
	ctest --test-dir $(SAN_BUILD) --output-on-failure -j $(JOBS)

PREFIX ?= /usr/local

# The programs into $(DESTDIR)$(PREFIX)/bin (the updater as nachspur-update), the manual
# pages into share/man, the README and an example NACHSPUR.CFG into share/doc/nachspur.
install: build
	DESTDIR=$(DESTDIR) cmake --install $(BUILD) --prefix $(PREFIX)

# The Debian package nachspur_<version>_<arch>.deb in $(BUILD)/.
package: build
	cd $(BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD) build-*
