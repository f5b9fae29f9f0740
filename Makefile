# The two commands of the README: `make run` and `make test`. Each build is a preset of
# CMakePresets.json; BUILD_DIR (default that of the dev preset) and BUILD_TYPE override it.
BUILD_DIR ?= build
BUILD_TYPE ?=
JOBS ?= $(shell nproc)
BUILD_TYPE_OPTION := $(if $(BUILD_TYPE),-DCMAKE_BUILD_TYPE=$(BUILD_TYPE))

.PHONY: run test test-thread-sanitizer test-asan-ubsan lint format deps configure build clean

deps:
	@scripts/install-deps.sh

configure: deps
	@cmake --preset dev -B $(BUILD_DIR) $(BUILD_TYPE_OPTION) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 600

# The unit and integration tests once more, built with ThreadSanitizer in a folder of their
# own; any report fails its test. The suppressions file says which reports are not ours.
# The end-to-end tests of the program are left out: Qt's threads hand work to each other
# through locks the sanitizer cannot see in the uninstrumented library.
TSAN_BUILD_DIR ?= build-tsan
TSAN_OPTIONS_FOR_TESTS := halt_on_error=1 second_deadlock_stack=1 \
	suppressions=$(CURDIR)/tests/thread_sanitizer.supp

test-thread-sanitizer: deps
	@cmake --preset tsan -B $(TSAN_BUILD_DIR) $(BUILD_TYPE_OPTION) >/dev/null
	@cmake --build $(TSAN_BUILD_DIR) -j $(JOBS)
	@cd $(TSAN_BUILD_DIR) && TSAN_OPTIONS="$(TSAN_OPTIONS_FOR_TESTS)" \
		ctest --output-on-failure -j $(JOBS) --timeout 600 -L 'unit|integration' -E '^e2e\.'

# Every test, the program's end-to-end tests included, built with AddressSanitizer and
# UndefinedBehaviorSanitizer in a folder of their own: a memory error, a leak or undefined
# behaviour ends the process with a report and fails its test. The suppressions file says
# which leaks are not ours; naming them needs the whole stack of each allocation, which only
# the slow unwinder finds through Qt's frames.
ASAN_BUILD_DIR ?= build-asan
ASAN_OPTIONS_FOR_TESTS := halt_on_error=1 print_stacktrace=1 detect_leaks=1 \
	fast_unwind_on_malloc=0
LSAN_OPTIONS_FOR_TESTS := suppressions=$(CURDIR)/tests/leak_sanitizer.supp
UBSAN_OPTIONS_FOR_TESTS := halt_on_error=1 print_stacktrace=1

test-asan-ubsan: deps
	@cmake --preset asan-ubsan -B $(ASAN_BUILD_DIR) $(BUILD_TYPE_OPTION) >/dev/null
	@cmake --build $(ASAN_BUILD_DIR) -j $(JOBS)
	@cd $(ASAN_BUILD_DIR) && ASAN_OPTIONS="$(ASAN_OPTIONS_FOR_TESTS)" \
		LSAN_OPTIONS="$(LSAN_OPTIONS_FOR_TESTS)" UBSAN_OPTIONS="$(UBSAN_OPTIONS_FOR_TESTS)" \
		ctest --output-on-failure -j $(JOBS) --timeout 600

# The habits CI holds the code to: every folder includes only folders below it (the order is
# in the script), the C++ is formatted with the repository's style, and qmllint finds nothing
# in the window's QML.
lint: configure
	@python3 scripts/check-layers.py
	@scripts/format.sh --check
	@scripts/qmllint.sh $(BUILD_DIR)

format: deps
	@scripts/format.sh

run: build
	@$(BUILD_DIR)/vadm

clean:
	rm -rf $(BUILD_DIR)
