# The front door. Each target installs what is missing first (scripts/deps.sh).
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps build node-deps run test bench install package clean

all: build

deps:
	bash scripts/deps.sh

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# Installs the locked playwright-core again when the one in node_modules is another version.
node-deps: deps
	cd tests/e2e && { node -e 'const want = require("./package.json").dependencies["playwright-core"]; \
	  process.exit(require("./node_modules/playwright-core/package.json").version === want ? 0 : 1)' 2>/dev/null || \
	  npm ci --no-audit --no-fund; }

run: build
	$(BUILD)/bin/quillmoor

test: build node-deps
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench: build
	cmake --build $(BUILD) --target bench

# PREFIX defaults to /usr/local; DESTDIR stages the whole tree under another root.
install: build
	DESTDIR=$(DESTDIR) cmake --install $(BUILD) $(if $(PREFIX),--prefix $(PREFIX))

# A Debian package for /usr in $(BUILD)/, made from this build's files.
package: build
	cmake --build $(BUILD) --target package

clean:
	rm -rf $(BUILD)
