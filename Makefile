# The front door: `make` builds the externals into build/streamfit,
# `make check` builds and runs every test, `make demo` runs the demo patch.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PD ?= pd

.PHONY: all deps build check demo package clean bench bench-speed bench-pd

all: build

deps:
	@sh scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j$(JOBS)

check: build
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

demo: build
	timeout 60 $(PD) -nogui -noaudio -nomidi -batch -stderr -noprefs \
	    -path $(BUILD)/streamfit -open demo/demo.pd

# What a message costs each object: in-process next to a do-nothing object,
# then in the real Pd next to [list].
bench: bench-speed bench-pd

bench-speed: build
	cmake --build $(BUILD) -j$(JOBS) --target bench_speed
	$(BUILD)/bench/bench_speed --benchmark_min_time=0.2 --benchmark_color=false

bench-pd: build
	python3 bench/bench_pd.py --lib $(BUILD)/streamfit --pd $(PD)

# The deken package, BUILD/package/streamfit[vVERSION](...).dek, with the
# externals of this build, the Windows DLLs and the 64-bit-float build.
package: build
	sh scripts/build-variant.sh windows $(BUILD) $(JOBS)
	sh scripts/build-variant.sh float64 $(BUILD) $(JOBS) externals
	cmake --build $(BUILD) --target deken

clean:
	rm -rf $(BUILD)
