// The program's copy and paste of 64 MiB, end to end on a real X server,
// against what a person would use instead: a bare QPlainTextEdit with its
// own copy() and paste(), on the same text in the same run.  Run by hand:
//
//   QT_QPA_PLATFORM=xcb xvfb-run -a build/bench/bench_qt_transfer [--codepage=850] [--codepage=943]
//
// Without --codepage both 850 and 943 run, one session after the other
// (PM_CODEPAGE is set before each session's WinCreateMsgQueue).  The text
// is 64 MiB in the codepage (BENCH_TRANSFER_MIB=N for another size), with
// CR LF line breaks about every hundred bytes; the editors hold it with LF.
// Each benchmark runs three times; the whole run takes about five minutes.
//
//   Paste/Program     MLM_PASTE sent to the subclassed editor, until the
//                     text stands in it, while xclip owns the clipboard and
//                     serves the text as UTF8_STRING.
//   Paste/PlainQt     QPlainTextEdit::paste() of the same foreign content.
//   Paste/QtText      QClipboard::text() and insertPlainText(): the least
//                     Qt does for it, for context.
//   Paste/Import      the desktop import alone: WinQueryClipbrdData for the
//                     Unicode format while xclip serves the text.
//   PasteOwn/Program  MLM_PASTE while the clipboard holds the program's own
//                     Unicode block (nothing to import): the program's share.
//   Copy/Program      MLM_COPY, then xclip -o reads UTF8_STRING; our loop
//                     serves it.  Also the program's share and the peak
//                     memory of the copy.
//   Copy/PlainQt      QPlainTextEdit::copy(), read the same way.  On the
//                     first request Qt renders the selection's rich forms as
//                     well (HTML, and Markdown and ODF where Qt has them),
//                     which is most of its time.
//   Copy/QtText       QClipboard::setText() of the selected text, for context.
//   RoundTrip/Program the whole round trip: xclip owns the clipboard,
//                     MLM_PASTE, select all (MLM_SETSEL), MLM_COPY, and
//                     xclip -o reads the copy back.
//   RoundTrip/PlainQt the same with QPlainTextEdit's paste(), selectAll()
//                     and copy().
//   RoundTrip/Xclip   the round trip's two X transfers alone: xclip -o
//                     reads from xclip -i, twice, for context.
//   ICU_ToUcs, ICU_FromUcs   ICU's bare conversion of the same text into a
//                     freshly allocated buffer, the floor of the share.
//
// Counters: share_ms is the time of CopySelection (or PasteClipboardText)
// less editor_ms, the time the editor spends in the MLM_* messages the
// operation sends it, which a window procedure between the subclass and the
// editor's own procedure takes.  copy_ms is the copy without the read.
// peak_copy_x and peak_read_x are the peak memory over what the process held
// before the copy, after the copy and through the read, in multiples of the
// selection's bytes (VmHWM from /proc/self/status, reset through
// /proc/self/clear_refs).  warm_ms is ICU's conversion once more into the
// same buffer, its pages resident by then.  A summary with the ratios and
// their targets closes the output.

#include "brantisel.h"
#include "resource.h"
#include "testhooks.h"

#include "bench_qt_events.h"

#include <benchmark/benchmark.h>
#include <unicode/ucnv.h>

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTemporaryFile>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <sys/mman.h>

