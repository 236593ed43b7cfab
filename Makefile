# The front door: `make` builds the externals and their help patches into
# build/streamfit, `make install` copies that folder into Pd's search path,
# `make demo` runs the demo patch; none of them builds a test, and a
# compiler warning does not stop them. `make test` is the quick tier for
# contributors: the unit tests and the real-Pd cases in Debian's Pd; it
# installs nothing. `make deps` installs every package the tests need (as
# root), and `make check`, the full tier that CI runs, does that first,
# then builds and runs every test. `make fuzz` and `make bench` run their
# own parts. Each target first installs the Debian packages it needs (as
# root) or says which are missing (scripts/install-deps.sh); make test
# only says.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PD ?= pd

.PHONY: all build test deps check demo install uninstall package clean bench bench-speed bench-pd bench-accuracy fuzz bench-memory bench-latency bench-pd-latency bench-externals bench-insns bench-halflife

all: build

CONFIGURE = cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
# A new tree is configured without the tests; a tree that make check has
# configured keeps them, and make still builds only the externals in it.
build:
	@sh scripts/install-deps.sh build
	$(CONFIGURE) $(if $(wildcard $(BUILD)/CMakeCache.txt),,-DSTREAMFIT_TESTS=OFF)
	cmake --build $(BUILD) -j$(JOBS) --target externals

# The tree with the tests (unit tests, test host, fuzzers, benchmark drivers),
# where a compiler warning is an error.
TEST_TREE = $(CONFIGURE) -DSTREAMFIT_TESTS=ON -DSTREAMFIT_WERROR=ON

# The quick tier: what it builds and runs, in under a minute once built,
# as any user; it never calls apt-get.
test:
	@sh scripts/install-deps.sh --check test
	$(TEST_TREE)
	cmake --build $(BUILD) -j$(JOBS) --target quick_tests
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS) -L quick

# Every package make check needs, and apt's source entries for Pd's source.
deps:
	@sh scripts/install-deps.sh check
	@sh scripts/pd-hosts.sh deps

check: deps
	$(TEST_TREE)
	cmake --build $(BUILD) -j$(JOBS)
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

# The demo patch: in Pd's GUI when there is a display and the GUI is
# installed (close Pd to end), otherwise headless, printing what the objects
# find and quitting by itself.
demo: build
	@sh scripts/install-deps.sh demo
	@if [ -n "$$DISPLAY" ] && command -v pd-gui >/dev/null 2>&1; then \
	    echo "opening demo/demo.pd in Pd: results on the Pd console; close Pd to end"; \
	    $(PD) -noaudio -nomidi -noprefs -path $(BUILD)/streamfit -open demo/demo.pd; \
	else \
	    timeout 60 $(PD) -nogui -noaudio -nomidi -batch -stderr -noprefs \
	        -path $(BUILD)/streamfit -open demo/demo.pd -send "pd quit"; \
	fi

# make install copies the library folder to PDLIBDIR/streamfit. PDLIBDIR is
# the folder that gets the streamfit folder: by default the user's own Pd
# externals folder (~/.local/lib/pd/extra on Linux, ~/Library/Pd on macOS),
# $(PREFIX)/lib/pd/extra when PREFIX is given; DESTDIR is put in front.
ifeq ($(shell uname -s),Darwin)
USER_PDLIBDIR = $(HOME)/Library/Pd
else
USER_PDLIBDIR = $(HOME)/.local/lib/pd/extra
endif
ifdef PREFIX
PDLIBDIR ?= $(PREFIX)/lib/pd/extra
endif
PDLIBDIR ?= $(USER_PDLIBDIR)

install: build
	sh scripts/install.sh $(BUILD)/streamfit $(DESTDIR)$(PDLIBDIR)/streamfit

uninstall:
	rm -rf $(DESTDIR)$(PDLIBDIR)/streamfit

# What a message costs each object: in-process next to a do-nothing object,
# then in the real Pd next to [list].
bench: bench-speed bench-pd bench-accuracy bench-latency bench-pd-latency bench-insns bench-halflife

bench-speed:
	@sh scripts/install-deps.sh bench
	$(TEST_TREE)
	cmake --build $(BUILD) -j$(JOBS) --target bench_speed
	$(BUILD)/bench/bench_speed --benchmark_min_time=0.1 \
	    --benchmark_repetitions=3 --benchmark_color=false

