# Set-up, build and tests. `make test` and `make demo` do everything on a
# fresh machine: the virtual environment, the pinned dependencies, the build.
PYVERSION ?= 3.10
VENV ?= .venv
PY := $(VENV)/bin/python
PYTEST_ARGS ?=
# Processes that share a suite run (tools/split-suite): one per core.
JOBS ?= $(shell nproc)
# Extra environment for the build (the sanitizer build sets its own).
BUILD_ENV ?=

.PHONY: test unit-test unit-test-asan stubtest test-python test-pythons test-pythons-split print-other-pythons test-free-threaded pythons test-floor demo wheels wheel wheel-check tools-env env build clean asan static-checks bench-package bench-upload bench-plugin

$(PY):
	"$$(tools/find-python $(PYVERSION))" -m venv $(VENV)

$(VENV)/.installed: requirements.txt requirements-dev.txt | $(PY)
	$(PY) -m pip install --quiet -r requirements.txt -r requirements-dev.txt
	touch $@

env: $(VENV)/.installed

build: env
	$(BUILD_ENV) $(PY) -m pip install --quiet --no-build-isolation --no-deps --force-reinstall .

# The type stubs checked against the built modules, which import the
# job context: the stand-in is put on the path.
STUBTEST = PYTHONPATH=job_context $(PY) -m mypy.stubtest morvath.service.caddor morvath.service.relquin

# The C++ unit tests (tests/cxx, doctest), built in build/unit-python and
# run by ctest (tools/unit-tests): the archive library's, and the call
# helper's, which embeds the environment's interpreter; the -asan one under
# AddressSanitizer and UBSan in build/unit-asan-python. The environment also
# lends its pinned cmake.
UNIT_TOOLS = CMAKE=$(VENV)/bin/cmake CTEST=$(VENV)/bin/ctest

unit-test: env
	$(UNIT_TOOLS) tools/unit-tests --python $(PY)

unit-test-asan: env
	$(UNIT_TOOLS) tools/unit-tests --sanitize --python $(PY)

# The unit tests first, then the suite with a /tmp of its own
# (tools/private-tmp).
test: unit-test build
	tools/private-tmp $(PY) -m pytest $(PYTEST_ARGS)
	$(STUBTEST)

stubtest: build
	$(STUBTEST)

# The interpreters that pyenv and the system lack, 3.14 and 3.15, in a
# Debian root outside the checkout (tools/get-pythons; once per machine).
pythons:
	tools/get-pythons

# The stub check and the whole suite, spread over JOBS processes
# (tools/split-suite), on the interpreter PYVERSION in its own environment
# VENV and build folder; PART=K/N runs only the K-th of N balanced parts of
# the suite.
PART ?= 1/1
test-python: stubtest
	tools/split-suite --jobs $(JOBS) --part $(PART) $(PY) $(PYTEST_ARGS)

# The same on the other supported interpreters, one after the other; 3.14
# and 3.15 run inside the Debian root where the machine has no other
# (tools/with-python).
OTHER_PYTHONS = 3.11 3.12 3.13 3.14 3.15
test-pythons: pythons
	for version in $(OTHER_PYTHONS); do \
	  tools/with-python $$version $(MAKE) test-python PYVERSION=$$version VENV=.venv-$$version || exit 1; \
	done

print-other-pythons:
	@echo $(OTHER_PYTHONS)

# CI's shorter form: the stub check on each of them, and the suite split
# into one balanced part per interpreter, so that every test runs once on
# one of them (the whole suite runs on 3.10, plain and sanitized).
test-pythons-split: pythons
	parts=$(words $(OTHER_PYTHONS)); part=0; \
	for version in $(OTHER_PYTHONS); do \
	  part=$$((part + 1)); \
	  tools/with-python $$version $(MAKE) test-python PYVERSION=$$version VENV=.venv-$$version PART=$$part/$$parts || exit 1; \
	done

# The same on a free-threaded 3.14 (found as `tools/find-python 3.14t`).
test-free-threaded:
	$(MAKE) test-python PYVERSION=3.14t VENV=.venv-3.14t

# The whole suite against the lowest declared versions of the run-time
# dependencies (constraints-floor.txt), in an environment and build folder
# of its own, spread over JOBS processes; the versions in use are printed
# first.
FLOOR_VENV = .venv-floor
FLOOR_PY = $(FLOOR_VENV)/bin/python
DEPENDENCIES = pytest allure-pytest requests xmltodict urllib3