namespace {

// 64 MiB unless BENCH_TRANSFER_MIB says otherwise (a small size suits a
// run under callgrind).
std::size_t textBytes() {
    static const std::size_t bytes = [] {
        const char* mib = std::getenv("BENCH_TRANSFER_MIB");
        const unsigned long n = mib ? std::strtoul(mib, nullptr, 10) : 0;
        return std::size_t{n ? n : 64} << 20;
    }();
    return bytes;
}
constexpr int kIterations = 3;

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// ---- The text ------------------------------------------------------------------

const char* icuTable(ULONG codepage) { return codepage == 943 ? "ibm-943_P130-1999" : "ibm-850_P100-1995"; }

// Characters of the codepage as it encodes them, each with a mapping both
// ways.
std::vector<std::string> encodedCharacters(ULONG codepage, const std::u16string& candidates) {
    UErrorCode err = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(icuTable(codepage), &err);
    ucnv_setFromUCallBack(converter, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    std::vector<std::string> out;
    for (char16_t c : candidates) {
        char buf[8];
        err = U_ZERO_ERROR;
        const int32_t length = ucnv_fromUChars(converter, buf, sizeof buf, &c, 1, &err);
        if (U_SUCCESS(err) && length > 0) out.emplace_back(buf, static_cast<std::size_t>(length));
    }
    ucnv_close(converter);
    return out;
}

// One codepage's text in every form the benchmarks need.
struct Text {
    std::string bytes;    // the codepage's bytes, CR LF: the editor's export form
    std::u16string ucs;   // the same as UCS-2, CR LF: the program's Unicode block
    QString lines;        // as the editors hold it, LF
    QByteArray utf8;      // as the desktop carries it, LF
};

// 64 MiB of words and line breaks with the codepage's own characters among
// them.  850 leaves out the dotless i (0xD5, which the program exchanges as
// U+FFFD) and the no-break space (0xFF, which Qt's plain-text export turns
// into a space), so that every side carries exactly the same text.
Text makeText(ULONG codepage) {
    std::vector<std::string> wide;
    int widePercent;
    if (codepage == 850) {
        for (int b = 0x80; b <= 0xFE; ++b)
            if (b != 0xD5) wide.emplace_back(1, static_cast<char>(b));
        widePercent = 12;
    } else {
        std::u16string candidates;
        for (char16_t c = 0x3041; c <= 0x3093; ++c) candidates += c;  // hiragana
        for (char16_t c = 0x30A1; c <= 0x30F6; ++c) candidates += c;  // katakana
        for (char16_t c = 0x4E00; c <= 0x9FA0; c += 3) candidates += c;
        wide = encodedCharacters(codepage, candidates);
        widePercent = 60;
    }
    std::mt19937 random(codepage);
    std::uniform_int_distribution<int> percent(0, 99);
    std::uniform_int_distribution<std::size_t> pickWide(0, wide.size() - 1);
    const std::string ascii = "etaoinshrdlucmfwypvbgkETAOIN ,.";
    std::uniform_int_distribution<std::size_t> pickAscii(0, ascii.size() - 1);

    Text t;
    t.bytes.reserve(textBytes());
    while (t.bytes.size() < textBytes()) {
        const int p = percent(random);
        if (p < widePercent) {
            const std::string& c = wide[pickWide(random)];
            if (t.bytes.size() + c.size() > textBytes()) break;
            t.bytes += c;
        } else if (p == 99 && t.bytes.size() + 2 <= textBytes()) {
            t.bytes += "\r\n";
        } else {
            t.bytes += ascii[pickAscii(random)];
        }
    }
    t.bytes.resize(textBytes(), 'a');

    UErrorCode err = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(icuTable(codepage), &err);
    t.ucs.resize(t.bytes.size());
    const int32_t units = ucnv_toUChars(converter, t.ucs.data(), static_cast<int32_t>(t.ucs.size()),
                                        t.bytes.data(), static_cast<int32_t>(t.bytes.size()), &err);
    ucnv_close(converter);
    if (U_FAILURE(err) && err != U_STRING_NOT_TERMINATED_WARNING) std::abort();
    t.ucs.resize(static_cast<std::size_t>(units));

    std::u16string lf;
    lf.reserve(t.ucs.size());
    for (std::size_t i = 0; i < t.ucs.size(); ++i)
        if (!(t.ucs[i] == u'\r' && i + 1 < t.ucs.size() && t.ucs[i + 1] == u'\n')) lf.push_back(t.ucs[i]);
    t.lines = QString::fromUtf16(lf.data(), static_cast<qsizetype>(lf.size()));
    t.utf8 = t.lines.toUtf8();
    return t;
}

// ---- Events, processes, memory ----------------------------------------------------


void pumpFor(int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    pumpUntil([&] { return timer.elapsed() >= milliseconds; });
}

// Where xclip writes what it reads: a file in memory.
const QString& readerOutput() {
    static const QString path = QStringLiteral("/dev/shm/bench_qt_transfer.%1").arg(QCoreApplication::applicationPid());
    return path;
}

// Runs `xclip -o` for UTF8_STRING while our loop serves the clipboard;
// returns the byte count it read, or -1.
qint64 readWithXclip() {
    QFile::remove(readerOutput());
    QProcess process;
    process.setStandardOutputFile(readerOutput());
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    process.start("xclip", {"-selection", "clipboard", "-o", "-t", "UTF8_STRING"});
    if (!process.waitForStarted()) return -1;
    if (process.state() != QProcess::NotRunning) loop.exec();
    if (process.state() != QProcess::NotRunning || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        return -1;
    return QFileInfo(readerOutput()).size();
}

// xclip as the clipboard's owner, serving a text as UTF8_STRING.
class ForeignOwner {
public:
    explicit ForeignOwner(const QByteArray& utf8) {
        m_file.open();
        m_file.write(utf8);
        m_file.flush();
        m_process.setStandardInputFile(m_file.fileName());
        m_process.start("xclip", {"-selection", "clipboard", "-quiet", "-i", "-t", "UTF8_STRING"});
        ok = m_process.waitForStarted() && pumpUntil([] { return !QGuiApplication::clipboard()->ownsClipboard(); });
        // xclip owns the selection once it has read all its input; give it
        // the moment it needs before the first request.
        pumpFor(200);
    }
    ~ForeignOwner() {
        m_process.kill();
        m_process.waitForFinished();
    }
    bool ok = false;

private:
    QTemporaryFile m_file;
    QProcess m_process;
};

std::size_t statusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::size_t n = std::strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':')
            return std::strtoull(line.c_str() + n + 1, nullptr, 10);
    return 0;
}

// Resets the high-water mark to the current resident size; false where the
// kernel does not allow it.
bool resetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

// ---- The program's session --------------------------------------------------------

// Time the editor spent in the MLM_* messages the operation under
// measurement sent it.
double g_editorSeconds = 0;
PFNWP g_editorProc = nullptr;

// Sits between EditorSubclassProc and the editor's own procedure and times
// the editor's share of a copy or paste.
MRESULT TimingEditorProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
        case MLM_QUERYSEL:
        case MLM_QUERYFORMATTEXTLENGTH:
        case MLM_QUERYSELTEXT:
        case MLM_INSERT:
        case MLM_CLEAR: {
            const auto start = Clock::now();
            MRESULT result = g_editorProc(hwnd, msg, mp1, mp2);
            g_editorSeconds += secondsSince(start);
            return result;
        }
        default:
            return g_editorProc(hwnd, msg, mp1, mp2);
    }
}

