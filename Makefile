# make test   installs what is missing, builds with AddressSanitizer and
#             UndefinedBehaviorSanitizer, and runs every test through ctest,
#             each binary's tests in a shuffled order; the seed is printed
#             first, and `make test SEED=n` repeats that order.
# make bench  builds optimised in a separate folder and runs the benchmarks,
#             then prints one table of every paired ratio against its goal.
#             BENCH=regex picks programs; each pair runs BENCH_ROUNDS
#             (default 5) rounds alternately and is judged on the median.
#             The output stays in build/bench/bench-output.txt; keep a copy
#             and `scripts/bench-compare OLD NEW` sets two runs side by side.
# make fuzz   builds the libFuzzer targets with clang in build/fuzz and runs
#             every one built for FUZZ_SECONDS (default 60), FUZZ_JOBS
#             (default 1) at a time, each from its seeds (fuzz/seeds/TARGET/
#             and its tests' literals; a target without any fails); prints
#             each target's coverage once seeded and at the end, so one
#             stuck at its entry shows. CI runs it with FUZZ_SECONDS=10,
#             every core a target, beside `make test`'s tests.
# make tsan   builds every test binary with ThreadSanitizer in build/tsan and
#             runs them TSAN_RUNS times (default 5), shuffled (seeds SEED+1
#             ...), through ctest; every run is made, and any failing run
#             fails the target. tests/tsan.supp names the functions of
#             uninstrumented libraries it leaves alone. Not part of CI: it
#             runs every binary under ThreadSanitizer, five times, whole
#             (without the few cases CI takes of the three longest).
# make tsan-ci  the same build and folder, every test that runs threads
#             (ctest label tsan-ci; tests/CMakeLists.txt names the few left
#             out, and the cases it takes of the three programs that run
#             10 to 20 minutes there), once, shuffled with SEED. CI runs it
#             after `make test` (see .ci/run).
# make bench-build, make run-build, make fuzz-build, make tsan-build
#             what `make bench`, `make run`, `make fuzz` and `make tsan`
#             build (every benchmark program; the program and its servers;
#             the fuzz targets; every test binary under ThreadSanitizer),
#             without running anything. CI builds them while `make test`'s
#             tests run.
.PHONY: all deps test walk-test build bench bench-build fuzz fuzz-build tsan tsan-build tsan-ci run run-build clean

JOBS      ?= $(shell nproc)
TEST_DIR  ?= build/test
BENCH_DIR ?= build/bench
BENCH     ?= .
BENCH_ROUNDS ?= 5
FUZZ_DIR  ?= build/fuzz
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= 1
TSAN_DIR  ?= build/tsan
TSAN_RUNS ?= 5
RUN_DIR   ?= build/run
# GoogleTest's shuffle seed (1..99999); a new one each time unless given.
ifndef SEED
SEED := $(shell od -An -N4 -tu4 /dev/urandom | awk '{print $$1 % 99999 + 1}')
endif

all: test

# A build folder is configured once: after that the build itself runs cmake
# again whenever a CMake file or the set of source files changes, so a
# build with nothing to do starts at once.
configure = test -f $(1)/build.ninja || cmake -S . -B $(1) -G Ninja $(2)

deps:
	@scripts/install-deps

build: deps
	@$(call configure,$(TEST_DIR),-DCMAKE_BUILD_TYPE=Debug -DMESSENGER_SANITIZE=ON)
	cmake --build $(TEST_DIR) -j $(JOBS)

test: build
	@echo "== tests shuffled with seed $(SEED) (make test SEED=$(SEED) repeats this order)"
	cd $(TEST_DIR) && GTEST_SHUFFLE=1 GTEST_RANDOM_SEED=$(SEED) ctest --output-on-failure --timeout 600 -j $(JOBS) -LE walk

# The run script's own walk of both programs, phone and tablet, and its runs
# one after another on one run folder (a few minutes each).
walk-test: build
	cd $(TEST_DIR) && ctest --output-on-failure -L walk

