// Serving our large clipboard content to X readers in pieces of our own size.
//
// Qt's xcb clipboard serves an incremental transfer in pieces as large as
// the X server takes in one request, 16 MiB on a server with big requests,
// and sends each piece from the main thread's event loop.  Every piece
// then goes through the X server's memory and the reader's cold, and waits
// for whatever the main thread is doing (after a large paste, laying out
// the text in the background): a copy of 64 MiB reached another program
// at half the speed of one between two xclips.
//
// This server takes the requests for content larger than one piece off
// Qt's connection (a native event filter sees them before Qt does) and
// hands them to a thread of its own, which answers on an X connection of
// its own in pieces of 1 MiB, whatever the main thread is busy with.  It
// leaves every other request to Qt while the application runs: small
// content, the list of targets, MULTIPLE and the forms Qt converts (STRING,
// TEXT).  Without a connection of its own it leaves all of them to Qt.
//
// A reader that stops taking pieces is given up after kReaderWait, as Qt
// gives up its own transfers.
//
// As the application ends, Qt hands its content to a clipboard manager
// (SAVE_TARGETS), but then sends nothing incrementally: a form larger than
// one X request is refused, and a manager keeps nothing of a large copy.
// So when content of ours larger than a piece is on the clipboard and a
// manager runs, the server hands it over itself, before Qt: Qt lets go of
// the clipboard, the server's thread takes it and serves the manager every
// form (asked for alone or through MULTIPLE), in pieces, until the manager
// answers or stops asking for kReaderWait.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QObject>

#include <xcb/xcb.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace pm::qt {

class XcbIncrementalServer : public QObject, public QAbstractNativeEventFilter {
public:
    static constexpr std::size_t kPieceBytes = std::size_t{1} << 20;
    static constexpr std::chrono::milliseconds kReaderWait{5000};

    // The content for a target (by its atom's name) when it is ours and is
    // to be served, or a null byte array to leave the request to Qt.
    using Content = std::function<QByteArray(const std::string& target)>;
    // Every target of the content we have on the clipboard with its data
    // (none when the clipboard is not ours).
    using Form = std::pair<std::string, QByteArray>;
    using Forms = std::function<std::vector<Form>()>;

    // Installs the server on the application's X connection, once per
    // application object; does nothing on another platform.  The server
    // ends with the application object, and hands large content to a
    // clipboard manager as the application object begins to end.
    static void install(Content content, Forms forms);
    ~XcbIncrementalServer() override;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    class Pump;

    XcbIncrementalServer(xcb_connection_t* connection, Content content, Forms forms);
    bool request(const xcb_selection_request_event_t& event);
    std::string nameOf(xcb_atom_t atom);
    Pump* pump();
    static void handOverAtEnd();
    void handOver();

    xcb_connection_t* m_connection;  // Qt's
    Content m_content;
    Forms m_forms;
    xcb_atom_t m_clipboard = XCB_ATOM_NONE;
    std::unordered_map<xcb_atom_t, std::string> m_names;
    std::unique_ptr<Pump> m_pump;
    bool m_pumpTried = false;
};

}  // namespace pm::qt