// The program set up as main sets it up, plus the plain editor beside it.
struct Session {
    ULONG codepage = 0;
    STARTUP startup{};
    HWND frame = NULLHANDLE;
    HWND editor = NULLHANDLE;
    QWidget* programWidget = nullptr;  // the program's editor, whatever widget the driver makes
    std::unique_ptr<QPlainTextEdit> plain;
    Text text;
    std::vector<std::string> boxes;
};

std::unique_ptr<Session>& current() {
    static std::unique_ptr<Session> s;
    return s;
}

void endSession() {
    std::unique_ptr<Session>& s = current();
    if (!s) return;
    s->plain.reset();
    ShutDown(&s->startup);
    hab = NULLHANDLE;
    hmq = NULLHANDLE;
    atomUnicodeText = 0;
    pfnOldEditorProc = nullptr;
    pm::test::setMessageBoxHook({});
    unsetenv("PM_CODEPAGE");
    s.reset();
}

Session* session(ULONG codepage) {
    std::unique_ptr<Session>& s = current();
    if (s && s->codepage == codepage) return s.get();
    endSession();
    s = std::make_unique<Session>();
    s->codepage = codepage;
    s->text = makeText(codepage);

    setenv("PM_CODEPAGE", std::to_string(codepage).c_str(), 1);
    Session* raw = s.get();
    pm::test::setMessageBoxHook([raw](const pm::test::MessageBoxCall& box) {
        raw->boxes.push_back(box.text);
        return ULONG{MBID_OK};
    });
    if (!StartUp(&s->startup)) return nullptr;
    s->frame = s->startup.hwndFrame;
    s->editor = s->startup.hwndEditor;
    // The timing procedure goes in behind the program's subclass, so that
    // the subclass passes every editor message through it.
    g_editorProc = pfnOldEditorProc;
    pfnOldEditorProc = TimingEditorProc;
    if (!g_editorProc || !atomUnicodeText) return nullptr;

    const QString name = QStringLiteral("mle-%1").arg(s->editor, 0, 16);
    for (QWidget* w : QApplication::allWidgets())
        if (w->objectName() == name) s->programWidget = w;
    if (!s->programWidget) return nullptr;
    pumpUntil([&] { return s->programWidget->width() > 0 && s->programWidget->isVisible(); });

    // The plain editor: same size, font and wrapping, shown beside it.
    s->plain = std::make_unique<QPlainTextEdit>();
    s->plain->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    s->plain->setFont(s->programWidget->font());
    s->plain->resize(s->programWidget->size());
    s->plain->show();
    pumpFor(200);
    return s.get();
}

// Empties the clipboard through the program's services, so that the next
// copy starts from no clipboard content.
void emptyClipboard() {
    WinOpenClipbrd(hab);
    WinEmptyClipbrd(hab);
    WinCloseClipbrd(hab);
    pumpFor(20);
}

// The program's editor is driven through its messages, the plain one
// through QPlainTextEdit.
void clearEditor(QWidget* editor) {
    if (auto* plain = qobject_cast<QPlainTextEdit*>(editor)) {
        plain->clear();
    } else {
        WinSetWindowText(current()->editor, "");
    }
    pumpFor(20);
}

