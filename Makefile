# Two entry points do all the set-up: `make run` and `make test`.
BUILD      ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
JOBS       ?= $(shell nproc)
CMAKE_GEN  := $(shell command -v ninja >/dev/null 2>&1 && echo -G Ninja)
PREFIX     ?= /usr/local
FUZZ_BUILD   ?= build-fuzz
FUZZ_SECONDS ?= 300

.PHONY: all build run test test-normal test-asan test-tsan test-fuzz fuzz fuzz-build install clean format format-check

all: build

build:
	cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

# Starts the bot in the directory make was called from, so kavri.xml lives there.
run: build
	$(CURDIR)/$(BUILD)/kavri

test: format-check test-normal test-asan test-tsan test-fuzz

test-normal: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Second build with clang, so both compilers are held to the warning-free rule.
test-asan:
	cmake -S . -B $(ASAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DSELTO_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

# The bot, its manual page, the library, its headers and its CMake and pkg-config packages.
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# The answer's scan over threads under the thread sanitizer (clang): its own test only.
test-tsan:
	cmake -S . -B $(TSAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
	  -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target KavriScan_test
	TSAN_OPTIONS=halt_on_error=1 $(TSAN_BUILD)/KavriScan_test

# libFuzzer targets, built with clang; `make fuzz` runs each for FUZZ_SECONDS, `make test` for 30.
fuzz-build:
	@test -n "$$(ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a 2>/dev/null)" \
	  || apt-get install -y libclang-rt-14-dev
	cmake -S . -B $(FUZZ_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DSELTO_BUILD_FUZZ=ON -DSELTO_BUILD_TESTS=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

fuzz: fuzz-build
	fuzz/run $(FUZZ_BUILD) $(FUZZ_SECONDS)

test-fuzz: fuzz-build
	fuzz/run $(FUZZ_BUILD) 30

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

# Every C++ file as .clang-format lays it out (files git tracks, so a fresh clone checks itself).
format-check:
	clang-format --dry-run --Werror $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD)

.PHONY: bench bench-large
# Whole-system benchmarks against peers; installs the peers it needs, writes bench/RESULTS.md.
bench:
	bench/run

# The same up to 1,000,000 lines (long: about half an hour).
bench-large:
	bench/run --large
