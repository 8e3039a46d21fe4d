# The README's commands: `make demo` (the main job) and `make test` (every test). Both do all
# set-up on a fresh machine first.
VENV   := .venv
PY     := $(VENV)/bin/python
BUILD  := build
# The module is built once, by pip through scikit-build-core, in $(BUILD); the same build tree
# carries the C++ tests and the test-only argument extension.
PIP_BUILD_FLAGS := --no-build-isolation -C build-dir=$(BUILD) -C cmake.define.WOX_TESTS=ON \
                   -C cmake.define.WOX_WERROR=ON \
                   -C cmake.define.WOX_DOWNLOAD_DIR=$(CURDIR)/.cache/downloads \
                   -C cmake.define.CMAKE_EXPORT_COMPILE_COMMANDS=ON

.PHONY: setup build test test-sanitize lint format check-macos fuzz demo bench wheel sdist test-sdist \
        check-ada-fetch test-debian-13 test-debian-unstable test-wheel-arm64 clean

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

# The same tests on a build with AddressSanitizer and UndefinedBehaviorSanitizer, compiled with
# clang (SANITIZE_CXX=g++ SANITIZE_CC=gcc for GCC's). The interpreter is not built with them, so
# their shared runtime is preloaded into it. No quarantine for freed memory, so that the tests of
# flat memory measure the code, not the sanitizer.
SANITIZE_BUILD := build-sanitize
SANITIZE_CC    ?= clang
SANITIZE_CXX   ?= clang++
# clang names its runtime libclang_rt.asan-x86_64.so, or libclang_rt.asan.so where it keeps its
# runtimes in a folder per target (LLVM's own default layout; Debian 12 to unstable use the first).
SANITIZE_RUNTIME = $$(if $(SANITIZE_CXX) --version | grep -q clang; then \
    for name in libclang_rt.asan-x86_64.so libclang_rt.asan.so; do \
      path=$$($(SANITIZE_CXX) -print-file-name=$$name); [ ! -f "$$path" ] || { echo "$$path"; break; }; \
    done; else \
    echo "$$($(SANITIZE_CXX) -print-file-name=libasan.so) $$($(SANITIZE_CXX) -print-file-name=libubsan.so)"; fi)
test-sanitize: setup
	CC=$(SANITIZE_CC) CXX=$(SANITIZE_CXX) $(VENV)/bin/cmake -S . -B $(SANITIZE_BUILD) -G Ninja \
	    -DWOX_TESTS=ON -DWOX_WERROR=ON -DWOX_SANITIZE=address,undefined \
	    -DPython_EXECUTABLE=$(CURDIR)/$(PY) \
	    -DWOX_DOWNLOAD_DIR=$(CURDIR)/.cache/downloads
	$(VENV)/bin/cmake --build $(SANITIZE_BUILD)
	$(VENV)/bin/ctest --test-dir $(SANITIZE_BUILD) --output-on-failure -j2
	LD_PRELOAD="$(SANITIZE_RUNTIME)" PYTHONMALLOC=malloc \
	    ASAN_OPTIONS=detect_leaks=0:quarantine_size_mb=0:thread_local_quarantine_size_kb=0 \
	    PYTHONPATH=$(CURDIR)/$(SANITIZE_BUILD)/python \
	    WOX_TEST_EXTENSION_DIR=$(CURDIR)/$(SANITIZE_BUILD)/python $(PY) -m pytest -q

# Lint without building: clang-format in check mode over every C and C++ source of ours, the
# source rules no compiler flag enforces (scripts/check-sources.py), then clang-tidy with
# .clang-tidy over our .cpp files, two at a time, with the compile commands of a tree that is
# only configured ($(LINT_BUILD)). Third-party code (under the build trees) is never checked.
# `make format` applies clang-format.
LINT_BUILD      := build-lint
LINT_TIDY_FILES := '^$(CURDIR)/(common|json|settings|check|svg|sdk|network|fuzz)/.*\.cpp$$'
lint: setup
	git ls-files -z '*.c' '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror
	$(PY) scripts/check-sources.py
	$(VENV)/bin/cmake -S . -B $(LINT_BUILD) -G Ninja -DWOX_TESTS=ON \
	    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DPython_EXECUTABLE=$(CURDIR)/$(PY) \
	    -DWOX_DOWNLOAD_DIR=$(CURDIR)/.cache/downloads
	run-clang-tidy -j2 -quiet -p $(LINT_BUILD) $(LINT_TIDY_FILES)

format:
	git ls-files -z '*.c' '*.cpp' '*.h' | xargs -0 clang-format -i

# Every source of ours compiled for macOS on Apple silicon (arm64-apple-macos11.0) with the clang,
# libc++ and macOS headers of the ziglang package, with the build tree's compile commands and our
# warnings as errors; then the network library linked against the stubs of scripts/macos-stubs,
# and the module checked to leave only the interpreter's symbols undefined (scripts/check-macos.py
# says how). zig keeps its global cache (the target's libc++) in ~/.cache/wox-shared/zig, shared
# by every clone, and its local one in $(BUILD)/macos-check.
check-macos: build
	$(PY) -m pip install --disable-pip-version-check -q -r requirements-macos.txt
	$(PY) scripts/check-macos.py $(BUILD) -j2