bool holdsText(QWidget* editor, const Text& text) {
    if (auto* plain = qobject_cast<QPlainTextEdit*>(editor))
        return plain->document()->characterCount() - 1 == text.lines.size();
    return LONGFROMMR(WinSendMsg(current()->editor, MLM_QUERYTEXTLENGTH, MPVOID, MPVOID)) == text.lines.size();
}

// Loads the text into an editor and selects all of it.
void loadAndSelect(Session& s, QWidget* editor) {
    if (auto* plain = qobject_cast<QPlainTextEdit*>(editor)) {
        plain->setPlainText(s.text.lines);
        pumpFor(50);
        plain->selectAll();
        return;
    }
    WinSetWindowText(s.editor, "");
    WinSendMsg(s.editor, MLM_INSERT, MPFROMP(s.text.bytes.c_str()), MPVOID);
    pumpFor(50);
    const LONG length = LONGFROMMR(WinSendMsg(s.editor, MLM_QUERYTEXTLENGTH, MPVOID, MPVOID));
    WinSendMsg(s.editor, MLM_SETSEL, MPFROMLONG(0), MPFROMLONG(length));
}

// True when xclip read the whole text back; else the run stops with why.
bool readAll(benchmark::State& state, const Session& s, qint64 read) {
    if (read == static_cast<qint64>(s.text.utf8.size())) return true;
    state.SkipWithError(
        ("xclip read " + std::to_string(read) + " bytes, not " + std::to_string(s.text.utf8.size())).c_str());
    return false;
}

// Leaves no reader's output, no clipboard content and no text behind.
void endTransfers(QWidget* editor) {
    QFile::remove(readerOutput());
    emptyClipboard();
    QGuiApplication::clipboard()->clear();
    clearEditor(editor);
}

void setBytes(benchmark::State& state, std::size_t bytes) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

// ---- Paste ----------------------------------------------------------------------

// Times one paste into an empty editor until the text stands in it, the
// pending events included.  `share` gets the operation's time beyond the
// editor's MLM_INSERT.
template <class Paste>
void pasteLoop(benchmark::State& state, Session& s, QWidget* editor, Paste paste) {
    double share = 0, editorPart = 0;
    for (auto _ : state) {
        clearEditor(editor);
        g_editorSeconds = 0;
        const auto start = Clock::now();
        paste();
        const double operation = secondsSince(start);
        QCoreApplication::processEvents();
        state.SetIterationTime(secondsSince(start));
        share += operation - g_editorSeconds;
        editorPart += g_editorSeconds;
        if (!holdsText(editor, s.text)) {
            state.SkipWithError("the editor does not hold the pasted text");
            break;
        }
    }
    clearEditor(editor);
    if (editor == s.programWidget && share > 0) {
        state.counters["share_ms"] = benchmark::Counter(share * 1e3, benchmark::Counter::kAvgIterations);
        state.counters["editor_ms"] = benchmark::Counter(editorPart * 1e3, benchmark::Counter::kAvgIterations);
    }
    if (!s.boxes.empty()) state.SkipWithError(s.boxes.front().c_str());
    setBytes(state, textBytes());
}

void pasteProgram(benchmark::State& state, ULONG codepage) {
    Session* s = session(codepage);
    if (!s) return state.SkipWithError("no session");
    ForeignOwner owner(s->text.utf8);
    if (!owner.ok) return state.SkipWithError("xclip did not take the clipboard");
    pasteLoop(state, *s, s->programWidget, [&] { WinSendMsg(s->editor, MLM_PASTE, MPVOID, MPVOID); });
}

void pastePlain(benchmark::State& state, ULONG codepage) {
    Session* s = session(codepage);
    if (!s) return state.SkipWithError("no session");
    ForeignOwner owner(s->text.utf8);
    if (!owner.ok) return state.SkipWithError("xclip did not take the clipboard");
    pasteLoop(state, *s, s->plain.get(), [&] { s->plain->paste(); });
}

// The least that Qt itself does for the same paste, for context: the
// desktop's text as a string, inserted as plain text, with no fragment
// document in between.
void pasteQtText(benchmark::State& state, ULONG codepage) {
    Session* s = session(codepage);
    if (!s) return state.SkipWithError("no session");
    ForeignOwner owner(s->text.utf8);
    if (!owner.ok) return state.SkipWithError("xclip did not take the clipboard");
    pasteLoop(state, *s, s->plain.get(), [&] { s->plain->insertPlainText(QGuiApplication::clipboard()->text()); });
}

