#include "xcbserver.h"

#include "logging.h"

#include <QGuiApplication>
#include <QPointer>
#include <qguiapplication_platform.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace pm::qt {
namespace {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

constexpr std::size_t kNamesKept = 256;

xcb_atom_t intern(xcb_connection_t* c, const char* name) {
    std::unique_ptr<xcb_intern_atom_reply_t, FreeDeleter> reply(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

}  // namespace

// The thread that carries the transfers, on an X connection of its own.
// The main thread hands it requests; everything else happens on it.
class XcbIncrementalServer::Pump {
public:
    static std::unique_ptr<Pump> open() {
        xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
        const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (xcb_connection_has_error(connection) || wake < 0) {
            xcb_disconnect(connection);
            if (wake >= 0) ::close(wake);
            return nullptr;
        }
        return std::unique_ptr<Pump>(new Pump(connection, wake));
    }

    ~Pump() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        wake();
        m_thread.join();
        xcb_disconnect(m_connection);
        ::close(m_wake);
    }
    Pump(const Pump&) = delete;
    Pump& operator=(const Pump&) = delete;

    // Takes the request over; false when the thread has stopped (its
    // connection failed) and the request is left to Qt.
    bool add(const xcb_selection_request_event_t& request, QByteArray data) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stop || m_failed) return false;
            m_pending.push_back({request, std::move(data)});
        }
        wake();
        return true;
    }

private:
    struct Pending {
        xcb_selection_request_event_t request;
        QByteArray data;  // shared with the rendering: nothing is copied
    };
    struct Transfer {
        QByteArray data;
        xcb_atom_t type = XCB_ATOM_NONE;
        std::size_t sent = 0;
        bool ended = false;  // the empty piece that ends it has gone
        std::chrono::steady_clock::time_point lastHeard;
    };
    using Key = std::pair<xcb_window_t, xcb_atom_t>;  // the requestor and its property

    Pump(xcb_connection_t* connection, int wake) : m_connection(connection), m_wake(wake) {
        // One piece is one ChangeProperty request: no larger than the server takes.
        const std::size_t most = std::size_t{xcb_get_maximum_request_length(m_connection)} * 4;
        m_piece = std::min(kPieceBytes, most > 1024 ? most - 512 : kPieceBytes);
        m_incr = intern(m_connection, "INCR");
        m_thread = std::thread([this] { run(); });
    }

    void wake() {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_wake, &one, sizeof one);
    }

    // Errors of these requests (a requestor window that is already gone)
    // are dropped: the transfer then ends as a quiet reader's does.
    void discard(xcb_void_cookie_t cookie) { xcb_discard_reply(m_connection, cookie.sequence); }

    void run() {
        const int fd = xcb_get_file_descriptor(m_connection);
        for (;;) {
            std::vector<Pending> pending;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_stop) return;
                pending.swap(m_pending);
            }
            for (Pending& p : pending) start(p);
            // Every event xcb holds is taken before the thread sleeps: a
            // large write may have read some in on its way.
            while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
                if ((event->response_type & 0x7F) == XCB_PROPERTY_NOTIFY)
                    propertyChanged(*reinterpret_cast<const xcb_property_notify_event_t*>(event));
                std::free(event);
            }
            if (xcb_connection_has_error(m_connection)) {
                qCWarning(lcQtDriver) << "clipboard: the connection that serves large content failed;"
                                      << m_transfers.size() << "transfers are given up";
                std::lock_guard<std::mutex> lock(m_mutex);
                m_failed = true;
                return;
            }
            dropQuietReaders();
            pollfd fds[2] = {{fd, POLLIN, 0}, {m_wake, POLLIN, 0}};
            ::poll(fds, 2, m_transfers.empty() ? -1 : 500);
            if (fds[1].revents & POLLIN) {
                std::uint64_t count = 0;
                [[maybe_unused]] const ssize_t read = ::read(m_wake, &count, sizeof count);
            }
        }
    }

    void start(Pending& p) {
        const xcb_selection_request_event_t& r = p.request;
        // A requestor of the old kind names no property: the target is the
        // property then.
        const xcb_atom_t property = r.property != XCB_ATOM_NONE ? r.property : r.target;
        // The requestor's deletions of the property ask for the pieces.
        const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        discard(xcb_change_window_attributes_checked(m_connection, r.requestor, XCB_CW_EVENT_MASK, &mask));
        // INCR announces the size, a lower bound of what follows, in 32 bits.
        const std::uint32_t announced =
            static_cast<std::uint32_t>(std::min<std::size_t>(static_cast<std::size_t>(p.data.size()), 0xFFFFFFFFu));
        discard(xcb_change_property_checked(m_connection, XCB_PROP_MODE_REPLACE, r.requestor, property, m_incr, 32, 1,
                                            &announced));
        xcb_selection_notify_event_t notify{};
        notify.response_type = XCB_SELECTION_NOTIFY;
        notify.time = r.time;
        notify.requestor = r.requestor;
        notify.selection = r.selection;
        notify.target = r.target;
        notify.property = property;
        discard(xcb_send_event_checked(m_connection, 0, r.requestor, XCB_EVENT_MASK_NO_EVENT,
                                       reinterpret_cast<const char*>(&notify)));
        xcb_flush(m_connection);
        Transfer& transfer = m_transfers[Key{r.requestor, property}];
        transfer = Transfer{};
        transfer.data = std::move(p.data);
        transfer.type = r.target;
        transfer.lastHeard = std::chrono::steady_clock::now();
    }

    void propertyChanged(const xcb_property_notify_event_t& event) {
        if (event.state != XCB_PROPERTY_DELETE) return;  // our own pieces arriving
        const auto it = m_transfers.find(Key{event.window, event.atom});
        if (it == m_transfers.end()) return;
        Transfer& transfer = it->second;
        if (transfer.ended) {
            // The reader has taken the empty piece: the transfer is over.
            m_transfers.erase(it);
            return;
        }
        const std::size_t size = static_cast<std::size_t>(transfer.data.size());
        const std::size_t count = std::min(m_piece, size - transfer.sent);
        discard(xcb_change_property_checked(m_connection, XCB_PROP_MODE_REPLACE, event.window, event.atom,
                                            transfer.type, 8, static_cast<std::uint32_t>(count),
                                            transfer.data.constData() + transfer.sent));
        xcb_flush(m_connection);
        transfer.sent += count;
        transfer.lastHeard = std::chrono::steady_clock::now();
        if (count == 0) {
            // The empty piece ends the transfer; the data are no longer needed.
            transfer.ended = true;
            transfer.data = QByteArray();
        }
    }

    void dropQuietReaders() {
        const auto now = std::chrono::steady_clock::now();
        for (auto it = m_transfers.begin(); it != m_transfers.end();) {
            if (now - it->second.lastHeard < kReaderWait) {
                ++it;
                continue;
            }
            if (!it->second.ended)
                qCWarning(lcQtDriver) << "clipboard: a reader stopped taking pieces after" << it->second.sent << "of"
                                      << it->second.data.size() << "bytes; the transfer is given up";
            it = m_transfers.erase(it);
        }
    }

    xcb_connection_t* m_connection;
    int m_wake;
    std::size_t m_piece = kPieceBytes;
    xcb_atom_t m_incr = XCB_ATOM_NONE;
    std::mutex m_mutex;
    std::vector<Pending> m_pending;  // under m_mutex
    bool m_stop = false;             // under m_mutex
    bool m_failed = false;           // under m_mutex
    std::map<Key, Transfer> m_transfers;  // the thread's own
    std::thread m_thread;                 // last: it starts once all the rest is there
};

