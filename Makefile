# Two entry points do all the set-up: `make run` and `make test`; `make help` lists every target.
# What a target needs and the machine lacks is installed first (.ci/install-missing says what).
# Every path is taken from this file's own directory, so that `make -C CLONE target` and
# `make -f CLONE/Makefile target` work from anywhere.
SOURCE        := $(patsubst %/,%,$(dir $(abspath $(lastword $(MAKEFILE_LIST)))))
BUILD         ?= $(SOURCE)/build
RELEASE_BUILD ?= $(SOURCE)/build-release
ASAN_BUILD    ?= $(SOURCE)/build-asan
TSAN_BUILD    ?= $(SOURCE)/build-tsan
FUZZ_BUILD    ?= $(SOURCE)/build-fuzz
FUZZ_SECONDS  ?= 300
BENCH_SERVE_SIZES ?= 100000
SERVE_LISTEN  ?= 127.0.0.1:8080
JOBS          ?= $(shell nproc)
CMAKE_GEN     := $(shell command -v ninja >/dev/null 2>&1 && echo -G Ninja)
PREFIX        ?= /usr/local
# The checks hold the project's own code to warnings as errors; a plain build does not.
CHECKED       := -DSELTO_WERROR=ON -DSELTO_BUILD_TESTS=ON
SANITIZER_ENV := ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
                 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
# Where `make run` starts the bot: the directory make was called from. make -C does not change
# the $$PWD that the calling shell exported (make's own directory is then another one); without
# it, the directory make runs in.
RUN_DIR       ?= $(or $(PWD),$(CURDIR))

.PHONY: all help deps-build deps-test configure build programs run serve-program serve bench-serve install test test-normal test-release \
        test-asan test-tsan test-fuzz fuzz-build fuzz bench bench-large bench-huge format format-check clean

all: build

help: ## list the targets
	@awk -F ':.*## ' '/^[a-z-]+:.*## / { printf "  %-13s %s\n", $$1, $$2 }' $(MAKEFILE_LIST)

deps-build: ## install what building needs, when missing (cmake, g++, libedit-dev...)
	@"$(SOURCE)/.ci/install-missing" build

deps-test: ## install what make test needs, when missing (clang, GoogleTest, tmux, xmllint...)
	@"$(SOURCE)/.ci/install-missing" test

configure: deps-build ## configure build/ (RelWithDebInfo)
	cmake -S "$(SOURCE)" -B "$(BUILD)" $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure ## the default: build everything in build/ (the suites where GoogleTest is)
	cmake --build "$(BUILD)" -j $(JOBS)

programs: configure ## build the two programs alone: kavri and kavri-mem
	cmake --build "$(BUILD)" -j $(JOBS) --target kavri kavri-mem

# Started in the directory make was called from, so kavri.xml lives there. Ctrl-C reaches make
# too, which then waits for the bot's save and reports how the recipe ended: the bot's 130 after
# Ctrl-C is the normal end of a session here, so the recipe ends with 0 then, and any other
# failure (a save that failed: 1) is still make's error. The shell's trap only makes it wait for
# the bot instead of dying first; the bot itself gets the default action back.
run: programs ## build the programs, then talk to the bot in the current directory: kavri -q
	@cd "$(RUN_DIR)" && trap : INT && "$(abspath $(BUILD))/kavri" -q; status=$$?; \
	  if [ $$status -eq 130 ]; then exit 0; else exit $$status; fi

serve-program: configure ## build the HTTP service alone: kavri-serve
	cmake --build "$(BUILD)" -j $(JOBS) --target kavri-serve

# Started in the directory make was called from, as `run` is, so kavri.xml lives there; the
# service prints the address of its web page once it listens. Ctrl-C stops it after its
# checkpoint, with 0, and make reports no failed recipe.
serve: serve-program ## build the HTTP service and start it here on SERVE_LISTEN (127.0.0.1:8080; web page at /)
	@cd "$(RUN_DIR)" && trap : INT && "$(abspath $(BUILD))/kavri-serve" -q --listen "$(SERVE_LISTEN)"

# The bot, its manual page, the library, its headers and its CMake and pkg-config packages.
install: build ## install everything under PREFIX (default /usr/local)
	cmake --install "$(BUILD)" --prefix "$(PREFIX)"

test: deps-test format-check test-normal test-release test-asan test-tsan test-fuzz ## format-check, test-normal, test-release, test-asan, test-tsan, test-fuzz

test-normal: deps-test ## the suites in build/ (the default compiler, RelWithDebInfo)
	cmake -S "$(SOURCE)" -B "$(BUILD)" $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CHECKED)
	cmake --build "$(BUILD)" -j $(JOBS)
	ctest --test-dir "$(BUILD)" --output-on-failure -j $(JOBS)