// The import that a paste from the desktop starts with: the Unicode format
// fetched from the foreign owner into a block.
void pasteImport(benchmark::State& state, ULONG codepage) {
    Session* s = session(codepage);
    if (!s) return state.SkipWithError("no session");
    ForeignOwner owner(s->text.utf8);
    if (!owner.ok) return state.SkipWithError("xclip did not take the clipboard");
    for (auto _ : state) {
        if (!WinOpenClipbrd(hab)) return state.SkipWithError("WinOpenClipbrd failed");
        const auto start = Clock::now();
        const ULONG_PTR block = WinQueryClipbrdData(hab, atomUnicodeText);
        state.SetIterationTime(secondsSince(start));
        WinCloseClipbrd(hab);
        if (!block) return state.SkipWithError("nothing imported");
    }
    setBytes(state, textBytes());
}

// A paste of the program's own Unicode block: no desktop import, so the
// time beyond MLM_INSERT is the program's own conversion work.
void pasteOwn(benchmark::State& state, ULONG codepage) {
    Session* s = session(codepage);
    if (!s) return state.SkipWithError("no session");
    const std::u16string& ucs = s->text.ucs;
    PVOID block = nullptr;
    if (!WinOpenClipbrd(hab)) return state.SkipWithError("WinOpenClipbrd failed");
    WinEmptyClipbrd(hab);
    if (DosAllocSharedMem(&block, nullptr, static_cast<ULONG>(2 * (ucs.size() + 1)),
                          PAG_COMMIT | OBJ_GIVEABLE | PAG_WRITE) == 0)
        std::memcpy(block, ucs.data(), 2 * ucs.size());
    const bool placed = block && WinSetClipbrdData(hab, reinterpret_cast<ULONG_PTR>(block), atomUnicodeText, CFI_POINTER);
    WinCloseClipbrd(hab);
    if (!placed) return state.SkipWithError("could not place the Unicode block");
    pumpFor(50);
    pasteLoop(state, *s, s->programWidget, [&] { WinSendMsg(s->editor, MLM_PASTE, MPVOID, MPVOID); });
    emptyClipboard();
}

// ---- Copy -----------------------------------------------------------------------

// Times one copy and xclip's read of it as UTF-8.  Records the share beyond
// the editor's messages and the peak memory over what was held before,
// after the copy and after the read, in multiples of the selection's bytes.
template <class Copy>
void copyLoop(benchmark::State& state, Session& s, QWidget* editor, Copy copy) {
    loadAndSelect(s, editor);
    double share = 0, copyOnly = 0, editorPart = 0;
    double peakCopy = 0, peakRead = 0;
    bool peaks = true;
    for (auto _ : state) {
        emptyClipboard();
        QGuiApplication::clipboard()->clear();
        pumpFor(20);
        peaks = resetPeak() && peaks;
        const double before = static_cast<double>(statusKiB("VmRSS")) * 1024;
        g_editorSeconds = 0;
        const auto start = Clock::now();
        copy();
        const double operation = secondsSince(start);
        const double afterCopy = static_cast<double>(statusKiB("VmHWM")) * 1024;
        const qint64 read = readWithXclip();
        state.SetIterationTime(secondsSince(start));
        const double afterRead = static_cast<double>(statusKiB("VmHWM")) * 1024;
        share += operation - g_editorSeconds;
        editorPart += g_editorSeconds;
        copyOnly += operation;
        peakCopy = std::max(peakCopy, (afterCopy - before) / static_cast<double>(textBytes()));
        peakRead = std::max(peakRead, (afterRead - before) / static_cast<double>(textBytes()));
        if (!readAll(state, s, static_cast<qint64>(read))) break;
    }
    endTransfers(editor);
    if (editor == s.programWidget) {
        state.counters["share_ms"] = benchmark::Counter(share * 1e3, benchmark::Counter::kAvgIterations);
        state.counters["editor_ms"] = benchmark::Counter(editorPart * 1e3, benchmark::Counter::kAvgIterations);
    }
    state.counters["copy_ms"] = benchmark::Counter(copyOnly * 1e3, benchmark::Counter::kAvgIterations);
    if (peaks) {
        state.counters["peak_copy_x"] = peakCopy;
        state.counters["peak_read_x"] = peakRead;
    }
    if (!s.boxes.empty()) state.SkipWithError(s.boxes.front().c_str());
    setBytes(state, textBytes());
}

void copyProgram(benchmark::State& state, ULONG codepage) {
    Session* s = session(codepage);
    if (!s) return state.SkipWithError("no session");
    copyLoop(state, *s, s->programWidget, [&] { WinSendMsg(s->editor, MLM_COPY, MPVOID, MPVOID); });
}

