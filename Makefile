BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: all bootstrap configure build test run clean sanitize sanitize-thread

all: build

bootstrap:
	./scripts/bootstrap

configure: bootstrap
	@if [ ! -f $(BUILD_DIR)/build.ninja ]; then \
	  cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo; \
	fi

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 600

run: build
	./scripts/run

# Developer checks, not run by CI: the whole suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, and the threaded tests under ThreadSanitizer.
# The sanitizers slow the programs down several times: their builds scale
# every test's time limit (QUORVANE_TEST_TIMEOUT_SCALE in tests/).
SANITIZER_ENV = ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$(CURDIR)/tests/sanitizers/tsan.supp \
  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/sanitizers/lsan.supp
# The threaded tests: core test programs by their label (one label per
# program, its tests carry their own names), desktop tests by name (one
# ctest entry per test file; the files share a few programs).
THREADED_CORE_TESTS = ^core_(agent_service|agents|base|commands|desktop|environment|lanapi|providers|service|session|terminal)_tests$$
THREADED_DESKTOP_TESTS = ^desktop_(desktop_app_state|env_card_store|background_calls|desktop_event_bridge|provider_pages|chat_e2e|desktop_e2e)_test$$
# What ThreadSanitizer builds: those programs and what they run.
THREADED_TARGETS = $(patsubst %,core_%_tests,agent_service agents base commands desktop environment \
  lanapi providers service session terminal) \
  desktop_unit_tests desktop_setup_tests desktop_e2e_tests \
  fake_opencode intake_child quorvane quorvane-desktop

sanitize: bootstrap
	cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DQUORVANE_SANITIZE=address,undefined -DQUORVANE_BUILD_BENCH=OFF
	cmake --build build-asan -j $(JOBS)
	cd build-asan && $(SANITIZER_ENV) ctest --output-on-failure -j $(JOBS) --timeout 1200

sanitize-thread: bootstrap
	cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DQUORVANE_SANITIZE=thread -DQUORVANE_BUILD_BENCH=OFF
	cmake --build build-tsan -j $(JOBS) --target $(THREADED_TARGETS)
	cd build-tsan && $(SANITIZER_ENV) ctest --output-on-failure -j $(JOBS) --timeout 1200 \
	  -L '$(THREADED_CORE_TESTS)'
	cd build-tsan && $(SANITIZER_ENV) ctest --output-on-failure -j $(JOBS) --timeout 1200 \
	  -R '$(THREADED_DESKTOP_TESTS)'

clean:
	rm -rf $(BUILD_DIR) build-asan build-tsan
