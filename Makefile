# Entry points for a fresh Debian 12 machine (run as root, or with sudo available).
#   make          install missing packages, configure and build everything
#   make check    the same, then run the whole test suite (X11 tests under Xvfb)
#   make sanitize-check   build and test with AddressSanitizer + UndefinedBehaviorSanitizer
#   make tsan-check       build and test with ThreadSanitizer (headless tests)
#   make fuzz             build the fuzz targets with libFuzzer and run each FUZZ_SECONDS seconds
#   make demo     build the libraries and Pellix only, then play a generated sample clip in Pellix
#                 (make demo FILE=path-or-URL)

BUILD ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
JOBS ?= $(shell nproc)

.PHONY: all deps configure build check sanitize-check tsan-check fuzz clean demo

all: build

deps:
	bash scripts/install-deps.sh

$(BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

check: build
	JOBS=$(JOBS) bash scripts/run-tests.sh $(BUILD)

$(ASAN_BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DMT_SANITIZE=ON -DMT_BUILD_BENCH=OFF -DMT_BUILD_DEMO=OFF

sanitize-check: deps $(ASAN_BUILD)/CMakeCache.txt
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  JOBS=$(JOBS) bash scripts/run-tests.sh $(ASAN_BUILD)

# Reports inside the uninstrumented FFmpeg and SDL are suppressed (each with its reason).
$(TSAN_BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMT_TSAN=ON -DMT_BUILD_BENCH=OFF -DMT_BUILD_DEMO=OFF

tsan-check: deps $(TSAN_BUILD)/CMakeCache.txt
	cmake --build $(TSAN_BUILD) -j $(JOBS)
	TSAN_OPTIONS="suppressions=$(CURDIR)/tests/tsan.supp halt_on_error=1 second_deadlock_stack=1" \
	  ctest --test-dir $(TSAN_BUILD) -j $(JOBS) --output-on-failure --no-tests=ignore -LE x11

$(FUZZ_BUILD)/CMakeCache.txt: | deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMT_FUZZ=ON \
	  -DMT_BUILD_BENCH=OFF -DMT_BUILD_DEMO=OFF

fuzz: deps $(FUZZ_BUILD)/CMakeCache.txt
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_targets
	bash scripts/run-fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

# Pellix runs in $(BUILD)/demo, so its "snap" and "record" folders land there.
FILE ?=
SAMPLE := $(BUILD)/demo/sample.mp4

demo:
	@if [ -z "$$DISPLAY" ]; then \
	  echo "make demo: no X display (DISPLAY is not set); run it under Xvfb instead: xvfb-run -a make demo"; \
	  exit 1; fi
	@$(MAKE) --no-print-directory deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target Pellix
	@media="$(FILE)"; \
	if [ -z "$$media" ]; then \
	  media="$(CURDIR)/$(SAMPLE)"; \
	  if [ ! -s "$$media" ]; then \
	    echo "make demo: generating the sample clip $(SAMPLE)"; \
	    ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=640x360:rate=25 \
	      -f lavfi -i sine=frequency=440:sample_rate=44100 -t 60 \
	      -c:v libx264 -pix_fmt yuv420p -c:a aac -movflags +faststart "$$media.tmp.mp4" && \
	    mv "$$media.tmp.mp4" "$$media" || exit 1; \
	  fi; \
	elif [ -e "$$media" ]; then media="$$(realpath "$$media")"; fi; \
	cd $(BUILD)/demo && exec ./Pellix "$$media"

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD)
