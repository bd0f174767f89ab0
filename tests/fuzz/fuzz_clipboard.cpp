// Fuzz target: another application's clipboard content, pasted.
//
// Input: the first byte picks the queue's codepage from the supported list,
// the second which targets the foreign owner offers, the rest is the bytes
// it offers under each of them:
//   bit 0  "text/unicode" (taken as UCS-2 as it is)
//   bit 1  "text/plain" (the desktop's text, UTF-8)
//   bit 2  "text/plain;charset=IBM<queue codepage>" (taken as CF_TEXT)
//   bit 3  "text/plain;charset=IBM<another codepage>" (never to be taken)
//   bit 4  the paste replaces the editor's whole text instead of adding
//   bit 5  afterwards the editor's text is copied and read back from the
//          desktop in every target we offer
// The bridge imports whatever it is offered into blocks, and the program's
// PasteClipboardText inserts it into the real editor widget, offscreen.
// Nothing may crash or read past a block; the paste's result must be what
// the editor got; the only box a paste may show is the failed conversion.

#include "program_session.h"


#include "fuzz_common.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {


// Made once and kept for the whole run: starting Qt per input would leave
// nothing of the time for the inputs.
brantisel_test::ProgramSession* g_session = nullptr;

brantisel_test::ProgramSession& session() {
    if (!g_session) g_session = new brantisel_test::ProgramSession(850);
    return *g_session;
}

// libFuzzer ends a run that found nothing with exit(0).  By then some of
// the window system's static objects may already be destroyed (they are
// made on first use, after any exit handler of ours), so the session cannot
// be ended in order; and left running, Qt's own static objects go before
// its application object does, which crashes.  The run therefore ends at
// once, with the status 0 that libFuzzer gives exit() there (it ends every
// failed run with _Exit itself).
[[maybe_unused]] void endAtOnce() {
    std::fflush(nullptr);
    std::_Exit(0);
}

}  // namespace

// The replay main ends the session itself before it returns.
extern "C" void BrantiselFuzzEnd() {
    delete g_session;
    g_session = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FUZZ_CHECK(session().ok());
#ifndef BRANTISEL_FUZZ_REPLAY
    std::atexit(endAtOnce);
#endif
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    brantisel_test::ProgramSession& s = session();
    const std::size_t pick = data[0] % fuzzCodepages().size();
    const ULONG cp = fuzzCodepages()[pick];
    const ULONG other = fuzzCodepages()[(pick + 1) % fuzzCodepages().size()];
    const unsigned flags = data[1];
    const std::string bytes(reinterpret_cast<const char*>(data + 2), size - 2);

    s.switchCodepage(cp);
    s.boxes.clear();
    s.setText("ab");
    if (flags & 0x10) s.selectAll();

    std::map<std::string, std::string> targets;
    if (flags & 0x01) targets["text/unicode"] = bytes;
    if (flags & 0x02) targets["text/plain"] = bytes;
    if (flags & 0x04) targets[pm::qt::ClipboardBridge::codepageTarget(cp)] = bytes;
    if (flags & 0x08) targets[pm::qt::ClipboardBridge::codepageTarget(other)] = bytes;
    brantisel_test::ProgramSession::offer(targets);

    const LONG pasted = PasteClipboardText(s.editor);
    FUZZ_CHECK(pasted >= 0);
    FUZZ_CHECK(s.boxes.size() <= 1);
    for (const std::string& box : s.boxes) FUZZ_CHECK(box.rfind("Error pasting Unicode text:\nUniStrFromUcs() = ", 0) == 0);
    if (!(flags & 0x07)) FUZZ_CHECK(pasted == 0);
    // The editor holds what it had (or, when the paste replaced it, not)
    // and what was inserted; in its export form a line break takes two
    // bytes where the inserted text may have had one, and UTF-8 gives an
    // undecodable byte three on the way back, as U+FFFD.
    const std::string text = s.text();
    if (!(flags & 0x10)) FUZZ_CHECK(text.size() >= 2);
    FUZZ_CHECK(text.size() <= 2 + 4 * static_cast<std::size_t>(pasted));

    if (flags & 0x20) {
        s.selectAll();
        const LONG copied = CopySelection(s.editor, FALSE);
        FUZZ_CHECK(copied == static_cast<LONG>(text.size()));
        const std::string unicode = brantisel_test::ProgramSession::desktopTarget("text/unicode");
        FUZZ_CHECK(unicode.size() % 2 == 0);
        for (std::size_t i = 0; i < unicode.size(); i += 2) FUZZ_CHECK(unicode[i] != 0 || unicode[i + 1] != 0);
        const std::string plain = brantisel_test::ProgramSession::desktopTarget(
            pm::qt::ClipboardBridge::codepageTarget(cp).c_str());
        // CF_TEXT is the editor's export form as it was copied.
        FUZZ_CHECK(plain == text);
        (void)brantisel_test::ProgramSession::desktopTarget("text/plain");
    }
    brantisel_test::ProgramSession::settle();
    return 0;
}
