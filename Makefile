# Set-up, build and tests. `make test` and `make demo` do everything on a
# fresh machine: the virtual environment, the pinned dependencies, the build.
PYVERSION ?= 3.10
VENV ?= .venv
PY := $(VENV)/bin/python
PYTEST_ARGS ?=

.PHONY: test demo env build clean bench-package

$(PY):
	"$$(tools/find-python $(PYVERSION))" -m venv $(VENV)

$(VENV)/.installed: requirements.txt requirements-dev.txt | $(PY)
	$(PY) -m pip install --quiet -r requirements.txt -r requirements-dev.txt
	touch $@

env: $(VENV)/.installed

build: env
	$(PY) -m pip install --quiet --no-build-isolation --no-deps --force-reinstall .

test: build
	$(PY) -m pytest $(PYTEST_ARGS)

demo: build
	@echo "The demo job arrives with its own change; nothing to run yet." >&2

# Packaging speed and memory against the host's tarfile (generates ~250 MB
# of sample folders in a temporary directory and removes them).
bench-package: build
	PYTHONPATH=job_context $(PY) bench/package_archive.py

clean:
	rm -rf build .venv .venv-*
