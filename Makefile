# Entry points for people and CI. Every target installs missing Debian packages first.
PRESET ?= dev

.PHONY: all deps build test asan-test tsan-test ci-test cluster-test package-test run bench deb clean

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

# The tests that start the real room (end-to-end, crash, two rooms) under ThreadSanitizer; the
# tsan build makes only what they need. Every process writes what it finds to
# build/tsan/races/race.PID; any such file fails the run.
tsan-test: deps
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan
	rm -rf build/tsan/races && mkdir -p build/tsan/races
	ctest --preset tsan
	@if [ -n "$$(ls -A build/tsan/races)" ]; then \
	  cat build/tsan/races/*; echo "ThreadSanitizer found the races above"; exit 1; fi

# Rooms on three machines over a replica-3 GlusterFS volume behind HAProxy, in network
# namespaces (as root): exact money through a room machine's and a brick's loss and a room
# machine's link cut and restored. Installs the cluster's own Debian packages first; the test
# stops itself after 300 seconds, and is killed after 360.
cluster-test: deps
	@SLOTHOST_DEPS=systest/cluster/deps.txt scripts/install-deps.sh
	cmake --preset $(PRESET) >/dev/null
	cmake --build --preset $(PRESET) --target slotroom slothost slotsdat cluster_players
	timeout -k 10 360 systest/cluster/cluster_test.sh build/$(PRESET)

# Builds the release preset, runs every benchmark and the room load, and rewrites the
# figures and plots of docs/PERFORMANCE.md.
bench: deps
	cmake --preset release >/dev/null
	cmake --build --preset release
	bench/run.sh build/release

# Builds the room host and its module and starts the room on ./slotroom-data (created with
# working defaults on the first run). Extra flags: make run ARGS="--listen 0.0.0.0:7717".
run: deps
	cmake --preset $(PRESET) >/dev/null
	cmake --build --preset $(PRESET) --target slotroom
	build/$(PRESET)/room/slotroom --data slotroom-data $(ARGS)

# The Debian package of the release build, with the systemd units (docs/DEPLOY.md):
# build/release/slotroom_VERSION_ARCH.deb. The test deb_package checks it in every suite.
deb: deps
	cmake --preset release >/dev/null
	cmake --build --preset release
	cd build/release && cpack -G DEB

# The package installed on a booted systemd (as root): a minimal Debian made once by
# debootstrap and kept in build/$(PRESET)/package-test, booted by systemd-nspawn; install,
# reload, upgrade, removal and purge (docs/DEPLOY.md). Installs its own Debian packages first.
package-test: deps
	@SLOTHOST_DEPS=packaging/package-test-deps.txt scripts/install-deps.sh
	cmake --preset $(PRESET) >/dev/null
	cmake --build --preset $(PRESET)
	timeout 900 packaging/package_test.sh build/$(PRESET)

clean:
	rm -rf build
