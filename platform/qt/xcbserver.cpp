#include "xcbserver.h"

#include "logging.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>
#include <qguiapplication_platform.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <future>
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

    // Takes the clipboard with `forms` and asks the clipboard manager to
    // save them, serving it until it answers; true when it answered that
    // it has.  The caller waits meanwhile.
    bool handOver(std::vector<Form> forms) {
        std::future<bool> saved;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stop || m_failed || m_handOver) return false;
            m_handOver = std::make_unique<HandOver>();
            m_handOver->forms = std::move(forms);
            saved = m_handOver->done.get_future();
        }
        wake();
        // The thread gives a manager that stops asking up after
        // kReaderWait; this only bounds a thread that never gets to it.
        if (saved.wait_for(std::chrono::minutes(1)) != std::future_status::ready) return false;
        return saved.get();
    }

private:
    // A hand-over asked for, until the thread takes it.
    struct HandOver {
        std::vector<Form> forms;
        std::promise<bool> done;
    };
    // The hand-over in progress, the thread's own.
    struct Saving {
        std::promise<bool> done;
        std::vector<std::pair<xcb_atom_t, QByteArray>> forms;
        xcb_window_t window = XCB_WINDOW_NONE;  // ours, owning the clipboard
        xcb_timestamp_t time = XCB_CURRENT_TIME;
        std::chrono::steady_clock::time_point deadline;
    };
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
        m_clipboard = intern(m_connection, "CLIPBOARD");
        m_manager = intern(m_connection, "CLIPBOARD_MANAGER");
        m_saveTargets = intern(m_connection, "SAVE_TARGETS");
        m_targets = intern(m_connection, "TARGETS");
        m_multiple = intern(m_connection, "MULTIPLE");
        m_timestamp = intern(m_connection, "TIMESTAMP");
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
            std::unique_ptr<HandOver> handOver;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_stop) {
                    if (m_handOver) m_handOver->done.set_value(false);
                    if (m_saving) m_saving->done.set_value(false);
                    return;
                }
                pending.swap(m_pending);
                handOver.swap(m_handOver);
            }
            for (Pending& p : pending) start(p);
            if (handOver) beginSaving(*handOver);
            // Every event xcb holds is taken before the thread sleeps: a
            // large write may have read some in on its way.
            while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
                handle(*event);
                std::free(event);
            }
            if (xcb_connection_has_error(m_connection)) {
                qCWarning(lcQtDriver) << "clipboard: the connection that serves large content failed;"
                                      << m_transfers.size() << "transfers are given up";
                if (m_saving) m_saving->done.set_value(false);
                m_saving.reset();
                std::lock_guard<std::mutex> lock(m_mutex);
                m_failed = true;
                return;
            }
            dropQuietReaders();
            if (m_saving && std::chrono::steady_clock::now() > m_saving->deadline) {
                qCWarning(lcQtDriver) << "clipboard: the clipboard manager stopped asking; the hand-over is given up";
                endSaving(false);
            }
            pollfd fds[2] = {{fd, POLLIN, 0}, {m_wake, POLLIN, 0}};
            ::poll(fds, 2, m_saving ? 100 : m_transfers.empty() ? -1 : 500);
            if (fds[1].revents & POLLIN) {
                std::uint64_t count = 0;
                [[maybe_unused]] const ssize_t read = ::read(m_wake, &count, sizeof count);
            }
        }
    }

    void handle(const xcb_generic_event_t& event) {
        switch (event.response_type & 0x7F) {
        case XCB_PROPERTY_NOTIFY: {
            const auto& p = reinterpret_cast<const xcb_property_notify_event_t&>(event);
            if (m_saving && p.window == m_saving->window) {
                if (m_saving->time == XCB_CURRENT_TIME && p.state == XCB_PROPERTY_NEW_VALUE) takeClipboard(p.time);
            } else {
                propertyChanged(p);
            }
            break;
        }
        case XCB_SELECTION_REQUEST:
            answer(reinterpret_cast<const xcb_selection_request_event_t&>(event));
            break;
        case XCB_SELECTION_NOTIFY: {
            const auto& n = reinterpret_cast<const xcb_selection_notify_event_t&>(event);
            if (m_saving && n.requestor == m_saving->window && n.selection == m_manager && n.target == m_saveTargets)
                endSaving(n.property != XCB_ATOM_NONE);
            break;
        }
        default:
            break;
        }
    }

    // Starts an incremental transfer of `data` into the requestor's property.
    void beginIncremental(xcb_window_t requestor, xcb_atom_t property, xcb_atom_t type, QByteArray data) {
        // The requestor's deletions of the property ask for the pieces.
        const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        discard(xcb_change_window_attributes_checked(m_connection, requestor, XCB_CW_EVENT_MASK, &mask));
        // INCR announces the size, a lower bound of what follows, in 32 bits.
        const std::uint32_t announced =
            static_cast<std::uint32_t>(std::min<std::size_t>(static_cast<std::size_t>(data.size()), 0xFFFFFFFFu));
        discard(xcb_change_property_checked(m_connection, XCB_PROP_MODE_REPLACE, requestor, property, m_incr, 32, 1,
                                            &announced));
        Transfer& transfer = m_transfers[Key{requestor, property}];
        transfer = Transfer{};
        transfer.data = std::move(data);
        transfer.type = type;
        transfer.lastHeard = std::chrono::steady_clock::now();
    }

    void notify(const xcb_selection_request_event_t& r, xcb_atom_t property) {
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
    }

    void start(Pending& p) {
        const xcb_selection_request_event_t& r = p.request;
        // A requestor of the old kind names no property: the target is the
        // property then.
        const xcb_atom_t property = r.property != XCB_ATOM_NONE ? r.property : r.target;
        beginIncremental(r.requestor, property, r.target, std::move(p.data));
        notify(r, property);
    }

    // ---- Handing over to the clipboard manager ----

    void beginSaving(HandOver& handOver) {
        auto saving = std::make_unique<Saving>();
        saving->done = std::move(handOver.done);
        for (Form& form : handOver.forms) {
            const xcb_atom_t atom = intern(m_connection, form.first.c_str());
            if (atom != XCB_ATOM_NONE) saving->forms.emplace_back(atom, std::move(form.second));
        }
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        saving->window = xcb_generate_id(m_connection);
        const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, saving->window, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
        m_saving = std::move(saving);
        // The selection is taken at a time of the server's: that of a change
        // to a property of the new window, which the thread's loop hears
        // (takeClipboard); without it the hand-over ends at the deadline.
        xcb_change_property(m_connection, XCB_PROP_MODE_APPEND, m_saving->window, m_saveTargets, XCB_ATOM_STRING, 8, 0,
                            nullptr);
        xcb_flush(m_connection);
        m_saving->deadline = std::chrono::steady_clock::now() + kReaderWait;
    }

    // Takes the clipboard at `time` and asks the manager to save it.
    void takeClipboard(xcb_timestamp_t time) {
        m_saving->time = time;
        xcb_set_selection_owner(m_connection, m_saving->window, m_clipboard, time);
        std::unique_ptr<xcb_get_selection_owner_reply_t, FreeDeleter> owner(xcb_get_selection_owner_reply(
            m_connection, xcb_get_selection_owner(m_connection, m_clipboard), nullptr));
        if (!owner || owner->owner != m_saving->window) {
            endSaving(false);
            return;
        }
        // Without the property (the one changed for the time) the manager
        // saves every target it is offered.
        xcb_delete_property(m_connection, m_saving->window, m_saveTargets);
        xcb_convert_selection(m_connection, m_saving->window, m_manager, m_saveTargets, m_saveTargets, time);
        xcb_flush(m_connection);
        m_saving->deadline = std::chrono::steady_clock::now() + kReaderWait;
    }

    void endSaving(bool saved) {
        m_saving->done.set_value(saved);
        // Without its window the clipboard is nobody's: the manager, which
        // has the content now, takes it over.
        xcb_destroy_window(m_connection, m_saving->window);
        xcb_flush(m_connection);
        m_saving.reset();
    }

    // Answers a request for the clipboard while the thread owns it.
    void answer(const xcb_selection_request_event_t& r) {
        if (!m_saving || r.owner != m_saving->window || r.selection != m_clipboard) {
            notify(r, XCB_ATOM_NONE);
            return;
        }
        m_saving->deadline = std::chrono::steady_clock::now() + kReaderWait;
        const xcb_atom_t property = r.property != XCB_ATOM_NONE ? r.property : r.target;
        bool done = false;
        if (r.target == m_multiple) {
            // The requestor's property lists (target, property) pairs; a
            // pair whose target is not converted gets None for its property.
            std::unique_ptr<xcb_get_property_reply_t, FreeDeleter> pairs;
            if (r.property != XCB_ATOM_NONE)
                pairs.reset(xcb_get_property_reply(
                    m_connection,
                    xcb_get_property(m_connection, 0, r.requestor, r.property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 16),
                    nullptr));
            if (pairs && pairs->format == 32) {
                auto* atoms = static_cast<xcb_atom_t*>(xcb_get_property_value(pairs.get()));
                const std::size_t count = static_cast<std::size_t>(xcb_get_property_value_length(pairs.get())) / 8;
                for (std::size_t i = 0; i < count; ++i)
                    if (!convert(r.requestor, atoms[2 * i], atoms[2 * i + 1])) atoms[2 * i + 1] = XCB_ATOM_NONE;
                discard(xcb_change_property_checked(m_connection, XCB_PROP_MODE_REPLACE, r.requestor, r.property,
                                                    pairs->type, 32, static_cast<std::uint32_t>(2 * count), atoms));
                done = true;
            }
        } else {
            done = convert(r.requestor, r.target, property);
        }
        notify(r, done ? property : xcb_atom_t{XCB_ATOM_NONE});
    }

    // Writes one target into the requestor's property; false for a target
    // the content has not.
    bool convert(xcb_window_t requestor, xcb_atom_t target, xcb_atom_t property) {
        if (property == XCB_ATOM_NONE) return false;
        if (target == m_targets) {
            std::vector<xcb_atom_t> atoms{m_targets, m_multiple, m_timestamp};
            for (const auto& form : m_saving->forms) atoms.push_back(form.first);
            discard(xcb_change_property_checked(m_connection, XCB_PROP_MODE_REPLACE, requestor, property,
                                                XCB_ATOM_ATOM, 32, static_cast<std::uint32_t>(atoms.size()),
                                                atoms.data()));
            return true;
        }
        if (target == m_timestamp) {
            discard(xcb_change_property_checked(m_connection, XCB_PROP_MODE_REPLACE, requestor, property,
                                                XCB_ATOM_INTEGER, 32, 1, &m_saving->time));
            return true;
        }
        const auto form = std::find_if(m_saving->forms.begin(), m_saving->forms.end(),
                                       [&](const auto& f) { return f.first == target; });
        if (form == m_saving->forms.end()) return false;
        if (static_cast<std::size_t>(form->second.size()) <= m_piece)
            discard(xcb_change_property_checked(m_connection, XCB_PROP_MODE_REPLACE, requestor, property, target, 8,
                                                static_cast<std::uint32_t>(form->second.size()),
                                                form->second.constData()));
        else
            beginIncremental(requestor, property, target, form->second);
        return true;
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
        if (m_saving) m_saving->deadline = transfer.lastHeard + kReaderWait;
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
    xcb_atom_t m_clipboard = XCB_ATOM_NONE;
    xcb_atom_t m_manager = XCB_ATOM_NONE;
    xcb_atom_t m_saveTargets = XCB_ATOM_NONE;
    xcb_atom_t m_targets = XCB_ATOM_NONE;
    xcb_atom_t m_multiple = XCB_ATOM_NONE;
    xcb_atom_t m_timestamp = XCB_ATOM_NONE;
    std::mutex m_mutex;
    std::vector<Pending> m_pending;        // under m_mutex
    std::unique_ptr<HandOver> m_handOver;  // under m_mutex
    bool m_stop = false;                   // under m_mutex
    bool m_failed = false;                 // under m_mutex
    std::map<Key, Transfer> m_transfers;   // the thread's own
    std::unique_ptr<Saving> m_saving;      // the thread's own
    std::thread m_thread;                 // last: it starts once all the rest is there
};

