# Build and test entry points. `make test` and `make run` work on a fresh machine.
BUILD_DIR ?= build
ASAN_DIR  ?= build-asan
CUDA_DIR  ?= build-cuda
JOBS      ?= $(shell nproc)
FUZZ_SECONDS ?= 30
CMAKE_FLAGS ?=
ifeq ($(CI),true)
CMAKE_FLAGS += -DKORVANE_WERROR=ON
endif

.PHONY: deps configure build test test-asan fuzz run cuda verify-benchmarks clean

deps:
	bash scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DKORVANE_LONG_BENCHMARKS=OFF $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

test-asan: deps
	cmake -S . -B $(ASAN_DIR) -G Ninja -DKORVANE_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug $(CMAKE_FLAGS)
	cmake --build $(ASAN_DIR) -j $(JOBS)
	cd $(ASAN_DIR) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

# Short runs of the reader fuzz targets (KBM mesh, deck with both routes,
# restart dump), FUZZ_SECONDS each, when clang with libFuzzer is there to
# build them. The deck target starts from the test decks, the dump target
# from a dump the program writes for a small deck (fresh corpora each time).
fuzz: build
	@if cmake --build $(BUILD_DIR) --target help | grep -q '^kbm_reader_fuzz'; then \
	  cmake --build $(BUILD_DIR) -j $(JOBS) --target kbm_reader_fuzz deck_reader_fuzz dump_reader_fuzz && \
	  mkdir -p $(BUILD_DIR)/fuzz_corpus && cp tests/fuzz/seeds/* $(BUILD_DIR)/fuzz_corpus/ && \
	  $(BUILD_DIR)/fuzz/kbm_reader_fuzz -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=2048 -print_final_stats=1 \
	    $(BUILD_DIR)/fuzz_corpus && \
	  rm -rf $(BUILD_DIR)/fuzz_decks && mkdir -p $(BUILD_DIR)/fuzz_decks && find tests/decks -name '*.k' -exec cp {} $(BUILD_DIR)/fuzz_decks/ \; && \
	  ASAN_OPTIONS=detect_leaks=0:quarantine_size_mb=16 $(BUILD_DIR)/fuzz/deck_reader_fuzz \
	    -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=2048 -max_len=65536 -close_fd_mask=1 -print_final_stats=1 \
	    -artifact_prefix=$(abspath $(BUILD_DIR))/fuzz_deck_ \
	    $(abspath $(BUILD_DIR))/fuzz_decks && \
	  rm -rf $(BUILD_DIR)/fuzz_dump_run $(BUILD_DIR)/fuzz_dumps && mkdir -p $(BUILD_DIR)/fuzz_dump_run $(BUILD_DIR)/fuzz_dumps && \
	  (cd $(BUILD_DIR)/fuzz_dump_run && ../korvane -i $(CURDIR)/tests/decks/restart/block.k -o . >/dev/null) && \
	  cp $(BUILD_DIR)/fuzz_dump_run/korvane_database01.bin $(BUILD_DIR)/fuzz_dumps/block.bin && \
	  ASAN_OPTIONS=detect_leaks=0:quarantine_size_mb=16 $(BUILD_DIR)/fuzz/dump_reader_fuzz \
	    -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=2048 -max_len=8000000 -close_fd_mask=1 -print_final_stats=1 \
	    -artifact_prefix=$(abspath $(BUILD_DIR))/fuzz_dump_ $(abspath $(BUILD_DIR))/fuzz_dumps; \
	else \
	  echo "fuzz: no clang with libFuzzer here; the reader fuzz targets are not built"; \
	fi

# The CUDA back end compiles and links; nothing here can run it. Only the GPU
# library is compiled (its kernels by nvcc) and linked whole into a small link
# check; the solver core is not compiled again.
cuda: deps
	cmake -S . -B $(CUDA_DIR) -G Ninja -DKORVANE_CUDA=ON -DKORVANE_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build $(CUDA_DIR) -j $(JOBS) --target korvane_cuda_link_check

# Benchmark 1 writes its result database into build/benchmark-t1/ (a benchmark
# run keeps no run report or text time histories).
run: build
	mkdir -p $(BUILD_DIR)/benchmark-t1
	cd $(BUILD_DIR) && ./korvane --benchmark t1 -o benchmark-t1

# Built-in benchmarks 1, 2 and 3 run to their end times and checked (about
# 5 minutes, 20 minutes and well over an hour on one core).
verify-benchmarks: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DKORVANE_LONG_BENCHMARKS=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR) -j $(JOBS)
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) -L benchmark-run

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(CUDA_DIR)
