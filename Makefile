# The README's commands: `make demo` (the main job) and `make test` (every test). Both do all
# set-up on a fresh machine first.
VENV   := .venv
PY     := $(VENV)/bin/python
BUILD  := build
# The module is built once, by pip through scikit-build-core, in $(BUILD); the same build tree
# carries the C++ tests and the test-only argument extension.
PIP_BUILD_FLAGS := --no-build-isolation -C build-dir=$(BUILD) -C cmake.define.WOX_TESTS=ON \
                   -C cmake.define.WOX_DOWNLOAD_DIR=$(CURDIR)/.cache/downloads

.PHONY: setup build test demo bench clean

setup: $(VENV)/.setup-done

$(VENV)/.setup-done: requirements-dev.txt scripts/system-packages.txt
	scripts/setup-system.sh
	test -x $(PY) || "$$(scripts/find-python)" -m venv $(VENV)
	$(PY) -m pip install --disable-pip-version-check -q -r requirements-dev.txt
	touch $@

build: setup
	$(PY) -m pip install --disable-pip-version-check -q $(PIP_BUILD_FLAGS) .

test: build
	$(VENV)/bin/ctest --test-dir $(BUILD) --output-on-failure -j2
	WOX_TEST_EXTENSION_DIR=$(CURDIR)/$(BUILD)/python $(PY) -m pytest -q

demo: build
	$(PY) examples/journey.py

bench: build
	$(PY) bench/run_all.py

clean:
	rm -rf $(BUILD) build-* $(VENV)