# BENCH selects the programs (an extended regular expression over their
# names, e.g. BENCH=kmsdk); only those are built and run.
bench: deps
	@$(call configure,$(BENCH_DIR),-DCMAKE_BUILD_TYPE=Release -DMESSENGER_SANITIZE=OFF)
	@programs=$$(sed -n 's/^messenger_bench(\(bench_[a-z0-9_]*\).*/\1/p' bench/CMakeLists.txt | grep -E -- '$(BENCH)'); \
	  test -n "$$programs" || { echo "no benchmark program matches BENCH=$(BENCH)"; exit 1; }; \
	  cmake --build $(BENCH_DIR) -j $(JOBS) --target $$programs && \
	  BENCH_ROUNDS=$(BENCH_ROUNDS) scripts/run-bench $(BENCH_DIR) $$programs

bench-build: deps
	@$(call configure,$(BENCH_DIR),-DCMAKE_BUILD_TYPE=Release -DMESSENGER_SANITIZE=OFF)
	cmake --build $(BENCH_DIR) -j $(JOBS) --target benchmarks

fuzz: fuzz-build
	FUZZ_JOBS=$(FUZZ_JOBS) scripts/run-fuzz $(FUZZ_DIR) $(FUZZ_SECONDS)

fuzz-build: deps
	cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
	  -DCMAKE_CXX_COMPILER=clang++ -DMESSENGER_FUZZ=ON
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzzers

tsan-build: deps
	cmake -S . -B $(TSAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMESSENGER_SANITIZE=OFF -DMESSENGER_TSAN=ON
	cmake --build $(TSAN_DIR) -j $(JOBS)

tsan: tsan-build
	@failed=""; for run in $$(seq 1 $(TSAN_RUNS)); do \
	  seed=$$(( ($(SEED) + $$run - 1) % 99999 + 1 )); \
	  echo "== ThreadSanitizer run $$run of $(TSAN_RUNS), shuffled with seed $$seed"; \
	  (cd $(TSAN_DIR) && GTEST_SHUFFLE=1 GTEST_RANDOM_SEED=$$seed ctest --output-on-failure --timeout 900 -j $(JOBS) -LE tsan-ci-part) \
	    || failed="$$failed $$seed"; \
	done; \
	if [ -n "$$failed" ]; then echo "== ThreadSanitizer: runs with seeds$$failed failed"; exit 1; fi

tsan-ci: tsan-build
	@echo "== ThreadSanitizer, every threaded test, shuffled with seed $(SEED)"
	cd $(TSAN_DIR) && GTEST_SHUFFLE=1 GTEST_RANDOM_SEED=$(SEED) ctest --output-on-failure --timeout 900 -j $(JOBS) -L tsan-ci

# make run    builds the messenger program (optimised, no sanitizers) and runs ann's and
#             bob's against the doubles on 127.0.0.1: with a display you sign
#             in in their windows, headless the run script walks the screens
#             and three calls and leaves PNGs in $(RUN_DIR)/demo; Ctrl-C saves
#             and stops everything; the next run keeps the saved homes,
#             `make run RESET=1` starts with empty ones. The recipe's shell
#             makes way for the script (exec): a shell left between them
#             would die of the terminal's SIGINT and make call the Ctrl-C,
#             the script's normal end, an error.
run: run-build
	@RUN_DIR=$(RUN_DIR) RESET=$(RESET) exec scripts/run-messenger

# The run folder is configured as the benchmarks' is, so that the compiler
# cache serves each build the other's objects.
run-build: deps
	@$(call configure,$(RUN_DIR),-DCMAKE_BUILD_TYPE=Release -DMESSENGER_SANITIZE=OFF)
	cmake --build $(RUN_DIR) -j $(JOBS) --target messenger messenger-double token-login-double content-double file-relay-double display-image-double address-book-demo relay-double stun-double voice-account-double

clean:
	rm -rf build
