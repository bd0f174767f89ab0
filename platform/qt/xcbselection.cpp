#include "xcbselection.h"

#include "bigbuffer.h"

#include <poll.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace pm::qt {
namespace {

// Property values are read in pieces of this size, so that reading a large
// value never needs one reply as large as the value besides the value.
constexpr std::uint32_t kChunkBytes = std::uint32_t{4} << 20;
constexpr std::size_t kGrownRoom = std::size_t{64} << 20;
// How often a wait looks up from the connection: it tells the driver that
// it is still waiting, and checks that the owner is still there.
constexpr std::chrono::milliseconds kWaitSlice{100};

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;

// The property value in the units GetProperty counts in (32-bit), rounded up.
std::uint32_t longsFor(std::size_t bytes) {
    const std::size_t longs = (bytes + 3) / 4;
    return static_cast<std::uint32_t>(std::min<std::size_t>(longs, 0x3FFFFFFF));
}

}  // namespace

// The requestor window of one fetch; destroyed with it.
struct XcbSelectionReader::Transfer {
    xcb_connection_t* connection;
    xcb_window_t window;
    xcb_atom_t property = XCB_ATOM_NONE;

    Transfer(xcb_connection_t* c, xcb_window_t root) : connection(c), window(xcb_generate_id(c)) {
        const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    }
    ~Transfer() {
        xcb_destroy_window(connection, window);
        xcb_flush(connection);
    }
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;
};

std::unique_ptr<XcbSelectionReader> XcbSelectionReader::open(std::function<void()> waiting) {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return nullptr;
    }
    return std::unique_ptr<XcbSelectionReader>(new XcbSelectionReader(connection, std::move(waiting)));
}

XcbSelectionReader::XcbSelectionReader(xcb_connection_t* connection, std::function<void()> waiting)
    : m_connection(connection), m_waiting(std::move(waiting)) {
    m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    m_clipboard = atom("CLIPBOARD");
    m_incr = atom("INCR");
    m_property = atom("BRANTISEL_SELECTION");
}

XcbSelectionReader::~XcbSelectionReader() {
    xcb_disconnect(m_connection);
}

xcb_atom_t XcbSelectionReader::atom(const std::string& name) {
    auto& cache = m_atoms;
    if (const auto it = cache.find(name); it != cache.end()) return it->second;
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        m_connection, xcb_intern_atom(m_connection, 0, static_cast<std::uint16_t>(name.size()), name.data()),
        nullptr));
    const xcb_atom_t a = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    if (a != XCB_ATOM_NONE) cache.emplace(name, a);
    return a;
}

xcb_generic_event_t* XcbSelectionReader::waitFor(const std::function<bool(const xcb_generic_event_t*)>& wanted,
                                                 Clock::time_point deadline) {
    const int fd = xcb_get_file_descriptor(m_connection);
    for (;;) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
            if (wanted(event)) return event;
            std::free(event);
        }
        if (xcb_connection_has_error(m_connection)) return nullptr;
        const auto now = Clock::now();
        if (now >= deadline) return nullptr;
        const auto slice = std::min<Clock::duration>(kWaitSlice, deadline - now);
        pollfd p{fd, POLLIN, 0};
        const int ready =
            ::poll(&p, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(slice).count()));
        if (ready > 0) continue;
        // A quiet slice: the person is still waiting, and an owner that has
        // gone (its client died and the selection with it) will never answer.
        if (m_waiting) m_waiting();
        Reply<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(
            m_connection, xcb_get_selection_owner(m_connection, m_clipboard), nullptr));
        if (!owner || owner->owner != m_owner) return nullptr;
    }
}