# libFuzzer campaigns on a clang build with ASan and UBSan (build-fuzz/): every target of fuzz/
# in turn, FUZZ_SECONDS each, starting from its committed seeds and with its dictionary. New
# inputs go to build-fuzz/corpus/<target>, findings to build-fuzz/findings/; the committed seeds
# stay as they are.
FUZZ_BUILD   := build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS := $(patsubst fuzz/%.cpp,%,$(wildcard fuzz/*_fuzz.cpp))
fuzz: setup
	CC=clang CXX=clang++ $(VENV)/bin/cmake -S . -B $(FUZZ_BUILD) -G Ninja -DWOX_FUZZ=ON -DWOX_WERROR=ON \
	    -DPython_EXECUTABLE=$(CURDIR)/$(PY) \
	    -DWOX_DOWNLOAD_DIR=$(CURDIR)/.cache/downloads
	$(VENV)/bin/cmake --build $(FUZZ_BUILD) --target fuzz_targets
	mkdir -p $(FUZZ_BUILD)/findings
	set -e; for target in $(FUZZ_TARGETS); do \
	    mkdir -p $(FUZZ_BUILD)/corpus/$$target; \
	    dict=""; if [ -f fuzz/$$target.dict ]; then dict=-dict=fuzz/$$target.dict; fi; \
	    echo "== $$target ($(FUZZ_SECONDS) s)"; \
	    $(FUZZ_BUILD)/fuzz/$$target -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 $$dict \
	        -artifact_prefix=$(CURDIR)/$(FUZZ_BUILD)/findings/$$target- \
	        $(FUZZ_BUILD)/corpus/$$target fuzz/seeds/$$target; \
	done

demo: build
	$(PY) examples/journey.py

bench: build
	$(PY) bench/run_all.py

# A self-contained abi3 wheel in dist/ for glibc 2.28 and later: the module, the network library,
# OpenSSL's shared libraries, an HTTP(S)-only libcurl and zlib (from the newest of Debian's source
# packages that the package sources publish), all built by zig's compilers for WHEEL_TARGET
# (cmake/zig-toolchain.cmake). When the newest version of a part cannot be fetched, the build stops
# and names it; WOX_OPENSSL_ACCEPT_VERSION, WOX_ZLIB_ACCEPT_VERSION and WOX_CURL_ACCEPT_VERSION name
# an older one to accept instead. OpenSSL and libcurl, once built, are kept in WHEEL_CACHE, one
# folder per source version and build flags, for every later build on this machine. auditwheel
# copies OpenSSL into the wheel and checks WHEEL_PLAT against the symbol versions the binaries
# need. Then the versions built in are printed, and the Python tests run against the wheel,
# installed in a fresh venv (scripts/test-wheel.sh, which also checks that no binary names a
# folder of the build), when it is for this machine's architecture. For arm64:
#   make wheel WHEEL_TARGET=aarch64-linux-gnu.2.28 WHEEL_PLAT=manylinux_2_28_aarch64
WHEEL_TARGET ?= x86_64-linux-gnu.2.28
WHEEL_PLAT   ?= manylinux_2_28_x86_64
WHEEL_ARCH   := $(firstword $(subst -, ,$(WHEEL_TARGET)))
WHEEL_BUILD  := build-wheel$(if $(filter x86_64,$(WHEEL_ARCH)),,-$(WHEEL_ARCH))
WHEEL_CACHE  ?= $(HOME)/.cache/wox-shared
# Passed empty when unset, so that no acceptance is left over in the build folder.
WHEEL_ACCEPT := $(foreach part,OPENSSL ZLIB CURL,\
    -C 'cmake.define.WOX_$(part)_ACCEPT_VERSION=$(WOX_$(part)_ACCEPT_VERSION)')
wheel: setup
	$(PY) -m pip install --disable-pip-version-check -q -r requirements-wheel.txt
	rm -rf $(WHEEL_BUILD)/unrepaired dist/*-$(WHEEL_PLAT).whl
	CMAKE_BUILD_PARALLEL_LEVEL=2 _PYTHON_HOST_PLATFORM=linux-$(WHEEL_ARCH) \
	$(PY) -m pip wheel --disable-pip-version-check -q \
	    --no-build-isolation --no-deps -w $(WHEEL_BUILD)/unrepaired -C build-dir=$(WHEEL_BUILD) \
	    -C cmake.define.WOX_WERROR=ON \
	    -C cmake.define.CMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/zig-toolchain.cmake \
	    -C cmake.define.WOX_ZIG_TARGET=$(WHEEL_TARGET) \
	    -C cmake.define.WOX_BUNDLED_OPENSSL=ON -C cmake.define.WOX_BUNDLED_CURL=ON \
	    -C cmake.define.WOX_BUNDLED_ZLIB=ON $(WHEEL_ACCEPT) \
	    -C cmake.define.WOX_THIRD_PARTY_CACHE=$(WHEEL_CACHE)/third-party \
	    -C cmake.define.WOX_DOWNLOAD_DIR=$(WHEEL_CACHE)/downloads .
	PATH="$(CURDIR)/$(VENV)/bin:$$PATH" $(VENV)/bin/auditwheel repair --plat $(WHEEL_PLAT) \
	    -w dist $(WHEEL_BUILD)/unrepaired/*.whl
	$(VENV)/bin/auditwheel show dist/*-$(WHEEL_PLAT).whl
	ls -l dist/*-$(WHEEL_PLAT).whl
	@$(PY) -c 'import sys, zipfile; wheel = zipfile.ZipFile(sys.argv[1]); \
	    print("built in:", *(wheel.read(name).decode() for name in wheel.namelist() \
	                         if name.endswith(".dist-info/licenses/bundled-versions.txt")))' \
	    dist/*-$(WHEEL_PLAT).whl
	if [ "$(WHEEL_ARCH)" = "$$(uname -m)" ]; then \
	    scripts/test-wheel.sh dist/*-$(WHEEL_PLAT).whl $(WHEEL_BUILD) $(WHEEL_CACHE); \
	else \
	    echo "not tested here: run scripts/test-wheel.sh on $(WHEEL_ARCH) (make test-wheel-arm64)"; \
	fi

# The arm64 wheel in dist/ tested for real: installed into the CPython of a Debian 13 system for
# arm64 (ARM64_ROOT, made here with debootstrap the first time), run by qemu-user, where the Python
# tests run against it (scripts/test-wheel-chroot.sh). As root; needs the qemu-user-static
# package. Slow: every instruction is emulated.
ARM64_ROOT ?= $(HOME)/.cache/wox-shared/debian-13-arm64
ARM64_PACKAGES := python3,python3-venv,ca-certificates,git,openssl,curl,tinyproxy,gcc,libc6-dev
test-wheel-arm64:
	test -d $(ARM64_ROOT) || debootstrap --arch arm64 --foreign --variant=minbase \
	    --include=$(ARM64_PACKAGES) trixie $(ARM64_ROOT) \
	    "$$(sed -n 's/^URIs:[[:space:]]*//p' /etc/apt/sources.list.d/*.sources | head -n 1)"
	scripts/test-wheel-chroot.sh $(ARM64_ROOT) dist/*-manylinux_2_28_aarch64.whl

# A source distribution in dist/ that builds without network: beside the tracked files it carries
# the pinned ada archive (in third_party/, never committed), so a build from it fetches nothing.
sdist: setup
	$(PY) -m pip install --disable-pip-version-check -q -r requirements-wheel.txt
	rm -rf third_party dist/*.tar.gz
	$(VENV)/bin/cmake -DWOX_DOWNLOAD_DIR=$(CURDIR)/.cache/downloads -DWOX_PYTHON=$(CURDIR)/$(PY) \
	    -DWOX_ADA_COPY_TO=$(CURDIR)/third_party -P cmake/ada-archive.cmake
	$(PY) -m build --sdist --no-isolation --outdir dist .

# The sdist installed offline, as a user would: pip --no-index from one folder, in a network
# namespace without network (as root). CI runs it.
test-sdist: sdist
	scripts/test-sdist-offline.sh dist/wox_shared-*.tar.gz

# The pinned ada archive fetched as a user's `pip install .` fetches it: by the pip of a fresh
# venv, with pip's cache off, into an empty folder. Nothing is built for it: the machine needs
# no libffi-dev or anything else beyond the set-up.
check-ada-fetch: setup
	rm -rf $(BUILD)/ada-fetch
	"$$(scripts/find-python)" -m venv $(BUILD)/ada-fetch/venv
	PIP_NO_CACHE_DIR=1 $(VENV)/bin/cmake -DWOX_DOWNLOAD_DIR=$(CURDIR)/$(BUILD)/ada-fetch/downloads \
	    -DWOX_PYTHON=$(CURDIR)/$(BUILD)/ada-fetch/venv/bin/python \
	    -DWOX_ADA_COPY_TO=$(CURDIR)/$(BUILD)/ada-fetch/copy -P cmake/ada-archive.cmake
	ls -l $(BUILD)/ada-fetch/copy

# `make test` and the ada fetch (each whatever the other's outcome) in a chroot of Debian 13
# (trixie; CI runs it) or of Debian unstable (sid: it moves daily, so it stays out of CI), on a
# copy of this checkout, with the release's compilers, libraries and CPython
# (scripts/debian-chroot.sh; as root). The chroot is made on the first run and kept in
# /var/cache/wox-shared/chroots.
CHROOT_COMMAND := make -k test check-ada-fetch
test-debian-13:
	scripts/debian-chroot.sh trixie $(CHROOT_COMMAND)

test-debian-unstable:
	scripts/debian-chroot.sh sid $(CHROOT_COMMAND)

clean:
	rm -rf $(BUILD) build-* $(VENV) dist third_party
