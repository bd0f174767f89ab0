// A small X11 clipboard peer that misbehaves on purpose, on plain xcb: the
// owners and readers a desktop program meets on a bad day.
//
//   hostile_peer owner [--text TEXT | --size BYTES] [--junk N] [--unicode give|refuse|wrong-type]
//                      [--utf8 give|refuse|none|announce:BYTES|die:CHUNKS|stall:CHUNKS]
//                      [--one-form] [--silent] [--log FILE]
//   hostile_peer reader --target NAME [--read]
//
// The owner takes the CLIPBOARD selection, prints "ready" on standard output
// and serves requests until another client takes the selection:
//   --size BYTES  gives BYTES of ASCII text in lines, instead of --text
//   --junk N      lists N made-up targets (each its own atom) before the real ones
//   --unicode     lists text/unicode and gives it, refuses it, or gives data
//                 of a type that is not text (application/octet-stream) under it
//   --utf8        what UTF8_STRING gives: the text, a refusal, nothing listed,
//                 an incremental transfer that announces BYTES, or one that
//                 sends CHUNKS chunks of 1 MiB and then dies or stalls
//   --one-form    answers every target but TARGETS with the text as UTF8_STRING,
//                 as xclip does
//   --silent      never answers a request at all
//   --log FILE    one line per request received: the target's name
// The reader asks the owner for a target, prints the type of the answer
// ("INCR" for an incremental transfer) and then never reads it, until it is
// killed.  With --read it is an ordinary reader instead: it reads the whole
// answer, incremental or not, without keeping it, prints the number of
// bytes and ends (the benchmarks run many at once).
#include <xcb/xcb.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kChunk = 1u << 20;

xcb_connection_t* c = nullptr;
xcb_window_t window = 0;

xcb_atom_t atom(const std::string& name) {
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr);
    const xcb_atom_t a = r ? r->atom : 0;
    std::free(r);
    return a;
}

std::string atomName(xcb_atom_t a) {
    xcb_get_atom_name_reply_t* r = xcb_get_atom_name_reply(c, xcb_get_atom_name(c, a), nullptr);
    std::string name = r ? std::string(xcb_get_atom_name_name(r), static_cast<std::size_t>(xcb_get_atom_name_name_length(r))) : "?";
    std::free(r);
    return name;
}

void makeWindow() {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    window = xcb_generate_id(c);
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      screen->root_visual, XCB_CW_EVENT_MASK, &mask);
}

void notify(const xcb_selection_request_event_t& request, xcb_atom_t property) {
    xcb_selection_notify_event_t answer{};
    answer.response_type = XCB_SELECTION_NOTIFY;
    answer.time = request.time;
    answer.requestor = request.requestor;
    answer.selection = request.selection;
    answer.target = request.target;
    answer.property = property;
    xcb_send_event(c, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&answer));
}

struct Options {
    std::string text = "hostile";
    long junk = 0;
    std::string unicode;  // empty: not listed
    std::string utf8 = "give";
    bool oneForm = false;
    bool silent = false;
    std::string log;
};

// One incremental transfer in progress: the requestor deletes the property
// for each next chunk.
struct Incremental {
    xcb_window_t requestor;
    xcb_atom_t property;
    std::uint64_t left;  // bytes still to send
    long chunks;         // chunks to send before dying or stalling; -1: all
    bool die;
};

