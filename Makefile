# The two commands of the README: `make test` and `make run`.
SHELL := /bin/bash
JOBS  ?= $(shell nproc)
BUILD ?= build
# Objects compiled in one clone serve another at any path: ccache sees paths below the tree as
# relative ones, and debug information does not tie an object to the folder it was built in.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := true

# Debian packages the build and the tests need; installed only when missing.
PACKAGES := build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev lld ccache \
            libgtest-dev libgmock-dev googletest libbenchmark-dev \
            libxml2-dev libcairo2-dev libpango1.0-dev fonts-dejavu-core libpng-dev libx11-dev xvfb x11-apps midicsv python3
# Reference libraries the benchmarks compare against; only `make bench` installs and links them.
BENCH_PACKAGES := libspeexdsp-dev libsamplerate0-dev

.PHONY: test run deps configure build bench fuzz fuzz-campaign tsan format clean

deps:
	@missing=""; for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  SUDO=""; [ "$$(id -u)" = 0 ] || SUDO=sudo; \
	  echo "Installing:$$missing"; \
	  [ -z "$$SUDO" ] || echo "(not root: apt-get runs through sudo, which may ask for your password)"; \
	  $$SUDO apt-get update -qq && DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq $$missing; \
	fi

# The tests build with clang: it compiles the sanitized tree in about half of GCC's time, and its
# sanitizers also check array bounds. Benchmarks are left out of the test build.
$(BUILD)/sanitize/build.ninja: | deps
	CC=clang CXX=clang++ cmake -S . -B $(BUILD)/sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DORVIX_SANITIZE=ON -DORVIX_BENCH=OFF

# The tests' scratch roots (a fresh ORVIX_ROOT per test) live in memory where the machine offers
# it: every registry write replaces a file, and on a disk mounted with discard each replaced file
# waits for the device, which made the end-to-end tests' time the disk's rather than their work.
# A container's small /dev/shm (64 MiB by default) is left alone: it takes 2 GiB free.
TEST_TMPDIR ?= $(shell free=$$(df -Pk /dev/shm 2>/dev/null | awk 'NR==2 {print $$4}'); \
                 [ -w /dev/shm ] && [ "$${free:-0}" -ge 2097152 ] && echo /dev/shm || echo "$${TMPDIR:-/tmp}")

# intercept_tls_get_addr=0: clang 14's leak checker guesses the size of a thread's block of a
# loaded library's thread-locals from the 16 bytes before it when the block starts 16 bytes into
# a page, as glibc 2.19 laid it out; with today's glibc that reads heap metadata, and scanning the
# range it makes crashes the checker at exit (google/sanitizers#1322) in about one process in a few
# hundred that loads the plug-in. The blocks stay reachable through the thread's own descriptor.
SANITIZER_TEST_OPTIONS = detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0

test: deps $(BUILD)/sanitize/build.ninja
	cmake --build $(BUILD)/sanitize -j $(JOBS)
	cd $(BUILD)/sanitize && TMPDIR=$(TEST_TMPDIR) ASAN_OPTIONS=$(SANITIZER_TEST_OPTIONS) \
	  UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

$(BUILD)/release/build.ninja: | deps
	cmake -S . -B $(BUILD)/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVIX_TESTS=OFF

run: deps $(BUILD)/release/build.ninja
	cmake --build $(BUILD)/release -j $(JOBS) --target orvix-demo orvix-cc-snapshot orvix-control-center reflash \
	  orvix_control orvix_shell_nx orvix_shell_brio orvix_firmware_bin
	@# The device manager's pictures are drawn even after a failed section; the run then ends with
	@# the demonstration's code, naming the sections that failed last, where a reader looks.
	@mkdir -p $(BUILD)/demo-output; status=0; \
	ORVIX_DEMO_OUT=$(BUILD)/demo-output $(BUILD)/release/tools/orvix-demo/orvix-demo || status=$$?; \
	if ! $(BUILD)/release/tools/controlcenter/orvix-cc-snapshot $(BUILD)/demo-output; then \
	  echo "make run: orvix-cc-snapshot failed: the device manager's pictures are not all written" >&2; \
	  [ $$status -ne 0 ] || status=1; \
	fi; \
	if [ $$status -ne 0 ]; then \
	  echo "make run: the demonstration ended with $$status; the sections that failed:" >&2; \
	  cat $(BUILD)/demo-output/failed-sections.txt >&2 2>/dev/null || true; \
	fi; \
	exit $$status

