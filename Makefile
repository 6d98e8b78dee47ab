# Entry points for people and CI. Every target installs missing Debian packages first.
PRESET ?= dev

.PHONY: all deps build test asan-test ci-test run bench clean

all: build

deps:
	@scripts/install-deps.sh

build: deps
	cmake --preset $(PRESET) >/dev/null
	cmake --build --preset $(PRESET)

# Builds what it needs and runs every test, ending with ctest's summary.
test: deps
	cmake --preset $(PRESET) >/dev/null
	cmake --build --preset $(PRESET)
	ctest --preset $(PRESET)

# The whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer.
asan-test:
	$(MAKE) test PRESET=asan

clean:
	rm -rf build