void copyPlain(benchmark::State& state, ULONG codepage) {
    Session* s = session(codepage);
    if (!s) return state.SkipWithError("no session");
    copyLoop(state, *s, s->plain.get(), [&] { s->plain->copy(); });
}

// The least that Qt itself does for the same copy, for context: the
// selection as a string, offered with QClipboard::setText.
void copyQtText(benchmark::State& state, ULONG codepage) {
    Session* s = session(codepage);
    if (!s) return state.SkipWithError("no session");
    copyLoop(state, *s, s->plain.get(), [&] {
        QString text = s->plain->textCursor().selectedText();
        text.replace(QChar::ParagraphSeparator, u'\n');
        QGuiApplication::clipboard()->setText(text);
    });
}

// ---- The round trip -----------------------------------------------------------------

// Times the whole round trip a person makes with a large text: xclip owns
// the clipboard, the editor pastes from it, selects all, copies, and xclip
// reads the copy back as UTF-8.  A fresh foreign owner is set up before
// each iteration (the copy takes the clipboard from the last one), outside
// the timed part.
template <class Paste, class SelectAll, class Copy>
void roundTripLoop(benchmark::State& state, Session& s, QWidget* editor, Paste paste, SelectAll selectAll,
                   Copy copy) {
    for (auto _ : state) {
        clearEditor(editor);
        ForeignOwner owner(s.text.utf8);
        if (!owner.ok) {
            state.SkipWithError("xclip did not take the clipboard");
            break;
        }
        const auto start = Clock::now();
        paste();
        QCoreApplication::processEvents();
        selectAll();
        copy();
        const qint64 read = readWithXclip();
        state.SetIterationTime(secondsSince(start));
        if (!readAll(state, s, read)) break;
    }
    endTransfers(editor);
    if (!s.boxes.empty()) state.SkipWithError(s.boxes.front().c_str());
    setBytes(state, textBytes());
}

void roundTripProgram(benchmark::State& state, ULONG codepage) {
    Session* s = session(codepage);
    if (!s) return state.SkipWithError("no session");
    roundTripLoop(
        state, *s, s->programWidget, [&] { WinSendMsg(s->editor, MLM_PASTE, MPVOID, MPVOID); },
        [&] {
            const LONG length = LONGFROMMR(WinSendMsg(s->editor, MLM_QUERYTEXTLENGTH, MPVOID, MPVOID));
            WinSendMsg(s->editor, MLM_SETSEL, MPFROMLONG(0), MPFROMLONG(length));
        },
        [&] { WinSendMsg(s->editor, MLM_COPY, MPVOID, MPVOID); });
}

void roundTripPlain(benchmark::State& state, ULONG codepage) {
    Session* s = session(codepage);
    if (!s) return state.SkipWithError("no session");
    roundTripLoop(
        state, *s, s->plain.get(), [&] { s->plain->paste(); }, [&] { s->plain->selectAll(); },
        [&] { s->plain->copy(); });
}

// The X transport alone, for context: the text goes from one xclip to
// another twice, as the round trip carries it (into the editor and back
// out), with nothing between.  Each hop is xclip -o reading what xclip -i
// serves; setting up each owner is outside the timed part, as it is in
// the round trip.
void roundTripXclip(benchmark::State& state, ULONG codepage) {
    Session* s = session(codepage);
    if (!s) return state.SkipWithError("no session");
    for (auto _ : state) {
        double seconds = 0;
        QByteArray hop = s->text.utf8;
        for (int n = 0; n < 2; ++n) {
            ForeignOwner owner(hop);
            if (!owner.ok || !pumpUntil([] {
                    const QMimeData* offered = QGuiApplication::clipboard()->mimeData();
                    return offered && offered->hasText();
                }))
                return state.SkipWithError("xclip did not take the clipboard");
            const auto start = Clock::now();
            const qint64 read = readWithXclip();
            seconds += secondsSince(start);
            QFile copy(readerOutput());
            if (read != hop.size() || !copy.open(QIODevice::ReadOnly))
                return state.SkipWithError("xclip -o read another text");
            hop = copy.readAll();
        }
        if (hop != s->text.utf8) return state.SkipWithError("the text changed on the way");
        state.SetIterationTime(seconds);
    }
    setBytes(state, textBytes());
}

// ---- ICU's bare conversions ---------------------------------------------------------

