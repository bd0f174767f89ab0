// A Wayland clipboard owner that misbehaves on purpose, on plain
// libwayland-client: the owners a paste meets on a bad day.
//
//   hostile_wayland_source endless|stall
//
// It takes the selection with a data source that offers
// text/plain;charset=utf-8, prints "ready" on standard output once the
// compositor has handled the request, and serves until another client takes
// the selection or it is killed.  Each request it gets is one line on
// standard error.  It lists text/plain first and gives a short text for it:
// Weston's clipboard reads a copy of every new selection's first type, and
// must not be the one that meets the misbehaviour.  Asked for
// text/plain;charset=utf-8, it
//   endless  writes lines of text without end, until the reader closes
//            its end of the pipe;
//   stall    writes one byte and then nothing more, keeping the pipe open.
//
// The selection's serial is the one a wl_display_sync answer carries: the
// compositor's latest, so no older than the serial of the selection it
// replaces.  No surface is needed: Weston takes a selection from a client
// without the keyboard focus.
#include <wayland-client.h>

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr char kPlain[] = "text/plain";
constexpr char kHostile[] = "text/plain;charset=utf-8";

struct State {
    bool endless = true;
    wl_seat* seat = nullptr;
    wl_data_device_manager* manager = nullptr;
    bool synced = false;
    std::uint32_t serial = 0;
    bool cancelled = false;
    std::vector<int> stalled;  // pipes given one byte, held open
};

void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
    auto* s = static_cast<State*>(data);
    if (!s->seat && std::strcmp(interface, wl_seat_interface.name) == 0)
        s->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    else if (!s->manager && std::strcmp(interface, wl_data_device_manager_interface.name) == 0)
        s->manager = static_cast<wl_data_device_manager*>(
            wl_registry_bind(registry, name, &wl_data_device_manager_interface, 1));
}
void globalRemove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener kRegistry = {global, globalRemove};

void done(void* data, wl_callback*, std::uint32_t serial) {
    auto* s = static_cast<State*>(data);
    s->synced = true;
    s->serial = serial;
}
const wl_callback_listener kSync = {done};

// Writes until the reader goes; the pipe is closed then.
void writeWithoutEnd(int fd) {
    std::string line(4095, 'x');
    line += '\n';
    std::string block;
    while (block.size() < (std::size_t{1} << 16)) block += line;
    for (;;) {
        const ssize_t n = ::write(fd, block.data(), block.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
    }
    ::close(fd);
}

void target(void*, wl_data_source*, const char*) {}
void send(void* data, wl_data_source*, const char* type, int fd) {
    auto* s = static_cast<State*>(data);
    std::fprintf(stderr, "hostile_wayland_source: asked for %s\n", type);
    if (std::strcmp(type, kHostile) != 0) {
        static const char plain[] = "plain";
        while (::write(fd, plain, sizeof plain - 1) < 0 && errno == EINTR) {
        }
        ::close(fd);
        return;
    }
    if (s->endless) {
        std::thread(writeWithoutEnd, fd).detach();
        return;
    }
    while (::write(fd, "x", 1) < 0 && errno == EINTR) {
    }
    s->stalled.push_back(fd);
}
void cancelled(void* data, wl_data_source*) { static_cast<State*>(data)->cancelled = true; }
void dndDropPerformed(void*, wl_data_source*) {}
void dndFinished(void*, wl_data_source*) {}
void action(void*, wl_data_source*, std::uint32_t) {}
const wl_data_source_listener kSource = {target, send, cancelled, dndDropPerformed, dndFinished, action};

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc == 2 ? argv[1] : "";
    if (mode != "endless" && mode != "stall") {
        std::fprintf(stderr, "usage: hostile_wayland_source endless|stall\n");
        return 2;
    }
    // A reader that closes its end must not end the writer.
    ::signal(SIGPIPE, SIG_IGN);
    wl_display* display = wl_display_connect(nullptr);
    if (!display) {
        std::fprintf(stderr, "hostile_wayland_source: cannot connect to the compositor\n");
        return 1;
    }
    State s;
    s.endless = mode == "endless";
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &kRegistry, &s);
    wl_display_roundtrip(display);
    if (!s.seat || !s.manager) {
        std::fprintf(stderr, "hostile_wayland_source: no seat or no data device manager\n");
        return 1;
    }
    wl_data_device* device = wl_data_device_manager_get_data_device(s.manager, s.seat);
    wl_data_source* source = wl_data_device_manager_create_data_source(s.manager);
    wl_data_source_add_listener(source, &kSource, &s);
    wl_data_source_offer(source, kPlain);
    wl_data_source_offer(source, kHostile);

    wl_callback* sync = wl_display_sync(display);
    wl_callback_add_listener(sync, &kSync, &s);
    while (!s.synced)
        if (wl_display_dispatch(display) < 0) return 1;
    wl_callback_destroy(sync);
    wl_data_device_set_selection(device, source, s.serial);
    wl_display_roundtrip(display);
    std::printf("ready\n");
    std::fflush(stdout);

    while (!s.cancelled)
        if (wl_display_dispatch(display) < 0) break;
    for (int fd : s.stalled) ::close(fd);
    wl_data_source_destroy(source);
    wl_data_device_destroy(device);
    wl_display_disconnect(display);
    return 0;
}
