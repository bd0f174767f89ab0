# Shared by scripts/run and scripts/test: installing packages and building.
# Sourced, not run.

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

say() { printf '%s\n' "$*" >&2; }

# Installs every package of scripts/packages that is not installed yet.  A
# package counts as installed in any state dpkg calls installed (on hold or
# marked for removal as well).  apt waits for the dpkg lock that another apt
# or an unattended upgrade may hold; when the install fails, one sentence
# says which package failed and why.
install_packages() {
    local wanted missing=() pkg
    mapfile -t wanted < <(grep -v '^\s*#' "$top/scripts/packages" | sed '/^\s*$/d')
    for pkg in "${wanted[@]}"; do
        [ "$(dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null)" = installed ] || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    local apt=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -q -o DPkg::Lock::Timeout=300)
    local log
    log=$(mktemp)
    say "Installing: ${missing[*]}"
    if ! "${apt[@]}" update 2>&1 | tee "$log"; then
        say "Installing packages failed: apt-get update did not succeed ($(apt_reason "$log"))."
        rm -f "$log"
        return 1
    fi
    if ! "${apt[@]}" install -y --no-install-recommends "${missing[@]}" 2>&1 | tee "$log"; then
        # A dry run of each package alone tells which one apt cannot install.
        for pkg in "${missing[@]}"; do
            if ! apt-get -q -s install --no-install-recommends "$pkg" >"$log.one" 2>&1; then
                say "Installing $pkg failed: $(apt_reason "$log.one")."
                rm -f "$log" "$log.one"
                return 1
            fi
        done
        say "Installing ${missing[*]} failed: $(apt_reason "$log")."
        rm -f "$log" "$log.one"
        return 1
    fi
    rm -f "$log"
}

# apt_reason LOG: apt's own words for what went wrong, from its output: the
# package dpkg could not set up, or else the last error apt reported.
apt_reason() {
    local broken reason
    broken=$(sed -n '/^Errors were encountered while processing:/{n;s/^ *//;p;q}' "$1")
    reason=$(grep -E '^(E|W): ' "$1" | grep -v '^W: .*[Ll]ock' | tail -n 1 | sed 's/^[EW]: //; s/\.$//')
    if [ -n "$broken" ]; then
        printf 'dpkg could not set up %s (%s)' "$broken" "${reason:-see the output above}"
    else
        printf '%s' "${reason:-apt gave no reason; see the output above}"
    fi
}

# build_tree DIR [cmake options...] [-- targets...]: configures (once) and
# builds into DIR: the given targets, or all of them.
build_tree() {
    local dir=$1 options=() targets=()
    shift
    while [ $# -gt 0 ] && [ "$1" != -- ]; do
        options+=("$1")
        shift
    done
    [ $# -gt 0 ] && shift
    targets=("$@")
    if [ ! -f "$dir/build.ninja" ]; then
        cmake -S "$top" -B "$dir" -G Ninja "${options[@]}"
    else
        cmake "$dir" "${options[@]}" >/dev/null
    fi
    if [ ${#targets[@]} -gt 0 ]; then
        cmake --build "$dir" -j "$(nproc)" --target "${targets[@]}"
    else
        cmake --build "$dir" -j "$(nproc)"
    fi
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
