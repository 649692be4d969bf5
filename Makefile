# The two commands: `make play` builds and starts the game, `make test` builds and tests;
# `make deb` builds the Debian package in $(BUILD)/deb.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

WEB_BUILD ?= build-web
WEB_PORT ?= 8000
# Emscripten's JavaScript optimiser finds Debian's Node.js modules (acorn) only through this.
export NODE_PATH := /usr/share/nodejs

.PHONY: play test deb deps configure web web-build

play: configure
	cmake --build $(BUILD) -j $(JOBS) --target vaskaro
	cd $(BUILD)/game && ./vaskaro

test: configure
	cmake --build $(BUILD) -j $(JOBS)
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

deb: deps
	JOBS=$(JOBS) ./scripts/make-deb $(abspath $(BUILD))/deb

deps:
	./scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

# The browser build: the page and its program in $(WEB_BUILD)/web, served on 127.0.0.1.
web: web-build
	@echo "Vaskaro in the browser: http://127.0.0.1:$(WEB_PORT)/"
	cd $(WEB_BUILD)/web && python3 -m http.server --bind 127.0.0.1 $(WEB_PORT)

web-build: deps
	emcmake cmake -S . -B $(WEB_BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build $(WEB_BUILD) -j $(JOBS) --target vaskaro vaskaro_headless web_page
