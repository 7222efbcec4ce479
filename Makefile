# quv: make deps | build | test | demo | bench | fuzz | dist | install
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BENCH_ROUNDS ?= 10

# Debian packages the build, the tests and their cross-checks need
PACKAGES = build-essential cmake pkg-config libgtest-dev libgmock-dev googletest \
  libbenchmark-dev libpng-dev zlib1g-dev libtiff-dev libjpeg-dev wget imagemagick octave \
  liboctave-dev libtiff-tools libjpeg-turbo-progs netpbm farbfeld gdal-bin \
  pngcheck python3 clang libclang-rt-14-dev valgrind libc++-14-dev libc++abi-14-dev

# what make bench needs beyond them: the Python peers it times (make test
# does not need them)
BENCH_PACKAGES = python3-numpy python3-opencv python3-gdal python3-tifffile

# make fuzz: every libFuzzer target (clang) for FUZZ_SECONDS each, FUZZ_JOBS
# processes per target
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= 1

.PHONY: all deps build test demo bench fuzz dist install clean

all: build

# make deps: apt-get installs whatever of PACKAGES is missing (as root);
# where there is no dpkg-query or apt-get (not Debian) it names them all and
# succeeds, the rest being up to the system's own package manager.
deps:
	@if ! command -v dpkg-query >/dev/null 2>&1 || ! command -v apt-get >/dev/null 2>&1; then \
	  echo "deps: no dpkg-query/apt-get here; the build and the tests need the equivalents of these Debian packages:"; \
	  echo "  $(PACKAGES)"; \
	  exit 0; \
	fi; \
	missing=$$(for p in $(PACKAGES); do \
	    dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed' || echo $$p; \
	  done); \
	if [ -z "$$missing" ]; then echo "deps: everything is installed"; \
	elif [ "$$(id -u)" = 0 ]; then \
	  echo "deps: installing $$missing"; \
	  apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $$missing; \
	else \
	  echo "deps: missing packages; run as root:"; \
	  echo "  apt-get install $$missing"; exit 1; \
	fi

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

test: deps build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# make bench [BENCH_ROUNDS=n] [BENCH_BASELINE=dir]: the benchmark tables (bench/README.md)
bench:
	$(MAKE) deps PACKAGES="$(PACKAGES) $(BENCH_PACKAGES)"
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUV_BENCH=ON
	cmake --build $(BUILD) -j $(JOBS) --target quv_bench
	BENCH_ROUNDS=$(BENCH_ROUNDS) BENCH_BASELINE=$(BENCH_BASELINE) bash bench/run_bench.sh $(BUILD)

# make demo: only what demo/demo.m runs: the two .oct functions (their help
# text is compiled in) and the quv tool, whose `quv info` fills the table's
# format and stored-type columns
DEMO_TARGETS = quv_read_oct quv_write_oct quv_cli
demo: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS) --target $(DEMO_TARGETS)
	octave-cli --norc --no-history --no-gui --no-window-system --path $(BUILD) demo/demo.m

fuzz: deps
	tests/fuzz/fuzz.sh all . $(BUILD)/fuzz $(FUZZ_SECONDS) $(FUZZ_JOBS)

# make dist: the Octave package $(BUILD)/quv-<version>.tar.gz, for pkg install
dist: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) --target dist

# make install [PREFIX=dir]: the library, quv.h, the quv tool, the CMake
# package and quv.pc
PREFIX ?= /usr/local
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD)
