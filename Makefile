# make test   installs what is missing, builds with AddressSanitizer and
#             UndefinedBehaviorSanitizer, and runs every test through ctest.
# make bench  builds optimised in a separate folder and runs the benchmarks,
#             then prints one table of every paired ratio against its goal.
# make fuzz   builds the libFuzzer targets with clang in build/fuzz and runs
#             each for FUZZ_SECONDS (default 60); not part of CI.
# make tsan   builds every test binary with ThreadSanitizer in build/tsan and
#             runs them TSAN_RUNS times (default 5), shuffled, through ctest;
#             tests/tsan.supp names the uninstrumented libraries it leaves
#             alone. Not part of CI.
.PHONY: all deps test build bench fuzz tsan run clean

JOBS      ?= $(shell nproc)
TEST_DIR  ?= build/test
BENCH_DIR ?= build/bench
FUZZ_DIR  ?= build/fuzz
FUZZ_SECONDS ?= 60
TSAN_DIR  ?= build/tsan
TSAN_RUNS ?= 5
RUN_DIR   ?= build/run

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
	cd $(TEST_DIR) && ctest --output-on-failure --timeout 600 -j $(JOBS)

bench: deps
	@$(call configure,$(BENCH_DIR),-DCMAKE_BUILD_TYPE=Release -DMESSENGER_SANITIZE=OFF)
	cmake --build $(BENCH_DIR) -j $(JOBS) --target benchmarks
	@rm -f $(BENCH_DIR)/bench-output.txt
	@set -e; for b in $(BENCH_DIR)/bench/bench_*; do echo "== $$b"; $$b | tee -a $(BENCH_DIR)/bench-output.txt; done
	@scripts/bench-table $(BENCH_DIR)/bench-output.txt

fuzz: deps
	cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
	  -DCMAKE_CXX_COMPILER=clang++ -DMESSENGER_FUZZ=ON
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzzers
	scripts/run-fuzz $(FUZZ_DIR) $(FUZZ_SECONDS)

tsan: deps
	cmake -S . -B $(TSAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMESSENGER_SANITIZE=OFF -DMESSENGER_TSAN=ON
	cmake --build $(TSAN_DIR) -j $(JOBS)
	@set -e; for run in $$(seq 1 $(TSAN_RUNS)); do \
	  echo "== ThreadSanitizer run $$run of $(TSAN_RUNS)"; \
	  (cd $(TSAN_DIR) && GTEST_SHUFFLE=1 GTEST_RANDOM_SEED=$$run ctest --output-on-failure --timeout 900 -j $(JOBS)); \
	done

# make run    builds the messenger program (no sanitizers) and runs ann's and
#             bob's against the doubles on 127.0.0.1: with a display you sign
#             in in their windows, headless the run script walks the screens
#             and three calls and leaves PNGs in $(RUN_DIR)/demo; Ctrl-C saves
#             and stops everything; the next run keeps the saved homes,
#             `make run RESET=1` starts with empty ones.
run: deps
	@$(call configure,$(RUN_DIR),-DCMAKE_BUILD_TYPE=Debug -DMESSENGER_SANITIZE=OFF)
	cmake --build $(RUN_DIR) -j $(JOBS) --target messenger messenger-double token-login-double content-double file-relay-double display-image-double address-book-demo relay-double voice-account-double
	@RUN_DIR=$(RUN_DIR) RESET=$(RESET) scripts/run-messenger

clean:
	rm -rf build
