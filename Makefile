# Top-level entry points. `make test` and `make demo` do all the set-up on a
# fresh Debian machine (scripts/bootstrap installs what is missing: for
# `make demo` and `make install-lv2` only what the native build and the demo
# use, `scripts/bootstrap demo`).
PRESETS := native linux32 win32 asan tsan
JOBS ?= $(shell nproc)
export WINEDEBUG := -all
BUILDS := $(addprefix build-,$(PRESETS))
TESTS := $(addprefix test-,$(PRESETS))

.PHONY: all bootstrap build test demo dist bench clean wine-ready fuzz format-check install-lv2 $(BUILDS) $(TESTS)

all: build

# BOOTSTRAP_SET: empty for everything, "demo" for the native build's subset.
bootstrap:
	@bash scripts/bootstrap $(BOOTSTRAP_SET)

build/%/CMakeCache.txt: | bootstrap
	cmake --preset $* >/dev/null

$(BUILDS): build-%: bootstrap build/%/CMakeCache.txt
	cmake --build build/$* -j $(JOBS)

build: $(BUILDS)

# wine creates its configuration on first use; do it once, not in parallel tests.
wine-ready: bootstrap
	@wine cmd /c exit >/dev/null 2>&1 || true

$(TESTS): test-%: build-% wine-ready
	ctest --test-dir build/$* -j $(JOBS) --output-on-failure

# The fuzz targets (the sample-file reader, the scenario reader), for a bounded time (scripts/fuzz).
fuzz: bootstrap
	@scripts/fuzz

# Every C++ source laid out as .clang-format says.
format-check: bootstrap
	@git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run -Werror && echo "format: every source as .clang-format says"

test: format-check build $(TESTS) fuzz

# The LV2 bundles into ~/.lv2 (or $(LV2_DIR)), where LV2 hosts look.
LV2_DIR ?= $(HOME)/.lv2
install-lv2: BOOTSTRAP_SET = demo
install-lv2: build-native
	mkdir -p "$(LV2_DIR)"
	for b in build/native/lv2/*.lv2; do rm -rf "$(LV2_DIR)/$$(basename $$b)"; cp -r $$b "$(LV2_DIR)/"; done
	@echo "installed Loopcatch.lv2 and Sifter.lv2 in $(LV2_DIR)"

demo: BOOTSTRAP_SET = demo
demo: build-native
	@bash scripts/demo

# The archives for Windows and Linux, with the user's guide, in dist/ (scripts/dist).
dist: build-native build-win32
	@bash scripts/dist

# The side-by-side speed benchmark against Csound and pyo, then how many
# instances one core runs (scripts/bench; REPS=3 repetitions by default).
bench: build-native
	@bash scripts/bootstrap bench
	@scripts/bench

clean:
	rm -rf build
