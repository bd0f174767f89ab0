// Reading another X client's CLIPBOARD selection on an X connection of our
// own, for the clipboard bridge's import on the xcb platform.
//
// Qt's clipboard names every target an owner lists (one round trip per
// atom) and asks for the list again on every query; a hostile or broken
// owner then freezes the window for as long as it likes.  This reader
// fetches one named target at a time (the bridge asks for the targets it
// wants directly, never for the owner's list), and bounds every wait and
// every byte: an owner that does not answer, stalls or dies in the middle
// of an incremental transfer costs one bounded wait, and an owner whose
// content exceeds the bound is refused before its data is fetched wherever
// it announces the size.
//
// Each fetch gets a fresh requestor window, destroyed when the fetch ends:
// whatever an owner still writes to it (late chunks, a property it never
// cleared) goes with the window, and its late events cannot be mistaken
// for the next fetch's.
#pragma once

#include <QByteArray>

#include <xcb/xcb.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace pm::qt {

class XcbSelectionReader {
public:
    // How long the owner may stay silent: for its answer to a request, and
    // for each chunk of an incremental transfer.
    static constexpr std::chrono::milliseconds kReplyWait{3000};
    // How long one whole transfer may take, however busy the owner keeps it.
    static constexpr std::chrono::milliseconds kTransferWait{60000};

    enum class Status {
        Done,        // the data are in `bytes`
        NoOwner,     // nobody owns the selection
        Refused,     // the owner answered that it has no such target
        NoAnswer,    // the owner did not answer in time, or went away
        TooLarge,    // the content exceeds the bound; `size` says how large
        WrongType,   // the owner answered with data of a type not accepted; `type` says which
        Failed,      // the X connection failed
    };

    struct Result {
        Status status = Status::Failed;
        xcb_atom_t type = XCB_ATOM_NONE;  // the property type the owner gave
        int format = 0;                   // 8, 16 or 32
        QByteArray bytes;
        std::size_t size = 0;  // for TooLarge: the size announced or found (a lower bound)
    };

    // A reader on the display that $DISPLAY names, or null when it cannot
    // connect.  `waiting` is called about ten times a second while the
    // reader waits for an owner (the driver shows the busy pointer).
    static std::unique_ptr<XcbSelectionReader> open(std::function<void()> waiting);
    ~XcbSelectionReader();
    XcbSelectionReader(const XcbSelectionReader&) = delete;
    XcbSelectionReader& operator=(const XcbSelectionReader&) = delete;

    xcb_atom_t atom(const std::string& name);

    // Which property types (and formats) the caller can read.  An answer of
    // another type is not read at all: the owner is not made to send it,
    // and it does not count against the bound.
    using Accept = std::function<bool(xcb_atom_t type, int format)>;

    // Asks the owner for `target` and reads its answer, at most `bound`
    // bytes of it, if `accept` (when given) takes its type.
    Result fetch(xcb_atom_t target, std::size_t bound, const Accept& accept = {});

private:
    XcbSelectionReader(xcb_connection_t* connection, std::function<void()> waiting);

    struct Transfer;
    using Clock = std::chrono::steady_clock;

    // Waits for an event that `wanted` accepts, until `deadline`; every
    // other event is dropped.  Null on timeout, on a failed connection, or
    // when the selection's owner has gone meanwhile.
    xcb_generic_event_t* waitFor(const std::function<bool(const xcb_generic_event_t*)>& wanted,
                                 Clock::time_point deadline);
    // Reads the property that a SelectionNotify named, whole or in chunks.
    Result readProperty(Transfer& transfer, std::size_t bound, const Accept& accept);
    Result readIncremental(Transfer& transfer, std::size_t announced, std::size_t bound, const Accept& accept);

    xcb_connection_t* m_connection;
    xcb_window_t m_root = 0;
    std::function<void()> m_waiting;
    xcb_atom_t m_clipboard = XCB_ATOM_NONE;
    xcb_atom_t m_incr = XCB_ATOM_NONE;
    xcb_atom_t m_property = XCB_ATOM_NONE;
    xcb_window_t m_owner = 0;  // the owner the current fetch asked
    std::unordered_map<std::string, xcb_atom_t> m_atoms;
};

}  // namespace pm::qt
