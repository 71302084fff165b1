# Wraps the CMake build. `make test` and `make demo` take a fresh machine to a result.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
export BUILD_DIR

PY = $(shell bash tools/env.sh | tail -n 1)

.PHONY: build test demo bench clean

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

clean:
	rm -rf $(BUILD_DIR)
