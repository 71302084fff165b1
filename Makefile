# Wraps the CMake build. `make test` and `make demo` take a fresh machine to a result.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
export BUILD_DIR

PY = $(shell bash tools/env.sh | tail -n 1)

.PHONY: build test demo bench clean sanitize

build:
	@py="$(PY)"; test -n "$$py" || exit 1; \
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPython_EXECUTABLE=$$py >/dev/null && \
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	@py="$(PY)"; PYTHONPATH=$(BUILD_DIR)/python:$(BUILD_DIR)/pytest-shim $$py -m pytest -q tests

demo: build
	@py="$(PY)"; for f in examples/*.py; do echo "== $$f"; PYTHONPATH=$(BUILD_DIR)/python $$py $$f || exit 1; done

bench: build
	@py="$(PY)"; for f in bench/*.py; do echo "== $$f"; PYTHONPATH=$(BUILD_DIR)/python $$py $$f || exit 1; done

# The same build with AddressSanitizer and UndefinedBehaviorSanitizer in its own folder, then the
# whole suite under it. The interpreter is not instrumented: the sanitizer runtime is preloaded,
# with the C++ library (without it the sanitizer stops at the first C++ throw). Python keeps
# memory until exit by design, so leaks are not reported; its own allocator is bypassed so that
# every Python object is checked too.
SAN_DIR ?= build-sanitize
SAN_ENV = LD_PRELOAD="$$(g++ -print-file-name=libasan.so) $$(g++ -print-file-name=libstdc++.so)" \
	ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:suppressions=$(CURDIR)/tools/asan.supp \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 PYTHONMALLOC=malloc

sanitize:
	@py="$(PY)"; test -n "$$py" || exit 1; \
	cmake -S . -B $(SAN_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDOVRA_SANITIZE=address,undefined \
		-DPython_EXECUTABLE=$$py >/dev/null && \
	cmake --build $(SAN_DIR) -j $(JOBS) && \
	BUILD_DIR=$(SAN_DIR) bash tools/env.sh >/dev/null && \
	$(SAN_ENV) PYTHONPATH=$(SAN_DIR)/python:$(SAN_DIR)/pytest-shim $$py -m pytest -q tests

clean:
	rm -rf $(BUILD_DIR) $(SAN_DIR)
