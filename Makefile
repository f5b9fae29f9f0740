# The two commands of the README: `make run` and `make test`.
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)

.PHONY: run test test-thread-sanitizer lint format deps configure build clean

deps:
	@scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) >/dev/null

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
	@cmake -S . -B $(TSAN_BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) \
		-DVADM_THREAD_SANITIZER=ON >/dev/null
	@cmake --build $(TSAN_BUILD_DIR) -j $(JOBS)
	@cd $(TSAN_BUILD_DIR) && TSAN_OPTIONS="$(TSAN_OPTIONS_FOR_TESTS)" \
		ctest --output-on-failure -j $(JOBS) --timeout 600 -L 'unit|integration' -E '^e2e\.'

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