# Warnings that only the optimiser finds show up here.
test-release: deps-test ## the suites in build-release/ (g++, Release)
	cmake -S "$(SOURCE)" -B "$(RELEASE_BUILD)" $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc $(CHECKED)
	cmake --build "$(RELEASE_BUILD)" -j $(JOBS)
	ctest --test-dir "$(RELEASE_BUILD)" --output-on-failure -j $(JOBS)

# A build with clang, so both compilers are held to the warning-free rule.
test-asan: deps-test ## the suites in build-asan/ (clang++, Debug, AddressSanitizer + UBSan)
	cmake -S "$(SOURCE)" -B "$(ASAN_BUILD)" $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DSELTO_SANITIZE=ON $(CHECKED)
	cmake --build "$(ASAN_BUILD)" -j $(JOBS)
	$(SANITIZER_ENV) ctest --test-dir "$(ASAN_BUILD)" --output-on-failure -j $(JOBS)

# The answer's similarity scan and its stop request, the reading and the check of a large memory,
# the filling in of node records made ahead, the writes of a large durable file and kavri-serve's
# memory thread and HTTP pool run on threads: their suites, built with the thread sanitizer, and
# kavri-serve's black-box suite against the service built so (a report ends the service with
# the sanitizer's status 66, which fails the suite).
test-tsan: deps-test ## the suites of the code that runs threads, in build-tsan/ (clang++, Debug, ThreadSanitizer)
	cmake -S "$(SOURCE)" -B "$(TSAN_BUILD)" $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang $(CHECKED) \
	  -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread
	cmake --build "$(TSAN_BUILD)" -j $(JOBS) --target KavriScan_test KavriLoad_test XmlNode_test \
	  SeltoFile_test Kavri_test EditionDistance_test KavriServeMemory_test KavriServeHttp_test \
	  KavriServe_test
	TSAN_OPTIONS=halt_on_error=1 "$(TSAN_BUILD)"/tests/KavriScan_test
	TSAN_OPTIONS=halt_on_error=1 "$(TSAN_BUILD)"/tests/EditionDistance_test --gtest_filter='*Stop*'
	TSAN_OPTIONS=halt_on_error=1 "$(TSAN_BUILD)"/tests/KavriLoad_test
	TSAN_OPTIONS=halt_on_error=1 "$(TSAN_BUILD)"/tests/XmlNode_test --gtest_filter='XmlNodeKernel.*'
	TSAN_OPTIONS=halt_on_error=1 "$(TSAN_BUILD)"/tests/SeltoFile_test
	TSAN_OPTIONS=halt_on_error=1 "$(TSAN_BUILD)"/tests/Kavri_test
	TSAN_OPTIONS=halt_on_error=1 "$(TSAN_BUILD)"/tests/KavriServeMemory_test
	TSAN_OPTIONS=halt_on_error=1 "$(TSAN_BUILD)"/tests/KavriServeHttp_test
	TSAN_OPTIONS=halt_on_error=1 "$(TSAN_BUILD)"/tests/KavriServe_test

test-fuzz: fuzz-build ## each fuzzer for 30 seconds
	"$(SOURCE)/fuzz/run" "$(FUZZ_BUILD)" 30

fuzz-build: deps-test ## the libFuzzer targets in build-fuzz/ (clang++)
	cmake -S "$(SOURCE)" -B "$(FUZZ_BUILD)" $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DSELTO_BUILD_FUZZ=ON \
	  -DSELTO_BUILD_TESTS=OFF -DSELTO_WERROR=ON
	cmake --build "$(FUZZ_BUILD)" -j $(JOBS)

fuzz: fuzz-build ## each fuzzer for FUZZ_SECONDS (default 300)
	"$(SOURCE)/fuzz/run" "$(FUZZ_BUILD)" $(FUZZ_SECONDS)

# Installs the peers it needs.
bench: ## benchmarks against peer programs; writes bench/RESULTS.md
	"$(SOURCE)/bench/run"

bench-large: ## the same up to 1,000,000 lines (about ten minutes)
	"$(SOURCE)/bench/run" --large

bench-huge: ## 10,000,000 lines learned, loaded, saved and answered, once each (about ten minutes)
	"$(SOURCE)/bench/huge"

bench-serve: ## kavri-serve under load (wrk) beside the engine alone; writes bench/serve/RESULTS.md
	"$(SOURCE)/bench/serve/run" $(BENCH_SERVE_SIZES)

format: ## lay out every C++ file as .clang-format says
	cd "$(SOURCE)" && clang-format -i $$(git ls-files '*.cpp' '*.h')

# The files git tracks, so that a fresh clone checks itself.
format-check: deps-test ## fail when a C++ file is not laid out as .clang-format says
	cd "$(SOURCE)" && clang-format --dry-run --Werror $$(git ls-files '*.cpp' '*.h')

clean: ## remove the build directories
	rm -rf "$(BUILD)" "$(RELEASE_BUILD)" "$(ASAN_BUILD)" "$(TSAN_BUILD)" "$(FUZZ_BUILD)"