XcbSelectionReader::Result XcbSelectionReader::fetch(xcb_atom_t target, std::size_t bound, const Accept& accept) {
    Result result;
    if (xcb_connection_has_error(m_connection)) return result;
    Reply<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(
        m_connection, xcb_get_selection_owner(m_connection, m_clipboard), nullptr));
    if (!owner) return result;
    if (owner->owner == XCB_WINDOW_NONE) {
        result.status = Status::NoOwner;
        return result;
    }
    m_owner = owner->owner;

    Transfer transfer(m_connection, m_root);
    xcb_convert_selection(m_connection, transfer.window, m_clipboard, target, m_property, XCB_CURRENT_TIME);
    xcb_flush(m_connection);
    xcb_generic_event_t* event = waitFor(
        [&](const xcb_generic_event_t* e) {
            if ((e->response_type & 0x7F) != XCB_SELECTION_NOTIFY) return false;
            const auto* n = reinterpret_cast<const xcb_selection_notify_event_t*>(e);
            return n->requestor == transfer.window && n->selection == m_clipboard;
        },
        Clock::now() + kReplyWait);
    if (!event) {
        result.status = xcb_connection_has_error(m_connection) ? Status::Failed : Status::NoAnswer;
        return result;
    }
    const auto* notify = reinterpret_cast<const xcb_selection_notify_event_t*>(event);
    transfer.property = notify->property;
    const bool refused = notify->property == XCB_ATOM_NONE || notify->target != target;
    std::free(event);
    if (refused) {
        result.status = Status::Refused;
        return result;
    }
    return readProperty(transfer, bound, accept);
}

XcbSelectionReader::Result XcbSelectionReader::readProperty(Transfer& transfer, std::size_t bound,
                                                            const Accept& accept) {
    Result result;
    // First only the type and the size, so that content over the bound is
    // refused before a byte of it is read.
    Reply<xcb_get_property_reply_t> head(xcb_get_property_reply(
        m_connection,
        xcb_get_property(m_connection, 0, transfer.window, transfer.property, XCB_GET_PROPERTY_TYPE_ANY, 0,
                         transfer.property == XCB_ATOM_NONE ? 0 : 1),
        nullptr));
    if (!head) return result;
    if (head->type == XCB_ATOM_NONE) {
        // The owner said it had stored the data, and had not.
        result.status = Status::Refused;
        return result;
    }
    result.type = head->type;
    result.format = head->format;
    if (head->type == m_incr) {
        std::uint32_t announced = 0;
        if (xcb_get_property_value_length(head.get()) >= 4)
            std::memcpy(&announced, xcb_get_property_value(head.get()), 4);
        return readIncremental(transfer, announced, bound, accept);
    }
    if (accept && !accept(head->type, head->format)) {
        // Left unread; the property goes with the requestor window.
        result.status = Status::WrongType;
        return result;
    }
    const std::size_t size = static_cast<std::size_t>(xcb_get_property_value_length(head.get())) + head->bytes_after;
    if (size > bound) {
        result.status = Status::TooLarge;
        result.size = size;
        return result;
    }

    QByteArray bytes;
    bytes.reserve(static_cast<qsizetype>(size));
    pm::uconv::preferHugePages(bytes.data(), size);
    std::uint32_t offset = 0;  // in 32-bit units
    for (;;) {
        Reply<xcb_get_property_reply_t> piece(xcb_get_property_reply(
            m_connection,
            xcb_get_property(m_connection, 0, transfer.window, transfer.property, XCB_GET_PROPERTY_TYPE_ANY, offset,
                             kChunkBytes / 4),
            nullptr));
        if (!piece) return result;
        const int length = xcb_get_property_value_length(piece.get());
        // An owner may change the property while it is read; what it grew
        // to still counts against the bound.
        if (static_cast<std::size_t>(bytes.size()) + static_cast<std::size_t>(length) + piece->bytes_after > bound) {
            result.status = Status::TooLarge;
            result.size = static_cast<std::size_t>(bytes.size()) + static_cast<std::size_t>(length) + piece->bytes_after;
            return result;
        }
        bytes.append(static_cast<const char*>(xcb_get_property_value(piece.get())), length);
        if (piece->bytes_after == 0 || length == 0) break;
        offset += static_cast<std::uint32_t>(length) / 4;
    }
    xcb_delete_property(m_connection, transfer.window, transfer.property);
    result.status = Status::Done;
    result.bytes = std::move(bytes);
    return result;
}

