# The two commands: `make play` builds and starts the game, `make test` builds and tests.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: play test deps configure

play: configure
	cmake --build $(BUILD) -j $(JOBS) --target vaskaro
	cd $(BUILD)/game && ./vaskaro

test: configure
	cmake --build $(BUILD) -j $(JOBS)
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

deps:
	./scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
