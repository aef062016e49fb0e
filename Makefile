# Two entry points do all the set-up: `make run` and `make test`.
BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc)
CMAKE_GEN  := $(shell command -v ninja >/dev/null 2>&1 && echo -G Ninja)
PREFIX     ?= /usr/local
FUZZ_BUILD   ?= build-fuzz
FUZZ_SECONDS ?= 300

.PHONY: all build run test test-normal test-asan test-fuzz fuzz fuzz-build install clean format format-check

all: build

build:
	cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

# Starts the bot in the directory make was called from, so kavri.xml lives there.
run: build
	$(CURDIR)/$(BUILD)/kavri

test: format-check test-normal test-asan test-fuzz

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
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)

.PHONY: bench
# Whole-system benchmarks against peers; installs the peers it needs, writes bench/RESULTS.md.
bench:
	bench/run