# The benchmarks' own externals (the probe, the timer and the floor), into
# BUILD/bench-externals: only the real-Pd benchmarks load them.
bench-externals: build
	cmake --build $(BUILD) -j$(JOBS) --target bench_externals

bench-pd: bench-externals
	@sh scripts/install-deps.sh bench
	python3 bench/bench_pd.py --lib $(BUILD)/streamfit \
	    --ext $(BUILD)/bench-externals --pd $(PD)

# Single messages, each timed on its own, in-process: the median, 99.9th
# percentile and worst per object, capacity and way x moves, and the
# one-off messages (get at both ends, clear, size 3, delete) on full objects.
bench-latency:
	@sh scripts/install-deps.sh bench
	$(TEST_TREE)
	cmake --build $(BUILD) -j$(JOBS) --target bench_latency
	$(BUILD)/bench_latency

# Stalls and memory in the real Pd: batches of 1000 points timed with
# [realtime]; delete, clear and size of full objects, each message and the
# scheduler ticks after it timed, with the resident size a second later;
# single points through the first wrap at 2^24 and the first after a clear;
# ringkeep's get against a ring of Pd's own [array] and [tabread];
# resident size per point held. PD_LATENCY picks some of them (and other
# options of bench/pd_latency.py), e.g. PD_LATENCY="ticks --objects quadwin".
PD_LATENCY ?=
bench-pd-latency: bench-externals
	@sh scripts/install-deps.sh bench
	python3 bench/pd_latency.py --lib $(BUILD)/streamfit \
	    --ext $(BUILD)/bench-externals --pd $(PD) $(PD_LATENCY)

# The fuzzers for longer than make check runs them: FUZZ_TIME seconds on
# JOBS cores (all five at once when JOBS >= 5, the cores shared out among
# them), each keeping its corpus in BUILD/fuzz/corpus-OBJ; prints per object
# the messages, messages per second per core, findings and coverage.
FUZZ_TIME ?= 300
fuzz:
	@sh scripts/install-deps.sh fuzz
	$(TEST_TREE)
	cmake --build $(BUILD) -j$(JOBS) --target fuzzers
	sh scripts/fuzz.sh $(BUILD) $(FUZZ_TIME) $(JOBS)

# Memory of long runs: 10^7 points through each fit object and 10^7 floats
# through ringkeep, peak resident size at the start and at the end.
bench-memory:
	@sh scripts/install-deps.sh bench
	$(TEST_TREE)
	cmake --build $(BUILD) -j$(JOBS) --target longrun_memory
	$(BUILD)/longrun_memory 10000000

# 10^8 points through quadacc and slopeacc with half-lives of 1, 100 and
# 10^4: time per point
# along the stream, and the last fit against the exact weighted one.
HALFLIFE_POINTS ?= 100000000
bench-halflife:
	@sh scripts/install-deps.sh bench
	$(TEST_TREE)
	cmake --build $(BUILD) -j$(JOBS) --target halflife_long
	$(BUILD)/halflife_long $(HALFLIFE_POINTS)

# How far each fit object's results are from the exact least-squares fit
# of the same 32-bit points, for x far from 0 and long streams.
# Instructions per point of each fit object on x86, arm64 and armhf, counted
# under qemu (qemu's times say nothing of ARM hardware, its counts do).
bench-insns:
	@sh scripts/install-deps.sh hosts
	sh scripts/cross-insns.sh $(BUILD)

bench-accuracy:
	@sh scripts/install-deps.sh bench
	$(TEST_TREE)
	cmake --build $(BUILD) -j$(JOBS) --target accuracy_driver
	python3 bench/accuracy.py --driver $(BUILD)/accuracy_driver

# The deken packages, BUILD/package/streamfit[vVERSION](...).dek, one per
# float size, with the externals of this build and of every other platform
# (scripts/build-variant.sh).
package: build
	@sh scripts/install-deps.sh package
	for v in windows windows64 arm64 armhf; do \
	    sh scripts/build-variant.sh $$v $(BUILD) $(JOBS) || exit 1; done
	sh scripts/build-variant.sh float64 $(BUILD) $(JOBS) externals
	cmake --build $(BUILD) --target deken

clean:
	rm -rf $(BUILD)
