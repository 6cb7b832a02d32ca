# Thin wrapper over the CMake presets. See README.md.
PREFIX ?= /usr/local
DESTDIR ?=
JOBS ?= $(shell nproc)
# No "Entering/Leaving directory" lines, here or in CMake's own makefiles.
MAKEFLAGS += --no-print-directory
export MAKEFLAGS

.PHONY: all build run test bench install uninstall deb cross deps deps-test deps-deb format clean

all: build

# What each target needs installed: running, or also testing, or packaging.
deps:
	@tools/install-deps.sh run
deps-test:
	@tools/install-deps.sh test
deps-deb:
	@tools/install-deps.sh deb

# The release build: the programs and what they install, no tests or benchmarks.
build: deps
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS)

run: build
	build/bin/Lumivex $(ARGS)

# A skipped test says why in a line "...: SKIPPED: ..."; those follow the summary.
test: deps-test
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan -j $(JOBS)
	@ctest --preset asan -j $(JOBS); status=$$?; \
	  grep -h 'SKIPPED: ' build/asan/Testing/Temporary/LastTest.log 2>/dev/null | sort -u; \
	  exit $$status

# The benchmarks build apart (build/benchmarks), so that build/ stays as make leaves it.
bench: deps-test
	@cmake --preset bench >/dev/null
	@cmake --build --preset bench -j $(JOBS)
	bench/run.sh build/benchmarks/bin

install: build
	@DESTDIR="$(DESTDIR)" tools/install.sh install build "$(PREFIX)"

uninstall:
	@DESTDIR="$(DESTDIR)" tools/install.sh uninstall build "$(PREFIX)"

# The Debian package, in build/, checked with lintian. With ARCH=arm64 or
# ARCH=armhf it is cross-built (cmake --preset ARCH), in build/ARCH/.
ARCH ?=
deb_dir := build$(if $(ARCH),/$(ARCH))
deb: deps-deb $(if $(ARCH),cross,build)
	@rm -f $(deb_dir)/tolvane_*.deb
	@cd $(deb_dir) && cpack -G DEB
	lintian --fail-on error $(deb_dir)/tolvane_*.deb

# The release build for ARCH (arm64, armhf), with Debian's cross compilers.
cross:
	@case "$(ARCH)" in arm64 | armhf) ;; \
	  *) echo "ARCH=arm64 or ARCH=armhf, not '$(ARCH)'" >&2; exit 2 ;; esac
	@tools/install-deps.sh $(ARCH)
	@cmake --preset $(ARCH) >/dev/null
	@cmake --build --preset $(ARCH) -j $(JOBS)

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

# An earlier kit kept the record of an install in build/: not lost here.
clean:
	@if [ -f build/installed.txt ]; then \
	  echo "build/installed.txt records an install: make uninstall first" >&2; exit 1; fi
	rm -rf build