namespace {

// The server of the application object, for the routine that runs as it ends.
QPointer<XcbIncrementalServer>& installedServer() {
    static QPointer<XcbIncrementalServer> installed;
    return installed;
}

}  // namespace

void XcbIncrementalServer::install(Content content, Forms forms) {
    auto* app = qGuiApp;
    if (!app) return;
    auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection()) return;
    // One server per application object: it goes with the application.
    QPointer<XcbIncrementalServer>& installed = installedServer();
    if (installed && installed->parent() == app) return;
    auto* server = new XcbIncrementalServer(x11->connection(), std::move(content), std::move(forms));
    server->setParent(app);
    installed = server;
    app->installNativeEventFilter(server);
    // Runs first thing as the application object ends, while the event
    // loop's machinery, the clipboard and the server are all still there.
    qAddPostRoutine(&XcbIncrementalServer::handOverAtEnd);
}

XcbIncrementalServer::XcbIncrementalServer(xcb_connection_t* connection, Content content, Forms forms)
    : m_connection(connection), m_content(std::move(content)), m_forms(std::move(forms)) {
    m_clipboard = intern(m_connection, "CLIPBOARD");
}

void XcbIncrementalServer::handOverAtEnd() {
    if (XcbIncrementalServer* server = installedServer()) server->handOver();
}

