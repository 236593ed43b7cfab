# The front door: `make` builds the externals into build/streamfit,
# `make check` builds and runs every test, `make demo` runs the demo patch.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PD ?= pd

.PHONY: all deps build check demo clean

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

clean:
	rm -rf $(BUILD)