int owner(const Options& o) {
    makeWindow();
    const xcb_atom_t clipboard = atom("CLIPBOARD");
    const xcb_atom_t targets = atom("TARGETS");
    const xcb_atom_t utf8 = atom("UTF8_STRING");
    const xcb_atom_t unicode = atom("text/unicode");
    const xcb_atom_t incr = atom("INCR");
    const xcb_atom_t octets = atom("application/octet-stream");

    std::vector<xcb_atom_t> list;
    {
        // Interned all at once: one round trip's worth of waiting, not N.
        std::vector<xcb_intern_atom_cookie_t> cookies;
        cookies.reserve(static_cast<std::size_t>(o.junk));
        for (long i = 0; i < o.junk; ++i) {
            const std::string name = "application/x-junk-" + std::to_string(i);
            cookies.push_back(xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.c_str()));
        }
        for (auto& cookie : cookies) {
            xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, cookie, nullptr);
            list.push_back(r ? r->atom : xcb_atom_t{XCB_ATOM_NONE});
            std::free(r);
        }
    }
    list.push_back(targets);
    if (!o.unicode.empty()) list.push_back(unicode);
    if (o.utf8 != "none") list.push_back(utf8);

    xcb_set_selection_owner(c, window, clipboard, XCB_CURRENT_TIME);
    xcb_get_selection_owner_reply_t* owner = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboard), nullptr);
    const bool ours = owner && owner->owner == window;
    std::free(owner);
    if (!ours) {
        std::fprintf(stderr, "hostile_peer: could not take the clipboard\n");
        return 1;
    }
    std::FILE* log = o.log.empty() ? nullptr : std::fopen(o.log.c_str(), "w");
    std::printf("ready\n");
    std::fflush(stdout);

    std::map<std::pair<xcb_window_t, xcb_atom_t>, Incremental> transfers;
    while (xcb_generic_event_t* event = xcb_wait_for_event(c)) {
        const int type = event->response_type & 0x7F;
        if (type == XCB_SELECTION_CLEAR) {
            std::free(event);
            break;
        }
        if (type == XCB_SELECTION_REQUEST) {
            const auto request = *reinterpret_cast<xcb_selection_request_event_t*>(event);
            if (log) {
                std::fprintf(log, "%s\n", atomName(request.target).c_str());
                std::fflush(log);
            }
            if (o.silent) {
                std::free(event);
                continue;
            }
            const xcb_atom_t property = request.property ? request.property : request.target;
            xcb_atom_t answered = XCB_ATOM_NONE;
            if (request.target == targets) {
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_ATOM, 32,
                                    static_cast<std::uint32_t>(list.size()), list.data());
                answered = property;
            } else if (o.oneForm) {
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, property, utf8, 8,
                                    static_cast<std::uint32_t>(o.text.size()), o.text.data());
                answered = property;
            } else if (request.target == unicode && !o.unicode.empty() && o.unicode != "refuse") {
                // The text as UCS-2, or (wrong-type) bytes labelled as no text at all.
                std::string data;
                if (o.unicode == "give") {
                    for (unsigned char ch : o.text) {  // the test texts are ASCII
                        data += static_cast<char>(ch);
                        data += '\0';
                    }
                } else {
                    data = "\xff\xfe not UCS-2";
                }
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, property,
                                    o.unicode == "give" ? unicode : octets, 8,
                                    static_cast<std::uint32_t>(data.size()), data.data());
                answered = property;
            } else if (request.target == utf8 && o.utf8 == "give") {
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, property, utf8, 8,
                                    static_cast<std::uint32_t>(o.text.size()), o.text.data());
                answered = property;
            } else if (request.target == utf8 && o.utf8.find(':') != std::string::npos) {
                const std::string kind = o.utf8.substr(0, o.utf8.find(':'));
                const std::uint64_t n = std::strtoull(o.utf8.c_str() + kind.size() + 1, nullptr, 10);
                Incremental t{request.requestor, property, kind == "announce" ? n : ~std::uint64_t{0},
                              kind == "announce" ? -1 : static_cast<long>(n), kind == "die"};
                const std::uint32_t announced =
                    static_cast<std::uint32_t>(kind == "announce" ? std::min<std::uint64_t>(n, 0xFFFFFFFFu) : n * kChunk * 2);
                const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
                xcb_change_window_attributes(c, request.requestor, XCB_CW_EVENT_MASK, &events);
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, property, incr, 32, 1, &announced);
                transfers[{request.requestor, property}] = t;
                answered = property;
            }
            notify(request, answered);
            xcb_flush(c);
        } else if (type == XCB_PROPERTY_NOTIFY) {
            const auto* p = reinterpret_cast<xcb_property_notify_event_t*>(event);
            auto it = transfers.find({p->window, p->atom});
            if (p->state == XCB_PROPERTY_DELETE && it != transfers.end()) {
                Incremental& t = it->second;
                if (t.chunks == 0) {
                    if (t.die) {
                        // Dies half-way, as a crashing program does: no end marker.
                        std::_Exit(0);
                    }
                    transfers.erase(it);  // stalls: never sends the next chunk
                } else {
                    const std::uint32_t size = static_cast<std::uint32_t>(std::min<std::uint64_t>(t.left, kChunk));
                    const std::string chunk(size, 'x');
                    xcb_change_property(c, XCB_PROP_MODE_REPLACE, t.requestor, t.property, utf8, 8, size, chunk.data());
                    t.left -= size;
                    if (t.chunks > 0) --t.chunks;
                    if (size == 0) transfers.erase(it);
                    xcb_flush(c);
                }
            }
        }
        std::free(event);
    }
    if (log) std::fclose(log);
    return 0;
}

