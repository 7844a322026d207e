# qvsh: `make run` builds and starts the shell, `make test` builds and runs every test.
JOBS ?= $(shell nproc)
BUILD ?= build/release
TBUILD ?= build/asan

.PHONY: all setup build run test clean

all: build

setup:
	@sh scripts/setup.sh

build: setup
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_TESTS=OFF
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/bin/qvsh

# The tests run on a build with AddressSanitizer and UndefinedBehaviorSanitizer.
test: setup
	cmake -S . -B $(TBUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=ON -DQV_TESTS=ON
	cmake --build $(TBUILD) -j $(JOBS)
	cd $(TBUILD) && ctest --output-on-failure -j $(JOBS) --timeout 300

clean:
	rm -rf build
