# The two commands of a fresh machine:
#   make run    build and start the digipeater on the built-in demo
#   make check  build and run the whole test suite
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# make install: where the program, its manual pages, examples and systemd
# unit go (DESTDIR= stages the tree elsewhere, for packaging).
PREFIX ?= /usr/local
DESTDIR ?=
SERVICE_USER = korvante

.PHONY: run check build deps bench clean install uninstall

deps:
	@sh scripts/install-deps.sh

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/korvante -v examples/demo.ini

check: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The files, then (as root, installing for this machine) the service's user
# and systemd's new view of the unit. /etc/korvante is kept when it exists.
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"
	cp $(BUILD)/install_manifest.txt $(BUILD)/installed-files.txt
	@if [ -z "$(DESTDIR)" ] && [ "$$(id -u)" = 0 ]; then \
	    if ! id $(SERVICE_USER) >/dev/null 2>&1; then \
	        echo "Adding the system user $(SERVICE_USER)"; \
	        useradd --system --user-group --home-dir /var/lib/korvante --no-create-home \
	                --shell /usr/sbin/nologin --comment "KORVANTE digipeater" $(SERVICE_USER); \
	    fi; \
	    if [ -d /run/systemd/system ]; then systemctl daemon-reload; fi; \
	fi

# What the last make install put there (give it the same DESTDIR), except
# the configuration (/etc/korvante) and the user: an operator's station
# survives a reinstall.
uninstall:
	@test -f $(BUILD)/installed-files.txt || { echo "Nothing installed from $(BUILD)"; exit 1; }
	grep -v '^/etc/korvante/' $(BUILD)/installed-files.txt | sed 's|^|$(DESTDIR)|' | xargs -r rm -f
	-rmdir "$(DESTDIR)$(PREFIX)/share/doc/korvante/examples" "$(DESTDIR)$(PREFIX)/share/doc/korvante"

bench: build
	$(BUILD)/bench/korvante_bench

clean:
	rm -rf $(BUILD)