void XcbIncrementalServer::install(Content content) {
    auto* app = qGuiApp;
    if (!app) return;
    auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection()) return;
    // One server per application object: it goes with the application.
    static QPointer<XcbIncrementalServer> installed;
    if (installed && installed->parent() == app) return;
    auto* server = new XcbIncrementalServer(x11->connection(), std::move(content));
    server->setParent(app);
    installed = server;
    app->installNativeEventFilter(server);
}

XcbIncrementalServer::XcbIncrementalServer(xcb_connection_t* connection, Content content)
    : m_connection(connection), m_content(std::move(content)) {
    m_clipboard = intern(m_connection, "CLIPBOARD");
}

XcbIncrementalServer::~XcbIncrementalServer() = default;

std::string XcbIncrementalServer::nameOf(xcb_atom_t atom) {
    if (const auto it = m_names.find(atom); it != m_names.end()) return it->second;
    std::unique_ptr<xcb_get_atom_name_reply_t, FreeDeleter> reply(
        xcb_get_atom_name_reply(m_connection, xcb_get_atom_name(m_connection, atom), nullptr));
    if (!reply) return {};
    std::string name(xcb_get_atom_name_name(reply.get()),
                     static_cast<std::size_t>(xcb_get_atom_name_name_length(reply.get())));
    // Atoms live as long as the X server: a name, once known, stays right.
    // Readers ask for a handful of targets; one that asks for ever new ones
    // is answered without growing the cache.
    if (m_names.size() < kNamesKept) m_names.emplace(atom, name);
    return name;
}

bool XcbIncrementalServer::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7F) != XCB_SELECTION_REQUEST) return false;
    return request(*reinterpret_cast<const xcb_selection_request_event_t*>(event));
}

bool XcbIncrementalServer::request(const xcb_selection_request_event_t& event) {
    if (event.selection != m_clipboard || event.target == XCB_ATOM_NONE) return false;
    const std::string target = nameOf(event.target);
    QByteArray data = m_content(target);
    if (static_cast<std::size_t>(data.size()) <= kPieceBytes) return false;  // Qt serves it in one piece
    if (!m_pumpTried) {
        m_pumpTried = true;
        m_pump = Pump::open();
        if (!m_pump) qCWarning(lcQtDriver) << "clipboard: no X connection of our own; Qt serves large content";
    }
    if (!m_pump || !m_pump->add(event, data)) return false;
    qCDebug(lcQtDriver) << "clipboard serves" << target.c_str() << data.size() << "bytes in pieces";
    return true;
}

}  // namespace pm::qt