bench: deps
	@$(MAKE) --no-print-directory deps PACKAGES="$(BENCH_PACKAGES)"
	cmake -S . -B $(BUILD)/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVIX_TESTS=OFF
	cmake --build $(BUILD)/release -j $(JOBS)
	@for b in $(BUILD)/release/bench/bench_*; do [ -x "$$b" ] && "$$b"; done

# libFuzzer programs; run one over a scratch corpus seeded from the repository, e.g.
#   mkdir -p /tmp/c && build/fuzz/fuzz/fuzz_model_midi_blob -max_total_time=60 /tmp/c fuzz/seeds/fuzz_model_midi_blob
fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(BUILD)/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DORVIX_FUZZ=ON -DORVIX_TESTS=OFF -DORVIX_BENCH=OFF
	cmake --build $(BUILD)/fuzz -j $(JOBS)

# Every fuzz target from its seeds for SECONDS each, PARALLEL at once, into scratch corpora under
# $TMPDIR; fails when any target crashes, times out or leaks (tools/fuzz-campaign -h).
SECONDS  ?= 60
PARALLEL ?= $(JOBS)
fuzz-campaign: fuzz
	tools/fuzz-campaign -j $(PARALLEL) -b $(BUILD)/fuzz $(SECONDS)

# The suites under ThreadSanitizer whose threads meet in the stand-ins' lock-free request path, the
# driver, the device object, the plug-in's audio and message threads, the retirement thread that
# finishes closed models, banks' caches and editor preferences, and the VST 3 wrapper's host
# threads (not part of `make test`: too slow for its budget). Any report fails its test; a report judged a false positive goes into
# tools/tsan-suppressions.txt with its reason. TSAN_SUITES=all builds and runs every suite.
TSAN_SUITES ?= orvix_clock_tests orvix_kernel_tests orvix_usb_tests orvix_win32_tests \
  orvix_sim_tests orvix_sim_factory_tests orvix_driver_tests orvix_driver_core_tests \
  orvix_driver_stream_tests orvix_driver_midi_tests orvix_driver_devices_tests orvix_driver_dsp_tests \
  orvix_device_tests orvix_plugin_tests orvix_e2e_tests orvix_e2e_stream_tests \
  orvix_e2e_removal_soak_tests orvix_e2e_plugin_tests orvix_e2e_voice_tests orvix_client_e2e_tests \
  orvix_devmgr_e2e_tests orvix_updater_e2e_tests orvix_e2e_midi_tests orvix_e2e_bulk_tests \
  orvix_devclass_e2e_tests orvix_controlcenter_e2e_tests orvix_e2e_module_tests \
  orvix_e2e_dumps_tests orvix_e2e_program_tests orvix_base_tests orvix_model_tests \
  orvix_librarian_tests orvix_editor_tests orvix_shell_tests orvix_repository_tests orvix_gui_tests \
  orvix_vst_tests orvix_controlcenter_tests orvix_updater_tests orvix_registry_tests
empty :=
space := $(empty) $(empty)
TSAN_TARGETS = $(if $(filter all,$(TSAN_SUITES)),all,$(TSAN_SUITES))
TSAN_SELECT = $(if $(filter all,$(TSAN_SUITES)),,-L '^($(subst $(space),|,$(strip $(TSAN_SUITES))))$$')
TSAN_TEST_OPTIONS = second_deadlock_stack=1:halt_on_error=0:suppressions=$(CURDIR)/tools/tsan-suppressions.txt

tsan: deps
	CC=clang CXX=clang++ cmake -S . -B $(BUILD)/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DORVIX_TSAN=ON -DORVIX_BENCH=OFF
	cmake --build $(BUILD)/tsan -j $(JOBS) --target $(TSAN_TARGETS)
	cd $(BUILD)/tsan && TMPDIR=$(TEST_TMPDIR) TSAN_OPTIONS=$(TSAN_TEST_OPTIONS) \
	  ctest --output-on-failure -j $(JOBS) $(TSAN_SELECT)

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD)