void XcbIncrementalServer::handOver() {
    if (!m_forms || !QGuiApplication::clipboard()->ownsClipboard()) return;
    std::unique_ptr<xcb_get_selection_owner_reply_t, FreeDeleter> manager(xcb_get_selection_owner_reply(
        m_connection, xcb_get_selection_owner(m_connection, intern(m_connection, "CLIPBOARD_MANAGER")), nullptr));
    if (!manager || manager->owner == XCB_WINDOW_NONE) return;
    // The forms are made (rendered) only for a manager.
    std::vector<Form> forms = m_forms();
    std::size_t largest = 0;
    for (const Form& form : forms) largest = std::max(largest, static_cast<std::size_t>(form.second.size()));
    if (largest <= kPieceBytes) return;  // Qt hands small content over itself
    Pump* server = pump();
    if (!server) return;
    // Qt lets go of the clipboard first (and so offers the manager nothing
    // itself as it ends); the thread then takes it with a later time.
    QGuiApplication::clipboard()->clear(QClipboard::Clipboard);
    const bool saved = server->handOver(std::move(forms));
    qCDebug(lcQtDriver) << "clipboard: handed" << largest << "bytes to the clipboard manager:" << saved;
}

XcbIncrementalServer::Pump* XcbIncrementalServer::pump() {
    if (!m_pumpTried) {
        m_pumpTried = true;
        m_pump = Pump::open();
        if (!m_pump) qCWarning(lcQtDriver) << "clipboard: no X connection of our own; Qt serves large content";
    }
    return m_pump.get();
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
    Pump* server = pump();
    if (!server || !server->add(event, data)) return false;
    qCDebug(lcQtDriver) << "clipboard serves" << target.c_str() << data.size() << "bytes in pieces";
    return true;
}

}  // namespace pm::qt