XcbSelectionReader::Result XcbSelectionReader::readIncremental(Transfer& transfer, std::size_t announced,
                                                                std::size_t bound, const Accept& accept) {
    Result result;
    // The size the owner announces is a lower bound of what it will send:
    // over the bound, the transfer is never started.  Destroying the window
    // tells the owner that nobody waits for it any more.
    if (announced > bound) {
        result.status = Status::TooLarge;
        result.size = announced;
        return result;
    }
    // Deleting the announcement starts the transfer; each chunk then comes
    // as a new value of the property, and an empty one ends it.
    xcb_delete_property(m_connection, transfer.window, transfer.property);
    xcb_flush(m_connection);
    const auto end = Clock::now() + kTransferWait;
    // Room for the announced size at once (at most the bound): the pages
    // become resident only as chunks arrive, so an owner that announces
    // much and sends nothing costs address space, not memory, and one
    // block that is freed whole is given back to the system, where an
    // array grown step by step would leave its steps in the heap.
    QByteArray bytes;
    bytes.reserve(static_cast<qsizetype>(announced));
    pm::uconv::preferHugePages(bytes.data(), announced);
    for (;;) {
        xcb_generic_event_t* event = waitFor(
            [&](const xcb_generic_event_t* e) {
                if ((e->response_type & 0x7F) != XCB_PROPERTY_NOTIFY) return false;
                const auto* p = reinterpret_cast<const xcb_property_notify_event_t*>(e);
                return p->window == transfer.window && p->atom == transfer.property &&
                       p->state == XCB_PROPERTY_NEW_VALUE;
            },
            std::min(Clock::now() + kReplyWait, end));
        if (!event) {
            // A stalled or vanished owner: what came so far is given up.
            result.status = xcb_connection_has_error(m_connection) ? Status::Failed : Status::NoAnswer;
            result.size = static_cast<std::size_t>(bytes.size());
            return result;
        }
        std::free(event);
        const std::size_t room = bound - static_cast<std::size_t>(bytes.size());
        Reply<xcb_get_property_reply_t> chunk(xcb_get_property_reply(
            m_connection,
            xcb_get_property(m_connection, 1, transfer.window, transfer.property, XCB_GET_PROPERTY_TYPE_ANY, 0,
                             longsFor(room + 1)),
            nullptr));
        if (!chunk) return result;
        if (chunk->type == XCB_ATOM_NONE) continue;  // deleted again before we read it
        if (bytes.isEmpty()) {
            // The first chunk tells the type: data the caller cannot read
            // are not fetched further.
            result.type = chunk->type;
            result.format = chunk->format;
            if (accept && !accept(chunk->type, chunk->format)) {
                result.status = Status::WrongType;
                return result;
            }
        }
        const int length = xcb_get_property_value_length(chunk.get());
        const std::size_t total = static_cast<std::size_t>(bytes.size()) + static_cast<std::size_t>(length) +
                                  chunk->bytes_after;
        if (total > bound) {
            result.status = Status::TooLarge;
            result.size = total;
            return result;
        }
        if (length == 0) break;
        // Owners may announce less than they send (xclip announces
        // nothing), so the array may have to grow: to at least kGrownRoom,
        // then by doubling, within the bound (address space, not memory,
        // until the chunks fill it).  It grows into a fresh array that has
        // the huge-page advice before anything is copied into it: a large
        // text faulted in page by page costs more than its copy, and the
        // C library's own growth would copy into pages without it (the
        // advice splits the mapping, which it then cannot move).
        const std::size_t needed = static_cast<std::size_t>(bytes.size()) + static_cast<std::size_t>(length);
        if (needed > static_cast<std::size_t>(bytes.capacity())) {
            const std::size_t doubled = std::max(kGrownRoom, 2 * static_cast<std::size_t>(bytes.capacity()));
            const std::size_t room = std::max(needed, std::min(doubled, bound));
            QByteArray grown;
            grown.reserve(static_cast<qsizetype>(room));
            pm::uconv::preferHugePages(grown.data(), room);
            grown.append(bytes.constData(), bytes.size());
            bytes.swap(grown);
        }
        bytes.append(static_cast<const char*>(xcb_get_property_value(chunk.get())), length);
    }
    result.status = Status::Done;
    result.bytes = std::move(bytes);
    return result;
}

}  // namespace pm::qt
