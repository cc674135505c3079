# The two commands of the README: `make run` and `make test`. Everything else is a step of them.
JOBS ?= $(shell nproc)
export NODE_PATH ?= /usr/share/nodejs

.PHONY: setup build test test-tsan run bench clean

setup:
	@scripts/setup

build: setup
	cmake --preset dev
	cmake --build --preset dev -j $(JOBS)

# Every test in its quick mode under ASan/UBSan, then the concurrency-labelled tests under TSan.
# OV_LONG_TESTS=1 switches the long modes on (many seeds, crash loops, sweeps).
test: build
	ctest --preset dev -j $(JOBS) --no-tests=error
	$(MAKE) --no-print-directory test-tsan

test-tsan:
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan -j $(JOBS)
	ctest --preset tsan -j $(JOBS)

run: setup
	cmake --preset release
	cmake --build --preset release -j $(JOBS) --target orvane
	./build/release/app/orvane $(ARGS)

# The native benchmarks, then the page's typing benchmark in headless chromium and in WebKitGTK (bench/web).
OV_CHROMIUM ?= /usr/bin/chromium
bench: setup
	cmake --preset release
	cmake --build --preset release -j $(JOBS) --target benches bench_web_data
	@set -e; for b in build/release/bench/*/bench_*; do \
	  [ -x "$$b" ] || continue; echo "== $$b"; "$$b"; done
	@if [ ! -x "$(OV_CHROMIUM)" ]; then echo "== bench/web skipped: chromium is missing ($(OV_CHROMIUM))"; \
	elif [ ! -f build/release/platform/crdt/crdt-wasm/dist/index.js ]; then echo "== bench/web skipped: the CRDT library's WebAssembly build is missing (emscripten)"; \
	else echo "== bench/web/typing.mjs"; OV_CHROMIUM="$(OV_CHROMIUM)" node bench/web/typing.mjs \
	  --contract build/release/bench/web/contract-300.json --crdt build/release/platform/crdt/crdt-wasm/dist/index.js; \
	  echo "== bench/web/rename.mjs"; OV_CHROMIUM="$(OV_CHROMIUM)" node bench/web/rename.mjs \
	  --contract build/release/bench/web/contract-300.json --crdt build/release/platform/crdt/crdt-wasm/dist/index.js; \
	  echo "== bench/web/beside.mjs"; OV_CHROMIUM="$(OV_CHROMIUM)" node bench/web/beside.mjs \
	  --contract build/release/bench/web/contract-300.json --crdt build/release/platform/crdt/crdt-wasm/dist/index.js; fi
	@if [ ! -x build/release/bench/web/webkit_typing ]; then echo "== bench/web WebKitGTK typing skipped: webkit_typing was not built (WebKitGTK, XTest or the WebAssembly build missing)"; \
	else echo "== bench/web/webkit_typing (WebKitGTK)"; build/release/bench/web/webkit_typing --page build/release/bench/web/webkit-page \
	  --contract build/release/bench/web/contract-300.json || [ $$? -eq 77 ]; \
	  echo "== bench/web/webkit_typing --check theme (WebKitGTK)"; build/release/bench/web/webkit_typing --page build/release/bench/web/webkit-page \
	  --contract build/release/bench/web/contract-300.json --check theme || [ $$? -eq 77 ]; fi

clean:
	rm -rf build
