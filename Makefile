# Velmora — top-level commands.
#   make test   install missing packages, configure, build and run every test
#   make build  configure and build only
#   make run    build only the application and start it; files in FILES, quoted as in the shell:
#               make run FILES='"$HOME/My Music/a b.wav" ~/Music/Set'   (or: scripts/run FILE...)
#   make install    build and install under PREFIX (default /usr/local), into DESTDIR when set
#   make uninstall  remove what the last `make install` installed (its manifest in the build folder)
#   make package    build a Debian package (build/velmora_<version>_<arch>.deb)
#   make fuzz   build the libFuzzer targets with clang into build-fuzz/
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
PREFIX ?= /usr/local

.PHONY: all deps configure build test run install uninstall package fuzz clean

all: build

deps:
	@bash scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# The tests get a temporary folder of their own, and the run fails when they leave anything in it.
test: build
	@bash scripts/ctest-private-tmp $(BUILD) --output-on-failure -j $(JOBS) --timeout 600

# FILES goes through the shell, so its quotes group a name with spaces.
run: configure
	@BUILD='$(BUILD)' JOBS='$(JOBS)' CMAKE_FLAGS='$(CMAKE_FLAGS)' bash scripts/run $(FILES)

# DESTDIR, when set, is honoured by cmake --install (a staging folder for packagers).
install: build
	@cmake --install $(BUILD) --prefix '$(PREFIX)'

# Exactly the files the last install wrote (DESTDIR included), then the folders it made that are
# now empty.
uninstall:
	@test -f $(BUILD)/install_manifest.txt || { echo "nothing installed from $(BUILD)"; exit 1; }
	@bash scripts/uninstall $(BUILD)/install_manifest.txt

package: build
	@cd $(BUILD) && cpack -G DEB

fuzz: deps
	@CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DVELMORA_FUZZ=ON -DVELMORA_TESTS=OFF -DVELMORA_BENCH=OFF >/dev/null
	@cmake --build build-fuzz -j $(JOBS)

clean:
	@rm -rf $(BUILD) build-fuzz
