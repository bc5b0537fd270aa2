# larvix: one self-contained executable with a JavaScript runtime and a
# read-only snapshot of an npm tool tree.
#
#   make        build everything (runtime from cache or source, app tree,
#               image maker) and compile a sample LESS file with the result
#   make test   build, then run every test through CTest
#   make bench  time build/larvix against the stock runtime (bench/)
#   make install [PREFIX=/usr/local] [DESTDIR=]
#               build, then install larvix, larvix-image, the runtimes and
#               the start-up script (PREFIX/bin, PREFIX/lib/larvix)
#   make install-built   the same without building first
#   make uninstall       remove exactly what the last install put in place

BUILD       := $(CURDIR)/build
CMAKE_BUILD := $(BUILD)/cmake
COMPRESS    ?= none
JOBS        ?= $(shell nproc)
PREFIX      ?= /usr/local
DESTDIR     ?=

APT_PACKAGES := build-essential cmake libgtest-dev libgmock-dev libbrotli-dev \
                zlib1g-dev nlohmann-json3-dev libssl-dev hyperfine time strace \
                clang libclang-rt-14-dev linux-perf
# npm (with a stock node for the reference runs) comes from Debian unless the
# machine already has both, from whatever source.
NPM_PACKAGES := nodejs npm

.PHONY: all deps runtime app tools image sample test bench clean install install-built uninstall

# Builds, compiles the sample, then reports the executable's size and how
# long the whole build took.
all:
	@start=$$(date +%s.%N); \
	$(MAKE) --no-print-directory image sample && \
	awk -v start="$$start" -v end="$$(date +%s.%N)" -v bytes="$$(stat -c %s $(BUILD)/larvix)" \
	  'BEGIN { printf "larvix: build/larvix is %d bytes (%.1f MiB); the build took %.1f s\n", bytes, bytes / 1048576, end - start }'

deps:
	@missing=""; for p in $(APT_PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'ok installed' || missing="$$missing $$p"; \
	done; \
	if ! command -v npm >/dev/null || ! command -v node >/dev/null; then missing="$$missing $(NPM_PACKAGES)"; fi; \
	if [ -n "$$missing" ]; then \
	  echo "deps: installing$$missing"; \
	  apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q $$missing; \
	fi

runtime: deps
	bash runtime/build.sh $(BUILD)

app: deps
	bash app/install.sh

# The tools' outputs are compared with the official node of the runtime's
# release.
REFERENCE_NODE = $(shell bash tests/reference/official-node.sh 24.21.0)

tools: deps
	cmake -S . -B $(CMAKE_BUILD) -DLARVIX_BUILD_DIR=$(BUILD) -DLARVIX_REFERENCE_NODE=$(REFERENCE_NODE) >/dev/null
	cmake --build $(CMAKE_BUILD) -j $(JOBS)

# uglify-js compiles its own sources (954 KB) from text with the Function
# constructor at every start; this run gives that function a code cache.
FUNCTION_CACHES := uglifyjs --version

# The tools whose starts are taken up from a preloaded start-up state, one
# state each: the three whose starts gain most, within the executable's size
# goal (bench/results.md).  The states are stored uncompressed: a brotli
# image keeps two, to stay small.
PRELOAD := $(if $(filter brotli,$(COMPRESS)),lessc uglifyjs,lessc uglifyjs lesslint)

image: runtime app tools
	$(CMAKE_BUILD)/image/larvix-image --runtime $(BUILD)/larvix-runtime \
	  --app app --prelude prelude --compress $(COMPRESS) \
	  --function-caches "$(FUNCTION_CACHES)" $(addprefix --preload ,$(PRELOAD)) \
	  --output $(BUILD)/larvix

sample: image
	$(BUILD)/larvix lessc tests/fixtures/sample.less

test: image
	ctest --test-dir $(CMAKE_BUILD) --output-on-failure -j $(JOBS)

bench: image
	bash bench/run

install: image
	@$(MAKE) --no-print-directory install-built

install-built:
	bash packaging/install.sh install --prefix "$(PREFIX)" --destdir "$(DESTDIR)" \
	  --build $(BUILD) --image-tool $(CMAKE_BUILD)/image/larvix-image

uninstall:
	bash packaging/install.sh uninstall --prefix "$(PREFIX)" --destdir "$(DESTDIR)"

clean:
	rm -rf $(BUILD)
