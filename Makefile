# Set-up and everyday commands. `make test` is what CI runs.
BUILD_DIR      ?= build
ASAN_BUILD_DIR ?= build-asan
DEMO_BUILD_DIR ?= build-demo
JOBS           ?= $(shell nproc)
CMAKE_FLAGS    ?=

CYCLES         ?= 200
CRASH_JOBS     ?= 4

.PHONY: deps configure build build-asan build-demo test crash-test demo bench clean

deps:
	@bash scripts/install-deps

$(BUILD_DIR)/CMakeCache.txt:
	cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS)

$(ASAN_BUILD_DIR)/CMakeCache.txt:
	cmake -S . -B $(ASAN_BUILD_DIR) -DCMAKE_BUILD_TYPE=Debug -DORVANDEL_SANITIZE=ON -DORVANDEL_TESTS_ONLY=ON $(CMAKE_FLAGS)

# The demo needs the module only: an optimised build of it, without the
# tests, in a folder of its own.
$(DEMO_BUILD_DIR)/CMakeCache.txt:
	cmake -S . -B $(DEMO_BUILD_DIR) -DCMAKE_BUILD_TYPE=Release -DORVANDEL_MODULE_ONLY=ON $(CMAKE_FLAGS)

configure: deps $(BUILD_DIR)/CMakeCache.txt

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

build-asan: deps $(ASAN_BUILD_DIR)/CMakeCache.txt
	cmake --build $(ASAN_BUILD_DIR) -j $(JOBS)

test: build build-asan
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(ASAN_BUILD_DIR) --output-on-failure -j $(JOBS)

# The kill tests with CYCLES kill cycles per durability mode, CRASH_JOBS at a time;
# CRASH_MODES=a,b runs only those modes (pytest refuses a name that is no mode).
crash-test: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target orvandel_python
	CYCLES=$(CYCLES) CRASH_JOBS=$(CRASH_JOBS) PYTHONPATH=$(BUILD_DIR)/python:tests/python \
	  /usr/bin/python3 -m pytest -q -s -p no:cacheprovider -m crash tests/python

build-demo: deps $(DEMO_BUILD_DIR)/CMakeCache.txt
	cmake --build $(DEMO_BUILD_DIR) -j $(JOBS)

demo: build-demo
	PYTHONPATH=$(DEMO_BUILD_DIR)/python /usr/bin/python3 examples/quickstart.py

# Every benchmark of bench/ with its default sizes, one after another
# (bench/README.md says what each measures and how to run one alone).
BENCH_PYTHON = PYTHONPATH=$(BUILD_DIR)/python /usr/bin/python3
bench: build
	$(BUILD_DIR)/bench/matcher_bench
	$(BENCH_PYTHON) bench/byid_bench.py
	$(BENCH_PYTHON) bench/multi_writes.py
	$(BENCH_PYTHON) bench/query_bench.py
	$(BENCH_PYTHON) bench/ticker_pauses.py

clean:
	rm -rf $(BUILD_DIR) $(ASAN_BUILD_DIR) $(DEMO_BUILD_DIR)
