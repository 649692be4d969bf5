# The two commands: `make play` builds and starts the game, `make test` builds and tests;
# `make deb` builds the Debian package in $(BUILD)/deb, `make web` the page. Each first installs
# the Debian packages it needs, and only those (scripts/install-deps SET).
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

WEB_BUILD ?= build-web
WEB_PORT ?= 8000
# Emscripten's JavaScript optimiser finds Debian's Node.js modules (acorn) only through this.
export NODE_PATH := /usr/share/nodejs

.PHONY: play test deb board deps deps-play deps-test deps-deb deps-web deps-board configure web web-build

play: deps-play
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS) --target vaskaro vaskaro-replay
	cd $(BUILD)/game && ./vaskaro

test: deps-test
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)
	ctest --test-dir $(BUILD) --output-on-failure --no-tests=error -j $(JOBS)

deb: deps-deb
	JOBS=$(JOBS) ./scripts/make-deb $(abspath $(BUILD))/deb

# Everything every target needs.
deps: deps-test

deps-play deps-test deps-deb deps-web deps-board: deps-%:
	./scripts/install-deps $*

configure:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

# The browser build: the page and its program in $(WEB_BUILD)/web, served on 127.0.0.1.
web: web-build
	@echo "Vaskaro in the browser: http://127.0.0.1:$(WEB_PORT)/"
	cd $(WEB_BUILD)/web && python3 -m http.server --bind 127.0.0.1 $(WEB_PORT)

web-build: deps-web
	emcmake cmake -S . -B $(WEB_BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build $(WEB_BUILD) -j $(JOBS) --target vaskaro vaskaro_headless web_page

# The world TOP 100: vaskaro-board with the game page and the board on one origin,
# http://$(BOARD_LISTEN)/, its database in $(BUILD)/board/.
BOARD_LISTEN ?= 127.0.0.1:8080
board: deps-board
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS) --target vaskaro-board vaskaro-replay
	emcmake cmake -S . -B $(WEB_BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build $(WEB_BUILD) -j $(JOBS) --target vaskaro web_page
	@echo "The world TOP 100: http://$(BOARD_LISTEN)/ (the game at http://$(BOARD_LISTEN)/play/)"
	$(BUILD)/board/vaskaro-board --db sqlite:$(BUILD)/board/board.db --listen $(BOARD_LISTEN) --web $(WEB_BUILD)/web
