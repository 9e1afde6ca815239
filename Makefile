# make test   installs what is missing, builds with AddressSanitizer and
#             UndefinedBehaviorSanitizer, and runs every test through ctest.
# make bench  builds optimised in a separate folder and runs the benchmarks,
#             then prints one table of every paired ratio against its goal.
# make fuzz   builds the libFuzzer targets with clang in build/fuzz and runs
#             each for FUZZ_SECONDS (default 60); not part of CI.
.PHONY: all deps test build bench fuzz run clean

JOBS      ?= $(shell nproc)
TEST_DIR  ?= build/test
BENCH_DIR ?= build/bench
FUZZ_DIR  ?= build/fuzz
FUZZ_SECONDS ?= 60
RUN_DIR   ?= build/run

all: test

deps:
	@scripts/install-deps

build: deps
	cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMESSENGER_SANITIZE=ON
	cmake --build $(TEST_DIR) -j $(JOBS)

test: build
	cd $(TEST_DIR) && ctest --output-on-failure --timeout 600 -j $(JOBS)

bench: deps
	cmake -S . -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DMESSENGER_SANITIZE=OFF
	cmake --build $(BENCH_DIR) -j $(JOBS) --target benchmarks
	@rm -f $(BENCH_DIR)/bench-output.txt
	@set -e; for b in $(BENCH_DIR)/bench/bench_*; do echo "== $$b"; $$b | tee -a $(BENCH_DIR)/bench-output.txt; done
	@scripts/bench-table $(BENCH_DIR)/bench-output.txt

fuzz: deps
	cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
	  -DCMAKE_CXX_COMPILER=clang++ -DMESSENGER_FUZZ=ON
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzzers
	scripts/run-fuzz $(FUZZ_DIR) $(FUZZ_SECONDS)

# make run    builds the messenger program (no sanitizers) and runs it against
#             the doubles on 127.0.0.1: with a display you sign in in its
#             window, headless a demo leaves PNGs in $(RUN_DIR)/demo; Ctrl-C
#             saves and stops everything; the next run keeps the saved home,
#             `make run RESET=1` starts with an empty one.
run: deps
	cmake -S . -B $(RUN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMESSENGER_SANITIZE=OFF
	cmake --build $(RUN_DIR) -j $(JOBS) --target messenger messenger-double token-login-double content-double file-relay-double display-image-double address-book-demo
	@RUN_DIR=$(RUN_DIR) RESET=$(RESET) scripts/run-messenger

clean:
	rm -rf build
