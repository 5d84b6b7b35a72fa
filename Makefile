# The front door. Each target installs what is missing first (scripts/deps.sh).
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps build node-deps run test bench bench-notes bench-notes-open bench-effects install package clean

all: build

deps:
	bash scripts/deps.sh

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# Installs the locked npm packages of each test folder again when one in node_modules is another
# version. The check stays on one line: a line end inside its quotes would reach node.
NODE_DIRS = tests/e2e tests/imports
LOCKED = const d = require("./package.json").dependencies; process.exit(Object.entries(d).every(([n, v]) => require("./node_modules/" + n + "/package.json").version === v) ? 0 : 1)
node-deps: deps
	for dir in $(NODE_DIRS); do \
	  (cd $$dir && { node -e '$(LOCKED)' 2>/dev/null || npm ci --no-audit --no-fund; }) || exit 1; \
	done

run: build
	$(BUILD)/bin/quillmoor

test: build node-deps
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench: build
	cmake --build $(BUILD) --target bench

# Only the notes store: notesList and noteGet at 1,000 notes, chartFromClip on 1,000 rows.
bench-notes: build
	cmake --build $(BUILD) --target bench_notes

# Only the Notes window's opening and memory, with 1,000 notes.
bench-notes-open: build
	cmake --build $(BUILD) --target bench_notes_open

# The background effects alone (bench/effects.py): some 30 minutes.
bench-effects: build node-deps
	cmake --build $(BUILD) --target bench_effects

# PREFIX defaults to /usr/local; DESTDIR stages the whole tree under another root.
install: build
	DESTDIR=$(DESTDIR) cmake --install $(BUILD) $(if $(PREFIX),--prefix $(PREFIX))

# A Debian package for /usr in $(BUILD)/, made from this build's files.
package: build
	cmake --build $(BUILD) --target package

clean:
	rm -rf $(BUILD)
