// The program set up as main sets it up, on the null driver, with the
// service trace and the message boxes captured.  Shared by the tests of the
// program's folders.
#pragma once

#include "brantisel.h"
#include "resource.h"
#include "testhooks.h"
#include "trace.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace program_test {

// What the clipboard holds in the program's two text formats.
struct ClipboardText {
    std::optional<std::u16string> unicode;
    std::optional<std::string> plain;
    bool operator==(const ClipboardText&) const = default;
};

inline std::string describe(const ClipboardText& c) {
    std::string out = "unicode=";
    if (c.unicode) {
        out += '"';
        for (char16_t u : *c.unicode) {
            if (u >= 0x20 && u < 0x7F) {
                out += static_cast<char>(u);
            } else {
                char buf[12];
                std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(u));
                out += buf;
            }
        }
        out += '"';
    } else {
        out += "none";
    }
    out += " plain=" + (c.plain ? "\"" + *c.plain + "\"" : std::string("none"));
    return out;
}

// Matches a trace line against a pattern in which "*" stands for any run
// of characters (handles, addresses and results that differ between runs).
inline bool matches(std::string_view pattern, std::string_view line) {
    std::size_t p = 0, l = 0, star = std::string_view::npos, mark = 0;
    while (l < line.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = l;
        } else if (p < pattern.size() && pattern[p] == line[l]) {
            ++p;
            ++l;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            l = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

// Checks the whole trace against the patterns, line for line.
inline void expectTrace(const std::vector<std::string>& trace, const std::vector<std::string>& patterns) {
    std::string all;
    for (const auto& line : trace) all += "  " + line + "\n";
    SCOPED_TRACE("trace:\n" + all);
    ASSERT_EQ(trace.size(), patterns.size());
    for (std::size_t i = 0; i < trace.size(); ++i)
        EXPECT_TRUE(matches(patterns[i], trace[i])) << "line " << i << ": " << trace[i] << "\n  expected: " << patterns[i];
}

class ProgramTest : public ::testing::Test {
protected:
    // Sets the program up in the codepage given with the program's own
    // start-up, as main does up to its message loop.
    void start(const char* codepage = "850") {
        setenv("PM_CODEPAGE", codepage, 1);
        pm::diag::setFailPoints("");
        pm::test::setMessageBoxHook([this](const pm::test::MessageBoxCall& box) {
            boxes.push_back(box);
            return ULONG{MBID_OK};
        });
        started = StartUp(&startup);
        frame = startup.hwndFrame;
        client = startup.hwndClient;
        editor = startup.hwndEditor;
        atomTable = startup.hatomtblSystem;
        ASSERT_TRUE(started);
        ASSERT_NE(pfnOldEditorProc, nullptr);
        ASSERT_NE(atomUnicodeText, 0u);
    }

    void TearDown() override {
        stopTrace();
        pm::diag::setFailPoints("");
        pm::test::setMessageBoxHook({});
        if (started) {
            ShutDown(&startup);
        } else {
            WinDestroyMsgQueue(hmq);
            WinTerminate(hab);
        }
        hab = NULLHANDLE;
        hmq = NULLHANDLE;
        atomUnicodeText = 0;
        pfnOldEditorProc = nullptr;
        unsetenv("PM_CODEPAGE");
    }

    // From here on every service call lands in `trace`.
    void startTrace() {
        trace.clear();
        pm::diag::setTraceSink([this](std::string_view line) { trace.emplace_back(line); });
    }
    void stopTrace() { pm::diag::setTraceSink({}); }

    // The editor's whole text, in its export form.
    std::string editorText() {
        LONG cb = WinQueryWindowTextLength(editor);
        std::string text(static_cast<std::size_t>(cb) + 1, '\0');
        LONG got = WinQueryWindowText(editor, cb + 1, text.data());
        text.resize(static_cast<std::size_t>(got));
        return text;
    }

    void setEditor(std::string_view text, LONG anchor, LONG cursor) {
        WinSetWindowText(editor, std::string(text).c_str());
        WinSendMsg(editor, MLM_SETSEL, MPFROMLONG(anchor), MPFROMLONG(cursor));
    }

    // Reads both formats with the clipboard's own services.
    ClipboardText clipboard() {
        ClipboardText c;
        EXPECT_TRUE(WinOpenClipbrd(hab)) << "the clipboard was left open";
        if (auto* ucs = reinterpret_cast<const char16_t*>(WinQueryClipbrdData(hab, atomUnicodeText)))
            c.unicode = std::u16string(ucs);
        if (auto* text = reinterpret_cast<const char*>(WinQueryClipbrdData(hab, CF_TEXT))) c.plain = std::string(text);
        WinCloseClipbrd(hab);
        return c;
    }

    // Places blocks the way any application does.
    void placeClipboard(const ClipboardText& c) {
        ASSERT_TRUE(WinOpenClipbrd(hab));
        WinEmptyClipbrd(hab);
        if (c.unicode) {
            PVOID block = nullptr;
            ASSERT_EQ(DosAllocSharedMem(&block, nullptr, 2 * (c.unicode->size() + 1), PAG_COMMIT | OBJ_GIVEABLE | PAG_WRITE), 0u);
            std::char_traits<char16_t>::copy(static_cast<char16_t*>(block), c.unicode->data(), c.unicode->size());
            ASSERT_TRUE(WinSetClipbrdData(hab, reinterpret_cast<ULONG_PTR>(block), atomUnicodeText, CFI_POINTER));
        }
        if (c.plain) {
            PVOID block = nullptr;
            ASSERT_EQ(DosAllocSharedMem(&block, nullptr, c.plain->size() + 1, PAG_COMMIT | OBJ_GIVEABLE | PAG_WRITE), 0u);
            std::char_traits<char>::copy(static_cast<char*>(block), c.plain->data(), c.plain->size());
            ASSERT_TRUE(WinSetClipbrdData(hab, reinterpret_cast<ULONG_PTR>(block), CF_TEXT, CFI_POINTER));
        }
        WinCloseClipbrd(hab);
    }

    std::vector<std::string> boxTexts() const {
        std::vector<std::string> texts;
        for (const auto& b : boxes) texts.push_back(b.text);
        return texts;
    }

    STARTUP startup{};
    HWND frame = NULLHANDLE;
    HWND client = NULLHANDLE;
    HWND editor = NULLHANDLE;
    HATOMTBL atomTable = NULLHANDLE;
    bool started = false;
    std::vector<std::string> trace;
    std::vector<pm::test::MessageBoxCall> boxes;
};

}  // namespace program_test