// Reads and drops the whole value of `property`, incremental or not;
// returns the number of bytes, or -1 when the owner stopped answering.
long long readAll(xcb_atom_t property, xcb_atom_t incr) {
    xcb_get_property_reply_t* head =
        xcb_get_property_reply(c, xcb_get_property(c, 1, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 0x1FFFFFFF), nullptr);
    if (!head) return -1;
    const bool incremental = head->type == incr;
    long long bytes = incremental ? 0 : xcb_get_property_value_length(head);
    std::free(head);
    if (!incremental) return bytes;
    xcb_flush(c);  // the delete above started the transfer
    while (xcb_generic_event_t* event = xcb_wait_for_event(c)) {
        const auto* p = reinterpret_cast<xcb_property_notify_event_t*>(event);
        const bool chunk = (event->response_type & 0x7F) == XCB_PROPERTY_NOTIFY && p->atom == property &&
                           p->state == XCB_PROPERTY_NEW_VALUE;
        std::free(event);
        if (!chunk) continue;
        xcb_get_property_reply_t* r =
            xcb_get_property_reply(c, xcb_get_property(c, 1, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 0x1FFFFFFF), nullptr);
        if (!r) return -1;
        const int length = xcb_get_property_value_length(r);
        std::free(r);
        if (length == 0) return bytes;
        bytes += length;
    }
    return -1;
}

int reader(const std::string& targetName, bool read) {
    makeWindow();
    const xcb_atom_t clipboard = atom("CLIPBOARD");
    const xcb_atom_t property = atom("HOSTILE_READER");
    const xcb_atom_t incr = atom("INCR");
    xcb_convert_selection(c, window, clipboard, atom(targetName), property, XCB_CURRENT_TIME);
    xcb_flush(c);
    while (xcb_generic_event_t* event = xcb_wait_for_event(c)) {
        if ((event->response_type & 0x7F) == XCB_SELECTION_NOTIFY) {
            const auto* n = reinterpret_cast<xcb_selection_notify_event_t*>(event);
            const bool refused = n->property == XCB_ATOM_NONE;
            std::free(event);
            if (read) {
                std::printf("%lld\n", refused ? -1 : readAll(property, incr));
                return 0;
            }
            std::string type = "none";
            if (!refused) {
                xcb_get_property_reply_t* r =
                    xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 0), nullptr);
                if (r) type = atomName(r->type);
                std::free(r);
            }
            std::printf("%s\n", type.c_str());
            std::fflush(stdout);
            break;
        }
        std::free(event);
    }
    // Never reads: the property stays, and the owner's transfer waits.
    for (;;) pause();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: hostile_peer owner|reader [options]\n");
        return 2;
    }
    c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "hostile_peer: cannot connect to the X server\n");
        return 1;
    }
    const std::string mode = argv[1];
    Options o;
    std::string target = "text/unicode";
    bool read = false;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        const auto value = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
        if (a == "--text") o.text = value();
        else if (a == "--size") {
            const std::size_t size = std::strtoull(value().c_str(), nullptr, 10);
            o.text.clear();
            while (o.text.size() < size) o.text += o.text.size() % 64 == 63 ? '\n' : 'x';
        } else if (a == "--junk") o.junk = std::strtol(value().c_str(), nullptr, 10);
        else if (a == "--unicode") o.unicode = value();
        else if (a == "--utf8") o.utf8 = value();
        else if (a == "--one-form") o.oneForm = true;
        else if (a == "--silent") o.silent = true;
        else if (a == "--log") o.log = value();
        else if (a == "--target") target = value();
        else if (a == "--read") read = true;
        else {
            std::fprintf(stderr, "hostile_peer: unknown option %s\n", a.c_str());
            return 2;
        }
    }
    const int rc = mode == "owner" ? owner(o) : mode == "reader" ? reader(target, read) : 2;
    xcb_disconnect(c);
    return rc;
}