$(FLOOR_VENV)/.installed: constraints-floor.txt requirements-dev.txt
	rm -rf $(FLOOR_VENV)
	"$$(tools/find-python 3.10)" -m venv $(FLOOR_VENV)
	$(FLOOR_PY) -m pip install --quiet -c constraints-floor.txt -r requirements-dev.txt $(DEPENDENCIES)
	touch $@

test-floor: $(FLOOR_VENV)/.installed
	SKBUILD_BUILD_DIR=build/floor-cp310 $(FLOOR_PY) -m pip install --quiet --no-build-isolation --no-deps --force-reinstall .
	$(FLOOR_PY) -m pip list 2>/dev/null | grep -i -E '^($(shell echo $(DEPENDENCIES) | tr ' ' '|')) '
	tools/split-suite --jobs $(JOBS) $(FLOOR_PY) $(PYTEST_ARGS)

# The demo job (demo/run_job.py) with the job-context stand-in and the
# release server test peer on the path; ARGS=--keep keeps its work folder.
demo: build
	PYTHONPATH=job_context:tests/helpers $(PY) demo/run_job.py $(ARGS)

# The portable (manylinux2014) wheels, one per supported interpreter, built
# with zig's C++ cross compiler for glibc 2.17 and checked by auditwheel
# (tools/build-wheel); the tools come pinned into an environment of their
# own. 3.14's and 3.15's are built inside the Debian root
# (tools/with-python), against its headers, where the host's 3.10 is out of
# reach: the tools then go into an environment of the root's 3.14.
WHEEL_PYTHONS = 3.10 3.11 3.12 3.13 3.14 3.15
ifdef MORVATH_IN_ROOT
TOOLS_VENV = .venv-tools-root
TOOLS_PYVERSION = 3.14
else
TOOLS_VENV = .venv-tools
TOOLS_PYVERSION = 3.10
endif

$(TOOLS_VENV)/.installed: requirements-wheels.txt
	rm -rf $(TOOLS_VENV)
	"$$(tools/find-python $(TOOLS_PYVERSION))" -m venv $(TOOLS_VENV)
	$(TOOLS_VENV)/bin/python -m pip install --quiet -r requirements-wheels.txt
	touch $@

tools-env: $(TOOLS_VENV)/.installed

# One wheel, for PYVERSION.
wheel: tools-env
	TOOLS_PYTHON=$(TOOLS_VENV)/bin/python tools/build-wheel $(PYVERSION)

wheels: pythons
	rm -f dist/morvath_service-*.whl
	for version in $(WHEEL_PYTHONS); do \
	  tools/with-python $$version $(MAKE) wheel PYVERSION=$$version || exit 1; \
	done

# Each wheel installed into a fresh virtual environment of its interpreter
# with the pinned dependencies, and the demo job run with it
# (tools/check-wheel).
wheel-check: wheels
	for version in $(WHEEL_PYTHONS); do \
	  tools/with-python $$version tools/check-wheel $$version || exit 1; \
	done

# Packaging speed and memory against the host's tarfile (generates ~250 MB
# of sample folders in a temporary directory and removes them).
bench-package: build
	PYTHONPATH=job_context $(PY) bench/package_archive.py

# The whole suite against a build with AddressSanitizer and
# UndefinedBehaviorSanitizer, in an environment of its own; run in JOBS
# processes at once, each with its own /tmp and a share of the test files
# (tools/split-suite), the sanitizer logs of all of them read at the end.
asan:
	$(MAKE) build VENV=.venv-asan \
	  BUILD_ENV="MORVATH_SANITIZE=ON SKBUILD_BUILD_DIR=build/asan-cp310 SKBUILD_CMAKE_BUILD_TYPE=RelWithDebInfo"
	tools/run-sanitized tools/split-suite --jobs $(JOBS) .venv-asan/bin/python $(PYTEST_ARGS)

static-checks: build
	tools/static-checks

# Benchmarks (bench/); each prints its figures and its target.
bench-upload: build
	$(PY) bench/upload_matching.py

bench-plugin: build
	$(PY) bench/plugin_overhead.py

bench-install: build
	PYTHONPATH=job_context $(PY) bench/install_release.py

clean:
	rm -rf build dist .venv .venv-*