// A buffer of fresh pages straight from the kernel.  malloc may hand back
// memory that is already resident from earlier work, which makes a bare
// conversion look three or four times faster than it is for a block of new
// memory, depending on what ran before it; fresh pages make the baseline
// the same on every run.
class FreshBuffer {
public:
    explicit FreshBuffer(std::size_t bytes) : m_bytes(bytes) {
        m_data = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m_data == MAP_FAILED) m_data = nullptr;
    }
    ~FreshBuffer() {
        if (m_data) ::munmap(m_data, m_bytes);
    }
    FreshBuffer(const FreshBuffer&) = delete;
    FreshBuffer& operator=(const FreshBuffer&) = delete;
    template <class T>
    T* as() const {
        return static_cast<T*>(m_data);
    }

private:
    void* m_data;
    std::size_t m_bytes;
};

// Times ICU's conversion into a fresh buffer; `warm_ms` is the same
// conversion into that buffer once more, its pages resident by then.
template <class Convert>
void icuLoop(benchmark::State& state, std::size_t bufferBytes, Convert convert) {
    double warm = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        FreshBuffer buffer(bufferBytes);
        if (!buffer.as<char>() || !convert(buffer)) {
            state.SkipWithError("the conversion failed");
            break;
        }
        state.SetIterationTime(secondsSince(start));
        const auto again = Clock::now();
        convert(buffer);
        warm += secondsSince(again);
    }
    state.counters["warm_ms"] = benchmark::Counter(warm * 1e3, benchmark::Counter::kAvgIterations);
    setBytes(state, textBytes());
}

void icuToUcs(benchmark::State& state, ULONG codepage) {
    Session* s = session(codepage);
    if (!s) return state.SkipWithError("no session");
    const std::string& bytes = s->text.bytes;
    UErrorCode err = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(icuTable(codepage), &err);
    const std::size_t units = bytes.size() + 1;
    icuLoop(state, units * sizeof(UChar), [&](const FreshBuffer& buffer) {
        err = U_ZERO_ERROR;
        ucnv_toUChars(converter, buffer.as<UChar>(), static_cast<int32_t>(units), bytes.data(),
                      static_cast<int32_t>(bytes.size()), &err);
        benchmark::ClobberMemory();
        return U_SUCCESS(err);
    });
    ucnv_close(converter);
}

void icuFromUcs(benchmark::State& state, ULONG codepage) {
    Session* s = session(codepage);
    if (!s) return state.SkipWithError("no session");
    const std::u16string& ucs = s->text.ucs;
    UErrorCode err = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(icuTable(codepage), &err);
    const std::size_t size = 4 * ucs.size() + 1;
    icuLoop(state, size, [&](const FreshBuffer& buffer) {
        err = U_ZERO_ERROR;
        ucnv_fromUChars(converter, buffer.as<char>(), static_cast<int32_t>(size), ucs.data(),
                        static_cast<int32_t>(ucs.size()), &err);
        benchmark::ClobberMemory();
        return U_SUCCESS(err);
    });
    ucnv_close(converter);
}

// ---- The summary ------------------------------------------------------------------

class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& reports) override {
        ConsoleReporter::ReportRuns(reports);
        for (const auto& run : reports) {
            if (run.error_occurred) continue;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
            const std::string name = run.run_name.function_name;
            m_seconds[name] = run.GetAdjustedRealTime() / 1e3;  // the unit is milliseconds
            for (const auto& [counter, value] : run.counters) m_counters[name + "." + counter] = value.value;
        }
    }

    void printSummary(const std::vector<ULONG>& codepages) {
        std::printf("\nSummary, %zu MiB of codepage text (times in ms, medians where repeated):\n", textBytes() >> 20);
        for (ULONG cp : codepages) {
            std::string n(1, '/');
            n += std::to_string(cp);
            std::printf(" codepage %lu\n", static_cast<unsigned long>(cp));
            ratio("paste, MLM_PASTE vs QPlainTextEdit::paste()", seconds("Paste/Program" + n),
                  seconds("Paste/PlainQt" + n), 1.3);
            ratio("copy + xclip -o, MLM_COPY vs QPlainTextEdit::copy()", seconds("Copy/Program" + n),
                  seconds("Copy/PlainQt" + n), 1.5);
            ratio("round trip: xclip -> paste -> select all -> copy -> xclip -o", seconds("RoundTrip/Program" + n),
                  seconds("RoundTrip/PlainQt" + n), 0.1);
            context("round trip vs its two X transfers alone (xclip to xclip)", seconds("RoundTrip/Program" + n),
                    seconds("RoundTrip/Xclip" + n));
            context("paste, MLM_PASTE vs QClipboard::text() + insertPlainText()", seconds("Paste/Program" + n),
                    seconds("Paste/QtText" + n));
            context("copy + xclip -o, MLM_COPY vs QClipboard::setText()", seconds("Copy/Program" + n),
                    seconds("Copy/QtText" + n));
            ratio("CopySelection beyond the editor vs ucnv_toUChars", counter("Copy/Program" + n, "share_ms") / 1e3,
                  seconds("ICU_ToUcs" + n), 2.5);
            ratio("PasteClipboardText beyond MLM_INSERT vs ucnv_fromUChars",
                  counter("PasteOwn/Program" + n, "share_ms") / 1e3, seconds("ICU_FromUcs" + n), 2.5);
            const double foreign = counter("Paste/Program" + n, "share_ms") / 1e3;
            const double import = seconds("Paste/Import" + n);
            if (foreign > 0 && import > 0)
                std::printf("   (paste from xclip: beyond MLM_INSERT %.1f ms, of which the desktop import %.1f ms)\n",
                            foreign * 1e3, import * 1e3);
            const double peakCopy = counter("Copy/Program" + n, "peak_copy_x");
            const double peakRead = counter("Copy/Program" + n, "peak_read_x");
            if (peakRead > 0) {
                const bool met = peakRead <= 8.0;
                std::printf("   %-58s %5.2fx after MLM_COPY, %5.2fx through the read   (target <= 8.0x) %s\n",
                            "extra peak memory of a copy, in selection bytes", peakCopy, peakRead,
                            met ? "met" : "MISSED");
                std::printf("   %-58s %5.2fx after copy(),   %5.2fx through the read\n",
                            "  the same for QPlainTextEdit", counter("Copy/PlainQt" + n, "peak_copy_x"),
                            counter("Copy/PlainQt" + n, "peak_read_x"));
            } else {
                std::printf("   extra peak memory: not measured (/proc/self/clear_refs refused)\n");
            }
        }
    }

