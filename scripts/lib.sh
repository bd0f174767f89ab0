# Shared by scripts/run and scripts/test: installing packages and building.
# Sourced, not run.

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

say() { printf '%s\n' "$*" >&2; }

# Installs every package of scripts/packages that is not installed yet.
install_packages() {
    local wanted missing=() pkg
    mapfile -t wanted < <(grep -v '^\s*#' "$top/scripts/packages" | sed '/^\s*$/d')
    for pkg in "${wanted[@]}"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    say "Installing: ${missing[*]}"
    "${sudo[@]}" apt-get update -q
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# build_tree DIR [cmake options...]: configures (once) and builds into DIR.
build_tree() {
    local dir=$1
    shift
    if [ ! -f "$dir/build.ninja" ]; then
        cmake -S "$top" -B "$dir" -G Ninja "$@"
    else
        cmake "$dir" "$@" >/dev/null
    fi
    cmake --build "$dir" -j "$(nproc)"
}

# The sanitizer options of every sanitizer and fuzz run: any finding ends
# the run that made it, leaks of our code included; only what lsan.supp
# lists (memory that system libraries keep for themselves) is let through.
sanitizer_env() {
    export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:abort_on_error=1:detect_stack_use_after_return=1
    export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
    export LSAN_OPTIONS=suppressions=$top/tests/reliability/lsan.supp:print_suppressions=0
}

# sanitizer_suite [ctest options...]: the whole suite built with
# AddressSanitizer and UndefinedBehaviorSanitizer in build-asan/ (no
# benchmarks: they are never run), then run there.  The Wayland desktop tests
# are left out: at exit Qt's Wayland plugin and Mesa's unloaded DRI driver
# leave objects whose allocation stacks end inside those libraries (no frame
# pointers) or in an unloaded module, so LeakSanitizer cannot tell them from
# ours; the same run on X11 is checked in full.  The short soak is left out
# too: AddressSanitizer holds freed memory in quarantine, so the resident
# memory the soak measures is not the program's; its rounds run in the first
# stage, and the leak check of a whole session runs here.
sanitizer_suite() {
    build_tree "$top/build-asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRANTISEL_SANITIZE=ON -DBRANTISEL_BENCH=OFF
    sanitizer_env
    (cd "$top/build-asan" && ctest --output-on-failure -j "$(nproc)" --timeout 600 \
        -E '^(desktop\.test_wayland(_bounds)?|reliability\.soak_short)$' "$@")
}

# fuzz_smoke SECONDS: each libFuzzer target for SECONDS (scripts/fuzz).
fuzz_smoke() {
    local target log
    mkdir -p "$top/build-fuzz"
    for target in convert clipboard; do
        log=$top/build-fuzz/smoke-$target.log
        FUZZ_BUILD=$top/build-fuzz "$top/scripts/fuzz" "$target" "$1" >"$log" 2>&1 || {
            tail -n 60 "$log" >&2
            say "fuzz smoke of $target found something: see $top/build-fuzz/findings/$target/"
            return 1
        }
        say "fuzz smoke of $target: $(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$') inputs, nothing found"
    done
}