private:
    double seconds(const std::string& name) const {
        const auto it = m_seconds.find(name);
        return it == m_seconds.end() ? 0.0 : it->second;
    }
    double counter(const std::string& name, const std::string& which) const {
        const auto it = m_counters.find(name + "." + which);
        return it == m_counters.end() ? 0.0 : it->second;
    }
    static void ratio(const char* what, double ours, double baseline, double target) {
        if (ours <= 0 || baseline <= 0) {
            std::printf("   %-58s not measured\n", what);
            return;
        }
        const double r = ours / baseline;
        std::printf("   %-58s %9.1f vs %9.1f = %5.2fx   (target <= %.1fx) %s\n", what, ours * 1e3, baseline * 1e3, r,
                    target, r <= target ? "met" : "MISSED");
    }

    // A comparison without a target, for the reader's orientation.
    static void context(const char* what, double ours, double baseline) {
        if (ours > 0 && baseline > 0)
            std::printf("   %-58s %9.1f vs %9.1f = %5.2fx   (context, no target)\n", what, ours * 1e3, baseline * 1e3,
                        ours / baseline);
    }

    std::map<std::string, double> m_seconds;
    std::map<std::string, double> m_counters;
};

}  // namespace

int main(int argc, char** argv) {
    // --codepage=N, repeatable, picks the codepages; both when none given.
    std::vector<ULONG> codepages;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--codepage=", 11) == 0)
            codepages.push_back(std::strtoul(argv[i] + 11, nullptr, 10));
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    if (codepages.empty()) codepages = {850, 943};
    for (ULONG cp : codepages)
        if (cp != 850 && cp != 943) {
            std::fprintf(stderr, "codepage %lu: only 850 and 943 have a text\n", static_cast<unsigned long>(cp));
            return 1;
        }

    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    using Function = void (*)(benchmark::State&, ULONG);
    const std::pair<const char*, Function> benches[] = {
        {"Paste/Program", pasteProgram}, {"Paste/PlainQt", pastePlain}, {"Paste/QtText", pasteQtText},
        {"Paste/Import", pasteImport},   {"PasteOwn/Program", pasteOwn}, {"ICU_FromUcs", icuFromUcs},
        {"Copy/Program", copyProgram},   {"Copy/PlainQt", copyPlain},    {"Copy/QtText", copyQtText},
        {"ICU_ToUcs", icuToUcs},         {"RoundTrip/Program", roundTripProgram},
        {"RoundTrip/PlainQt", roundTripPlain}, {"RoundTrip/Xclip", roundTripXclip},
    };
    // Registered codepage by codepage: they run in this order, so each
    // codepage's session is set up once.
    for (ULONG cp : codepages)
        for (const auto& [name, function] : benches)
            benchmark::RegisterBenchmark((std::string(name) + "/" + std::to_string(cp)).c_str(), function, cp)
                ->Iterations(kIterations)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);

    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    endSession();
    reporter.printSummary(codepages);
    benchmark::Shutdown();
    return 0;
}
