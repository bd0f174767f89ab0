// The editor control through the program's editor window (WC_MLE, word
// wrap on, in an 800x600 frame), against a bare QPlainTextEdit of the same
// size, font and wrapping, in the same run.  Run by hand:
//
//   build/bench/bench_qt_editor [--benchmark_filter=...]
//
// The offscreen platform is used unless QT_QPA_PLATFORM says otherwise.
// The program's editor is whatever widget the driver makes for WC_MLE (the
// widget named "mle-<window handle>", a QAbstractScrollArea); the
// benchmarks drive it only through the editor messages, through key events
// the program's loop dispatches, and through its vertical scroll bar, so
// they hold for any such widget.  Times run from the action to the end of
// the first paint of the editor (or of its viewport) after it.
//
//   KeyPress/<editor>/<text>/<where>/<chars>   one typed character in a
//       single line of word text or of hex digits (no break opportunity),
//       at the end and in the middle, 256k to 64M characters, and in an
//       empty editor.  median_ms is the median press beside the mean.
//       Also in the middle of an 8k line, whose key press changes the
//       screen below the caret as much as one in a long line does, while
//       QPlainTextEdit still lays it out quickly: what both editors pay
//       the display server for such a press.
//   KeyPressPaced/<editor>/...   the same presses 40 ms apart, as a quick
//       typist types, in an empty editor and in the middle of a 1M line:
//       back to back, a press may wait for the display server to finish
//       copying what the one before moved; at a person's pace it does not.
//   InsertLine/<editor>/<text>/<chars>   one line of 256k to 64M characters
//       inserted into an empty editor (MLM_INSERT; insertPlainText), until
//       painted.  For the program, scrollbar_ms is when the scroll bar's
//       range last changed within two seconds after the paint and stall_ms
//       the longest the event loop was held meanwhile.
//   InsertLine/ICU/<text>/<chars>   their baseline: ICU alone converts the
//       same bytes into fresh memory made ready alike (see insertLineIcu).
//   InsertLines76/<editor>   64 MiB of 76-character lines, until painted.
//   Scroll/<editor>/<how>   Page Down, Ctrl+End and a move of the scroll
//       bar in those 64 MiB, and Down on the bottom row and a notch of the
//       wheel (a row and three rows), until painted.
//   LineKey/<editor>/<key>   Enter (a new line) and Backspace (joining
//       two lines) in the middle of those 64 MiB, until painted.
//   Repaint/<editor>/<text>   a repaint of the whole screen in the middle of
//       a 256k line, nothing changed: the floor of a key press that moves
//       every row on screen (one in the middle of hex digits).
//   Memory/<editor>   the resident memory a 64 MiB paste of lines adds, per
//       character, once its source is freed.
//
// QPlainTextEdit re-lays out a whole paragraph on each edit and lays out
// hex digits in quadratic time, so on a QPlainTextEdit (the baseline, and
// the program's editor where the driver still uses one) the single-line
// sizes stop at 4M characters of words and 256k of hex digits for key
// presses, and 16M and 256k for inserts (BENCH_EDITOR_NO_CAPS=1 lifts
// that; a 1M line of hex digits takes QPlainTextEdit half a minute).
// A series also stops once one of its sizes takes longer than
// BENCH_EDITOR_BUDGET_S seconds (20 unless set).  A summary with the
// issue's bars closes the output.

#include "brantisel.h"
#include "driver.h"
#include "resource.h"
#include "textstore.h"

#include "bench_qt_events.h"

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unicode/ucnv.h>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double budgetSeconds() {
    static const double budget = [] {
        const char* s = std::getenv("BENCH_EDITOR_BUDGET_S");
        const double v = s ? std::strtod(s, nullptr) : 0;
        return v > 0 ? v : 20.0;
    }();
    return budget;
}

bool capsLifted() {
    const char* s = std::getenv("BENCH_EDITOR_NO_CAPS");
    return s && *s && *s != '0';
}

constexpr std::size_t kMi = std::size_t{1} << 20;
// The pause between paced key presses: 25 keys a second, faster than a
// quick typist.
constexpr int kPaceMs = 40;
// A single line of a few screens of text (at 800x600 a row holds about 80
// characters and the screen about 30 rows).
constexpr std::size_t kScreens = 8 * 1024;

// ---- Texts ------------------------------------------------------------------------

enum class TextKind { Words, Hex };

const char* kindName(TextKind k) { return k == TextKind::Words ? "words" : "hex"; }

// One line of ASCII: words and spaces, or hex digits without a break
// opportunity.
const std::string& lineText(TextKind kind, std::size_t chars) {
    static std::map<std::pair<int, std::size_t>, std::string> made;
    std::string& s = made[{static_cast<int>(kind), chars}];
    if (s.size() == chars) return s;
    std::mt19937 random(static_cast<unsigned>(chars));
    s.resize(chars);
    if (kind == TextKind::Hex) {
        static const char digits[] = "0123456789abcdef";
        for (char& c : s) c = digits[random() & 15];
    } else {
        static const char* const words[] = {"the", "quick", "brown", "fox", "jumps", "over", "lazy", "dog",
                                            "lorem", "ipsum", "dolor", "sit", "amet", "editor", "clipboard"};
        std::size_t i = 0;
        while (i < chars) {
            const char* w = words[random() % std::size(words)];
            for (; *w && i < chars; ++w) s[i++] = *w;
            if (i < chars) s[i++] = ' ';
        }
    }
    return s;
}

// 64 MiB of 76-character lines of words.
const std::string& linesText() {
    static const std::string s = [] {
        const std::string& words = lineText(TextKind::Words, 64 * kMi);
        std::string t = words;
        for (std::size_t i = 76; i < t.size(); i += 77) t[i] = '\n';
        return t;
    }();
    return s;
}

// ---- Paints and the program's loop ------------------------------------------------------

// Counts the paint events of each editor and of its children (a scroll
// area paints in its viewport).
class PaintCounter : public QObject {
public:
    void watch(QWidget* editor) { m_counts[editor] = 0; }
    int count(QWidget* editor) const { return m_counts.at(editor); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && watched->isWidgetType()) {
            auto* w = static_cast<QWidget*>(watched);
            for (auto& [editor, n] : m_counts)
                if (w == editor || editor->isAncestorOf(w)) ++n;
        }
        return false;
    }

private:
    std::map<QWidget*, int> m_counts;
};

PaintCounter& paints() {
    static PaintCounter* counter = [] {
        auto* c = new PaintCounter;
        qApp->installEventFilter(c);
        return c;
    }();
    return *counter;
}

// Dispatches what the program's queue holds, as its loop does.
void dispatchQueued() {
    while (!pm::host::queueEmpty()) {
        QMSG msg{};
        if (!WinGetMsg(hab, &msg, NULLHANDLE, 0, 0)) break;
        WinDispatchMsg(hab, &msg);
    }
}

void pumpFor(int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    pumpUntil([&] {
        dispatchQueued();
        return timer.elapsed() >= milliseconds;
    });
}

// Processes events until the editor has painted since `before`; false
// after a minute.
bool waitPainted(QWidget* editor, int before) {
    const auto start = Clock::now();
    while (paints().count(editor) == before) {
        if (secondsSince(start) > 60) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        dispatchQueued();
    }
    return true;
}

std::size_t residentBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
    return 0;
}

// ---- The two editors ----------------------------------------------------------------

// What a benchmark does to an editor, the same for both.
class Editor {
public:
    virtual ~Editor() = default;
    virtual QAbstractScrollArea* widget() const = 0;
    virtual void insert(const std::string& text) = 0;   // replaces the selection
    virtual void selectAll() = 0;
    virtual void clear() = 0;
    virtual void setCaret(long long pos) = 0;
    virtual long long length() const = 0;
    virtual void key(int key, Qt::KeyboardModifiers modifiers, const QString& text) = 0;
    // Whether the editor is a QPlainTextEdit, whose single-line sizes are
    // capped.
    bool plain() const { return qobject_cast<QPlainTextEdit*>(widget()) != nullptr; }

    // Replaces the whole text.
    void load(const std::string& text) {
        selectAll();
        insert(text);
        loaded = &text;
    }
    const std::string* loaded = nullptr;
};

void sendKey(QWidget* target, int key, Qt::KeyboardModifiers modifiers, const QString& text) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
    QApplication::sendEvent(target, &release);
}

class ProgramEditor : public Editor {
public:
    ProgramEditor(HWND hwnd, QAbstractScrollArea* widget) : m_hwnd(hwnd), m_widget(widget) {}
    QAbstractScrollArea* widget() const override { return m_widget; }
    void insert(const std::string& text) override { WinSendMsg(m_hwnd, MLM_INSERT, MPFROMP(text.c_str()), MPVOID); }
    void selectAll() override {
        WinSendMsg(m_hwnd, MLM_SETSEL, MPFROMLONG(0), MPFROMLONG(static_cast<LONG>(length())));
    }
    void clear() override {
        selectAll();
        WinSendMsg(m_hwnd, MLM_CLEAR, MPVOID, MPVOID);
        loaded = nullptr;
    }
    void setCaret(long long pos) override {
        WinSendMsg(m_hwnd, MLM_SETSEL, MPFROMLONG(static_cast<LONG>(pos)), MPFROMLONG(static_cast<LONG>(pos)));
    }
    long long length() const override { return LONGFROMMR(WinSendMsg(m_hwnd, MLM_QUERYTEXTLENGTH, MPVOID, MPVOID)); }
    void key(int key, Qt::KeyboardModifiers modifiers, const QString& text) override {
        // As a person types: to the widget with the focus, through the
        // program's loop.
        QWidget* target = m_widget->focusProxy() ? m_widget->focusProxy() : m_widget;
        sendKey(target, key, modifiers, text);
        dispatchQueued();
    }

private:
    HWND m_hwnd;
    QAbstractScrollArea* m_widget;
};

class PlainEditor : public Editor {
public:
    PlainEditor() {
        m_edit.setLineWrapMode(QPlainTextEdit::WidgetWidth);
        m_edit.setObjectName(QStringLiteral("baseline"));
    }
    QPlainTextEdit& edit() { return m_edit; }
    QAbstractScrollArea* widget() const override { return const_cast<QPlainTextEdit*>(&m_edit); }
    void insert(const std::string& text) override {
        m_edit.insertPlainText(QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())));
    }
    void selectAll() override { m_edit.selectAll(); }
    void clear() override {
        m_edit.clear();
        loaded = nullptr;
    }
    void setCaret(long long pos) override {
        QTextCursor c = m_edit.textCursor();
        c.setPosition(static_cast<int>(pos));
        m_edit.setTextCursor(c);
    }
    long long length() const override { return m_edit.document()->characterCount() - 1; }
    void key(int key, Qt::KeyboardModifiers modifiers, const QString& text) override {
        sendKey(&m_edit, key, modifiers, text);
    }

private:
    QPlainTextEdit m_edit;
};

// The program set up as main sets it up, and the bare editor beside it.
struct Session {
    HWND frame = NULLHANDLE;
    HWND client = NULLHANDLE;
    HWND editor = NULLHANDLE;
    std::unique_ptr<ProgramEditor> program;
    std::unique_ptr<PlainEditor> plain;
};

std::unique_ptr<Session> g_session;
bool g_sessionTried = false;

// The session, set up on first use.
Session* session() {
    std::unique_ptr<Session>& s = g_session;
    if (g_sessionTried) return s.get();
    g_sessionTried = true;
    auto made = std::make_unique<Session>();
    setenv("PM_CODEPAGE", "850", 1);
    hab = WinInitialize(0);
    hmq = WinCreateMsgQueue(hab, 0);
    if (!WinRegisterClass(hab, "Quorvel", ClientWndProc, CS_SIZEREDRAW, 0)) return nullptr;
    ULONG flFrameFlags = FCF_STANDARD;
    made->frame = WinCreateStdWindow(HWND_DESKTOP, WS_VISIBLE, &flFrameFlags, "Quorvel", "Brantisel", 0,
                                     NULLHANDLE, ID_MAINWND, &made->client);
    made->editor = WinCreateWindow(made->client, WC_MLE, "", WS_VISIBLE | MLS_WORDWRAP | MLS_BORDER | MLS_VSCROLL,
                                   0, 0, 0, 0, made->client, HWND_TOP, ID_EDITOR, nullptr, nullptr);
    if (!made->frame || !made->editor) return nullptr;
    pfnOldEditorProc = WinSubclassWindow(made->editor, EditorSubclassProc);
    static CHAR szFont[] = "10.Monotype Sans Duospace WT J";
    WinSetPresParam(made->editor, PP_FONTNAMESIZE, 30, szFont);

    const QString name = QStringLiteral("mle-%1").arg(made->editor, 0, 16);
    QWidget* found = nullptr;
    for (QWidget* w : QApplication::allWidgets())
        if (w->objectName() == name) found = w;
    if (!found) return nullptr;
    auto* area = qobject_cast<QAbstractScrollArea*>(found);
    if (!area) area = found->findChild<QAbstractScrollArea*>();
    if (!area) return nullptr;
    found->window()->resize(800, 600);
    pumpUntil([&] {
        dispatchQueued();
        return area->isVisible() && area->width() > 0;
    });
    pumpFor(100);
    made->program = std::make_unique<ProgramEditor>(made->editor, area);

    made->plain = std::make_unique<PlainEditor>();
    made->plain->edit().setFont(area->font());
    made->plain->edit().resize(area->size());
    made->plain->edit().show();
    pumpFor(200);
    paints().watch(made->program->widget());
    paints().watch(made->plain->widget());
    s = std::move(made);
    return s.get();
}

// Takes the program's windows down while Qt is still there.
void endSession() {
    if (!g_session) return;
    g_session->plain.reset();
    WinDestroyWindow(g_session->frame);
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
    hab = NULLHANDLE;
    hmq = NULLHANDLE;
    pfnOldEditorProc = nullptr;
    unsetenv("PM_CODEPAGE");
    g_session.reset();
}

Editor* editorFor(bool program) {
    Session* s = session();
    if (!s) return nullptr;
    return program ? static_cast<Editor*>(s->program.get()) : s->plain.get();
}

// ---- Series that stop -------------------------------------------------------------------

// Series (a benchmark's name without its size) that took too long at a
// smaller size.
std::set<std::string>& stopped() {
    static std::set<std::string> s;
    return s;
}

bool skipIfStopped(benchmark::State& state, const std::string& series) {
    if (!stopped().count(series)) return false;
    state.SkipWithError("skipped: a smaller size of this series ran over the budget");
    return true;
}

// The largest single line a QPlainTextEdit gets in a series.
std::size_t plainCap(TextKind kind, bool keyPress) {
    if (capsLifted()) return SIZE_MAX;
    if (keyPress) return kind == TextKind::Words ? 4 * kMi : kMi / 4;
    return kind == TextKind::Words ? 16 * kMi : kMi / 4;
}

// Loads a text into an editor unless it holds it already, then waits for
// the paint and lets the editor settle.  False when that ran over the
// budget (the series stops).
bool ensureLoaded(Editor& e, const std::string& text, const std::string& series) {
    if (e.loaded == &text) return true;
    const auto start = Clock::now();
    const int before = paints().count(e.widget());
    e.load(text);
    // An empty text loaded into an empty editor changes nothing on screen.
    e.widget()->viewport()->update();
    waitPainted(e.widget(), before);
    pumpFor(300);
    if (secondsSince(start) > budgetSeconds()) {
        stopped().insert(series);
        return false;
    }
    return true;
}

// ---- Key presses ---------------------------------------------------------------------

void keyPress(benchmark::State& state, bool program, TextKind kind, bool middle, std::size_t chars, int pauseMs = 0) {
    Editor* e = editorFor(program);
    if (!e) return state.SkipWithError("no session");
    const std::string series = std::string(program ? "program" : "plain") +
                               (chars ? std::string(kindName(kind)) + (middle ? "/middle" : "/end") : "/empty");
    if (skipIfStopped(state, series)) return;
    if (e->plain() && chars > plainCap(kind, true)) return state.SkipWithError("skipped: beyond a QPlainTextEdit's cap");
    static const std::string empty;
    if (!ensureLoaded(*e, chars ? lineText(kind, chars) : empty, series))
        return state.SkipWithError("skipped: loading ran over the budget");
    e->setCaret(middle ? static_cast<long long>(chars / 2) : e->length());
    pumpFor(50);
    const QString x = QStringLiteral("x");
    // One key untimed first: what an editor makes once on the first typed
    // character (the codepage's tables, glyphs of the font) is not a cost
    // of each key press, in the empty editor or in any other.
    {
        const int before = paints().count(e->widget());
        e->key(Qt::Key_X, Qt::NoModifier, x);
        if (!waitPainted(e->widget(), before)) return state.SkipWithError("no paint after the key");
        pumpFor(20);
    }
    // The median beside the mean: one key press that waits behind a timer
    // of the editor's own (a slice of the background measure, the caret's
    // blink) moves the mean of a few presses by half.
    std::vector<double> times;
    for (auto _ : state) {
        const int before = paints().count(e->widget());
        const auto start = Clock::now();
        e->key(Qt::Key_X, Qt::NoModifier, x);
        if (!waitPainted(e->widget(), before)) return state.SkipWithError("no paint after the key");
        const double seconds = secondsSince(start);
        state.SetIterationTime(seconds);
        times.push_back(seconds);
        if (seconds > budgetSeconds()) stopped().insert(series);
        if (pauseMs > 0) pumpFor(pauseMs);
    }
    if (!times.empty()) {
        std::nth_element(times.begin(), times.begin() + static_cast<std::ptrdiff_t>(times.size() / 2), times.end());
        state.counters["median_ms"] = times[times.size() / 2] * 1000;
    }
    // The text stays loaded for the next benchmark of the same size; the
    // few typed characters do not matter to it.
}

// A repaint of the whole screen with nothing changed, in the middle of a
// single line: what drawing a screen of that text costs alone.  A key
// press in the middle of hex digits moves every row below it by one
// character, so no view can repaint less than that for it; this is its
// floor, measured the same way, on the same text.
void repaint(benchmark::State& state, bool program, TextKind kind) {
    Editor* e = editorFor(program);
    if (!e) return state.SkipWithError("no session");
    const std::size_t chars = kMi / 4;
    if (!ensureLoaded(*e, lineText(kind, chars), std::string("repaint") + (program ? "program" : "plain")))
        return state.SkipWithError("loading ran over the budget");
    e->setCaret(static_cast<long long>(chars / 2));
    pumpFor(50);
    {
        const int before = paints().count(e->widget());
        e->widget()->viewport()->update();
        if (!waitPainted(e->widget(), before)) return state.SkipWithError("no paint");
    }
    for (auto _ : state) {
        const int before = paints().count(e->widget());
        const auto start = Clock::now();
        e->widget()->viewport()->update();
        if (!waitPainted(e->widget(), before)) return state.SkipWithError("no paint");
        state.SetIterationTime(secondsSince(start));
    }
}

// ---- Inserts ---------------------------------------------------------------------------

// The scroll bar's last range change, and the longest gap between ticks of
// a 1 ms timer, over two seconds after the first paint.
struct Settling {
    double scrollBarMs = 0;
    double stallMs = 0;
};

Settling watchSettling(Editor& e, Clock::time_point start) {
    Settling out;
    QScrollBar* bar = e.widget()->verticalScrollBar();
    QMetaObject::Connection c = QObject::connect(bar, &QScrollBar::rangeChanged, [&](int, int) {
        out.scrollBarMs = secondsSince(start) * 1e3;
    });
    QTimer tick;
    tick.setInterval(1);
    auto last = Clock::now();
    QObject::connect(&tick, &QTimer::timeout, [&] {
        out.stallMs = std::max(out.stallMs, secondsSince(last) * 1e3);
        last = Clock::now();
    });
    tick.start();
    const auto watchStart = Clock::now();
    while (secondsSince(watchStart) < 2.0) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        dispatchQueued();
    }
    QObject::disconnect(c);
    return out;
}

void insertTimed(benchmark::State& state, Editor& e, const std::string& text, const std::string& series,
                 bool settle) {
    double scrollBar = 0, stall = 0;
    for (auto _ : state) {
        state.PauseTiming();
        e.clear();
        pumpFor(100);
        state.ResumeTiming();
        const int before = paints().count(e.widget());
        const auto start = Clock::now();
        e.insert(text);
        if (!waitPainted(e.widget(), before)) return state.SkipWithError("no paint after the insert");
        const double seconds = secondsSince(start);
        state.SetIterationTime(seconds);
        if (e.length() != static_cast<long long>(text.size())) return state.SkipWithError("the editor lost text");
        if (settle) {
            const Settling s = watchSettling(e, start);
            scrollBar = std::max(scrollBar, s.scrollBarMs);
            stall = std::max(stall, s.stallMs);
        }
        if (seconds > budgetSeconds()) stopped().insert(series);
    }
    e.clear();
    pumpFor(100);
    if (settle) {
        state.counters["scrollbar_ms"] = scrollBar;
        state.counters["stall_ms"] = stall;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void insertLine(benchmark::State& state, bool program, TextKind kind, std::size_t chars) {
    Editor* e = editorFor(program);
    if (!e) return state.SkipWithError("no session");
    const std::string series = std::string("insert") + (program ? "program" : "plain") + kindName(kind);
    if (skipIfStopped(state, series)) return;
    if (e->plain() && chars > plainCap(kind, false)) return state.SkipWithError("skipped: beyond a QPlainTextEdit's cap");
    insertTimed(state, *e, lineText(kind, chars), series, program);
}

void insertLines(benchmark::State& state, bool program) {
    Editor* e = editorFor(program);
    if (!e) return state.SkipWithError("no session");
    insertTimed(state, *e, linesText(), std::string("lines") + (program ? "program" : "plain"), false);
}

// The baseline of the line inserts: ICU alone turns the same bytes of
// codepage 850 into UTF-16, in a fresh buffer made ready with the same
// care as the editor's (huge pages, made present in two halves by two
// threads before the conversion writes), and keeps it as the editor keeps
// its text.  The editor's undo holds the text a clear removed while the
// next insert arrives, and the watch after each insert lasts two seconds;
// so the one before is let go only after the next is made, and two
// seconds pass first; except where the editor lets the text it cleared go
// before the insert makes its own, because the insert pushes that undo
// step out of the undo bound (TextStore::makeRoomFor): there the one
// before goes first here too.  What the machine charges for fresh memory
// is then the same on both sides: on a virtual machine that hands freed memory
// back to its host, memory idle for a few seconds costs several times
// more to take back than what was just freed.
std::unique_ptr<char16_t[]> icuFresh(const std::string& bytes, UConverter* converter, std::size_t& produced) {
    const std::size_t capacity = bytes.size() + 1;
    std::unique_ptr<char16_t[]> out(new char16_t[capacity]);
    const std::size_t size = capacity * sizeof(char16_t);
    constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
    const auto begin = (reinterpret_cast<std::uintptr_t>(out.get()) + kHuge - 1) & ~(kHuge - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(out.get()) + size) & ~(kHuge - 1);
    if (end > begin + 4 * kHuge) {
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
        const std::uintptr_t middle = begin + ((end - begin) / 2 & ~(kHuge - 1));
        std::thread other([&] { ::madvise(reinterpret_cast<void*>(middle), end - middle, MADV_POPULATE_WRITE); });
        ::madvise(reinterpret_cast<void*>(begin), middle - begin, MADV_POPULATE_WRITE);
        other.join();
    }
    UErrorCode error = U_ZERO_ERROR;
    ucnv_resetToUnicode(converter);
    produced = static_cast<std::size_t>(ucnv_toUChars(converter, reinterpret_cast<UChar*>(out.get()),
                                                      static_cast<int32_t>(capacity), bytes.data(),
                                                      static_cast<int32_t>(bytes.size()), &error));
    if (U_FAILURE(error)) return nullptr;
    return out;
}

void insertLineIcu(benchmark::State& state, TextKind kind, std::size_t chars) {
    const std::string& bytes = lineText(kind, chars);
    UErrorCode error = U_ZERO_ERROR;
    std::unique_ptr<UConverter, void (*)(UConverter*)> converter(ucnv_open("ibm-850", &error), ucnv_close);
    if (U_FAILURE(error)) return state.SkipWithError("no converter for codepage 850");
    std::unique_ptr<char16_t[]> kept;
    for (auto _ : state) {
        pumpFor(100);
        std::size_t produced = 0;
        // As the editor bounds its undo: the text cleared, and the fewest
        // units the insert can make (a quarter of its bytes).
        if (kept && static_cast<pm::TextPos>(chars + chars / 4) > pm::TextStore::kMaxUndoUnits) kept.reset();
        const auto start = Clock::now();
        std::unique_ptr<char16_t[]> made = icuFresh(bytes, converter.get(), produced);
        state.SetIterationTime(secondsSince(start));
        if (!made || produced != chars) return state.SkipWithError("the conversion failed");
        benchmark::DoNotOptimize(made[chars / 2]);
        pumpFor(2000);
        kept = std::move(made);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * chars));
}

// ---- Scrolling -------------------------------------------------------------------------

enum class Scroll { PageDown, CtrlEnd, Drag, Down, Wheel };

void scroll(benchmark::State& state, bool program, Scroll how) {
    Editor* e = editorFor(program);
    if (!e) return state.SkipWithError("no session");
    if (!ensureLoaded(*e, linesText(), std::string("scroll") + (program ? "program" : "plain"))) return state.SkipWithError("loading ran over the budget");
    e->setCaret(0);
    pumpFor(100);
    QScrollBar* bar = e->widget()->verticalScrollBar();
    if (how == Scroll::Down) {
        // The caret goes to the bottom row first: from there each Down
        // moves the view by a row.
        for (int k = 0; k < 1000 && bar->value() == 0; ++k) {
            const int before = paints().count(e->widget());
            e->key(Qt::Key_Down, Qt::NoModifier, QString());
            waitPainted(e->widget(), before);
        }
        pumpFor(20);
    }
    std::mt19937 random(5);
    for (auto _ : state) {
        if (how == Scroll::CtrlEnd) {
            state.PauseTiming();
            const int home = paints().count(e->widget());
            e->key(Qt::Key_Home, Qt::ControlModifier, QString());
            waitPainted(e->widget(), home);
            pumpFor(20);
            state.ResumeTiming();
        }
        const int before = paints().count(e->widget());
        const auto start = Clock::now();
        switch (how) {
            case Scroll::PageDown: e->key(Qt::Key_PageDown, Qt::NoModifier, QString()); break;
            case Scroll::CtrlEnd: e->key(Qt::Key_End, Qt::ControlModifier, QString()); break;
            case Scroll::Drag: {
                // A drag moves the slider step by step; each step is one
                // new position far from the last.
                const int value = std::uniform_int_distribution<int>(bar->minimum(), bar->maximum())(random);
                bar->setSliderDown(true);
                bar->setSliderPosition(value);
                bar->setSliderDown(false);
                break;
            }
            case Scroll::Down: e->key(Qt::Key_Down, Qt::NoModifier, QString()); break;
            case Scroll::Wheel: {
                // One notch of the wheel: three rows.
                QWidget* view = e->widget()->viewport();
                const QPointF at(view->width() / 2.0, view->height() / 2.0);
                QWheelEvent wheel(at, view->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                                  Qt::NoScrollPhase, false);
                QApplication::sendEvent(view, &wheel);
                break;
            }
        }
        if (!waitPainted(e->widget(), before)) return state.SkipWithError("no paint after scrolling");
        state.SetIterationTime(secondsSince(start));
    }
}

// ---- New lines and joins in many lines ------------------------------------------------

enum class LineKey { Enter, Join };

// Enter splits a line in the middle of the 64 MiB of lines; Backspace at
// the start of the line after it joins the two again.  Each iteration
// times one of the two and undoes it untimed, so the text stays the same.
void lineKey(benchmark::State& state, bool program, LineKey which) {
    Editor* e = editorFor(program);
    if (!e) return state.SkipWithError("no session");
    if (!ensureLoaded(*e, linesText(), std::string("linekey") + (program ? "program" : "plain")))
        return state.SkipWithError("loading ran over the budget");
    // Forty characters into the line that holds the middle of the text.
    const long long middle = static_cast<long long>(linesText().size() / 2 / 77 * 77 + 40);
    e->setCaret(middle);
    pumpFor(50);
    const QString enter = QStringLiteral("\r");
    const auto press = [&](bool timed, bool newLine) {
        const int before = paints().count(e->widget());
        const auto start = Clock::now();
        if (newLine) e->key(Qt::Key_Return, Qt::NoModifier, enter);
        else e->key(Qt::Key_Backspace, Qt::NoModifier, QString());
        if (!waitPainted(e->widget(), before)) return false;
        if (timed) state.SetIterationTime(secondsSince(start));
        return true;
    };
    for (auto _ : state) {
        if (which == LineKey::Join && !press(false, true)) return state.SkipWithError("no paint after Enter");
        if (!press(true, which == LineKey::Enter)) return state.SkipWithError("no paint after the key");
        if (which == LineKey::Enter && !press(false, false)) return state.SkipWithError("no paint after Backspace");
        pumpFor(5);
    }
    if (e->length() != static_cast<long long>(linesText().size())) state.SkipWithError("the text changed");
}

// ---- Memory ----------------------------------------------------------------------------

// The resident memory a paste of 64 MiB of lines adds, per character.  The
// pasted bytes are resident before and after, so they do not count.
void memory(benchmark::State& state, bool program) {
    Editor* e = editorFor(program);
    if (!e) return state.SkipWithError("no session");
    const std::string& text = linesText();
    double perChar = 0;
    for (auto _ : state) {
        e->clear();
        pumpFor(200);
        malloc_trim(0);
        const double before = static_cast<double>(residentBytes());
        const int painted = paints().count(e->widget());
        const auto start = Clock::now();
        e->insert(text);
        waitPainted(e->widget(), painted);
        state.SetIterationTime(secondsSince(start));
        pumpFor(2000);
        malloc_trim(0);
        perChar = (static_cast<double>(residentBytes()) - before) / static_cast<double>(text.size());
    }
    state.counters["bytes_per_char"] = perChar;
    e->clear();
    pumpFor(200);
}

// ---- The summary -------------------------------------------------------------------------

class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& reports) override {
        ConsoleReporter::ReportRuns(reports);
        for (const auto& run : reports) {
            if (run.error_occurred) continue;
            const std::string name = run.benchmark_name();
            m_ms[name] = run.GetAdjustedRealTime();  // the unit is milliseconds
            for (const auto& [counter, value] : run.counters) m_counters[name + "." + counter] = value.value;
        }
    }

    void printSummary(const std::vector<std::size_t>& keySizes, const std::vector<std::size_t>& insertSizes) {
        std::printf("\nSummary (ms, means over the iterations; %u cores):\n",
                    std::max(1u, static_cast<unsigned>(std::thread::hardware_concurrency())));
        for (const char* editor : {"Program", "PlainQt"}) {
            const double empty = ms(std::string("KeyPress/") + editor + "/empty");
            const double emptyMedian = counter(std::string("KeyPress/") + editor + "/empty", "median_ms");
            std::printf(" %s, key press in an empty editor: %s (median %s)\n", editor, fmt(empty).c_str(),
                        fmt(emptyMedian).c_str());
            for (const char* text : {"words", "hex"})
                for (const char* where : {"end", "middle"}) {
                    const std::string base = std::string("KeyPress/") + editor + "/" + text + "/" + where + "/";
                    std::printf("   key press %-6s %-6s", text, where);
                    series(base, keySizes);
                    perDoubling(base, keySizes, 1.1);
                    double worst = 0;
                    for (std::size_t n : keySizes) worst = std::max(worst, ms(base + std::to_string(n)) / empty);
                    if (empty > 0 && worst > 0) {
                        std::printf("  worst vs empty %.2fx (bar <= 2x)%s", worst, std::strcmp(editor, "Program") == 0 ? (worst <= 2 ? " met" : " MISSED") : "");
                    }
                    // The same on the medians of the presses.
                    double worstMedian = 0;
                    for (std::size_t n : keySizes)
                        worstMedian = std::max(worstMedian, counter(base + std::to_string(n), "median_ms") / emptyMedian);
                    if (emptyMedian > 0 && worstMedian > 0)
                        std::printf("; on medians %.2fx%s", worstMedian, std::strcmp(editor, "Program") == 0 ? (worstMedian <= 2 ? " met" : " MISSED") : "");
                    std::printf("\n");
                }
            // The presses at a person's pace, against the empty editor's at
            // the same pace.
            const double paced = ms(std::string("KeyPressPaced/") + editor + "/empty");
            if (paced > 0) {
                std::printf("   key presses %d ms apart: empty %s (median %s)", kPaceMs, fmt(paced).c_str(),
                            fmt(counter(std::string("KeyPressPaced/") + editor + "/empty", "median_ms")).c_str());
                for (const char* text : {"words", "hex"}) {
                    const std::string name = std::string("KeyPressPaced/") + editor + "/" + text + "/middle/" + std::to_string(kMi);
                    if (ms(name) > 0)
                        std::printf(", %s middle 1M %s (%.2fx; median %.2fx)", text, fmt(ms(name)).c_str(), ms(name) / paced,
                                    counter(name, "median_ms") /
                                        counter(std::string("KeyPressPaced/") + editor + "/empty", "median_ms"));
                }
                std::printf("\n");
            }
            {
                std::printf("   key press in the middle of an %zuk line (a screen below the caret):", kScreens / 1024);
                for (const char* text : {"words", "hex"}) {
                    const double t = ms(std::string("KeyPress/") + editor + "/" + text + "/middle/" + std::to_string(kScreens));
                    std::printf(" %s %s", text, fmt(t).c_str());
                    if (empty > 0 && t > 0) std::printf(" (%.2fx the empty editor's)", t / empty);
                }
                std::printf("\n");
            }
            for (const char* text : {"words", "hex"}) {
                const double full = ms(std::string("Repaint/") + editor + "/" + text);
                std::printf("   repaint of a whole screen of %-5s (256k, middle), nothing changed: %s", text, fmt(full).c_str());
                if (empty > 0 && full > 0) std::printf(" (%.2fx the empty editor's key press)", full / empty);
                std::printf("\n");
            }
            for (const char* text : {"words", "hex"}) {
                const std::string base = std::string("InsertLine/") + editor + "/" + text + "/";
                std::printf("   insert line %-6s   ", text);
                series(base, insertSizes);
                perDoubling(base, insertSizes, 2.1);
                const std::string at16 = base + std::to_string(16 * kMi);
                if (ms(at16) > 0) std::printf("  at 16M %s (bar <= 100)", fmt(ms(at16)).c_str());
                // The watch ends two seconds after the first paint, so a
                // last change past 2000 ms means the range was still moving.
                if (counter(at16, "scrollbar_ms") > 0)
                    std::printf("  at 16M the scroll bar settled at %s%s, longest stall %s",
                                fmt(counter(at16, "scrollbar_ms")).c_str(),
                                counter(at16, "scrollbar_ms") >= 2000 ? " (still moving at 2 s)" : "",
                                fmt(counter(at16, "stall_ms")).c_str());
                std::printf("\n");
                const std::string icu = std::string("InsertLine/ICU/") + text + "/";
                if (std::strcmp(editor, "Program") == 0 && ms(icu + std::to_string(insertSizes.back())) > 0) {
                    std::printf("     ICU alone, alike   ");
                    series(icu, insertSizes);
                    perDoubling(icu, insertSizes, 0);
                    std::printf("  the program's time over ICU's:");
                    for (std::size_t n : insertSizes) {
                        const double a = ms(base + std::to_string(n)), b = ms(icu + std::to_string(n));
                        std::printf(" %s", a > 0 && b > 0 ? (fmt(a / b) + "x").c_str() : "-");
                    }
                    std::printf("\n");
                }
            }
            for (const char* how : {"PageDown", "CtrlEnd", "Drag", "Down", "Wheel"}) {
                const double t = ms(std::string("Scroll/") + editor + "/" + how);
                std::printf("   scroll %-8s in 64 MiB: %s (bar <= 16)%s\n", how, fmt(t).c_str(),
                            t > 0 && std::strcmp(editor, "Program") == 0 ? (t <= 16 ? " met" : " MISSED") : "");
            }
            for (const char* key : {"Enter", "Join"}) {
                const double t = ms(std::string("LineKey/") + editor + "/" + key);
                std::printf("   %-5s in the middle of 64 MiB of lines: %s (%.2fx the empty editor's key press)\n", key,
                            fmt(t).c_str(), empty > 0 ? t / empty : 0.0);
            }
            const double perChar = counter(std::string("Memory/") + editor, "bytes_per_char");
            if (perChar > 0)
                std::printf("   resident memory after a 64 MiB paste: %.2f bytes per character (bar <= 4)\n", perChar);
        }
        const double ours = ms("InsertLines76/Program"), theirs = ms("InsertLines76/PlainQt");
        if (ours > 0 && theirs > 0)
            std::printf(" 64 MiB of 76-character lines until painted: %s vs %s = %.2fx (bar <= 0.5x) %s\n",
                        fmt(ours).c_str(), fmt(theirs).c_str(), ours / theirs, ours / theirs <= 0.5 ? "met" : "MISSED");
    }

private:
    // A result by the benchmark's name without the suffixes the library
    // adds ("/iterations:N/manual_time").
    double ms(const std::string& name) const {
        for (const auto& [n, v] : m_ms)
            if (n.rfind(name + "/", 0) == 0) return v;
        return 0;
    }
    double counter(const std::string& name, const std::string& which) const {
        for (const auto& [n, v] : m_counters)
            if (n.rfind(name + "/", 0) == 0 && n.size() > which.size() &&
                n.compare(n.size() - which.size(), which.size(), which) == 0)
                return v;
        return 0;
    }
    static std::string fmt(double v) {
        if (v <= 0) return "-";
        char buf[32];
        std::snprintf(buf, sizeof buf, v < 10 ? "%.2f" : "%.0f", v);
        return buf;
    }
    void series(const std::string& base, const std::vector<std::size_t>& sizes) const {
        for (std::size_t n : sizes) std::printf(" %8s", fmt(ms(base + std::to_string(n))).c_str());
    }
    // The growth per doubling of the size from the smallest to the largest
    // measured size, and the worst between neighbouring sizes (which one
    // noisy figure can spoil).
    void perDoubling(const std::string& base, const std::vector<std::size_t>& sizes, double bar) const {
        auto growth = [](double a, double b, std::size_t na, std::size_t nb) {
            return std::pow(b / a, 1.0 / std::log2(double(nb) / double(na)));
        };
        double worst = 0;
        std::size_t first = 0, last = 0;
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            if (ms(base + std::to_string(sizes[i])) <= 0) continue;
            if (!first) first = sizes[i];
            last = sizes[i];
            if (i > 0) {
                const double a = ms(base + std::to_string(sizes[i - 1])), b = ms(base + std::to_string(sizes[i]));
                if (a > 0) worst = std::max(worst, growth(a, b, sizes[i - 1], sizes[i]));
            }
        }
        if (first && last > first) {
            const double overall = growth(ms(base + std::to_string(first)), ms(base + std::to_string(last)), first, last);
            std::printf("  per doubling %.2fx, worst step %.2fx", overall, worst);
            if (bar > 0) std::printf(" (bar <= %.1fx)", bar);
        }
    }

    std::map<std::string, double> m_ms;
    std::map<std::string, double> m_counters;
};

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    const std::vector<std::size_t> keySizes = {kMi / 4, kMi, 4 * kMi, 16 * kMi, 64 * kMi};
    const std::vector<std::size_t> insertSizes = {kMi / 4, kMi, 4 * kMi, 16 * kMi, 64 * kMi};
    // Each key press series types 50 characters into the program's editor:
    // a press takes a tenth of a millisecond, and one of ten that waits
    // behind a timer or the display server moves the mean of ten by half.
    // A QPlainTextEdit, whose presses in a long line take up to a second
    // each, types 10.  BENCH_EDITOR_KEYS=N types N into either (enough
    // samples for a profiler), and presses Enter and Backspace twice as
    // often.
    const char* keys = std::getenv("BENCH_EDITOR_KEYS");
    const int keysAsked = keys && std::atoi(keys) > 0 ? std::atoi(keys) : 0;
    const auto pressesFor = [keysAsked](bool program) { return keysAsked > 0 ? keysAsked : program ? 50 : 10; };
    auto add = [](const std::string& name, int iterations, auto function) {
        benchmark::RegisterBenchmark(name.c_str(), function)
            ->Iterations(iterations)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    };
    // Memory first, while the process holds nothing else of size.
    for (bool program : {false, true}) {
        const std::string editor = program ? "Program" : "PlainQt";
        add("Memory/" + editor, 1, [program](benchmark::State& s) { memory(s, program); });
    }
    for (bool program : {true, false}) {
        const std::string editor = program ? "Program" : "PlainQt";
        const int presses = pressesFor(program);
        add("KeyPress/" + editor + "/empty", std::max(20, presses),
            [program](benchmark::State& s) { keyPress(s, program, TextKind::Words, false, 0); });
        for (TextKind kind : {TextKind::Words, TextKind::Hex})
            for (std::size_t n : keySizes)
                for (bool middle : {false, true})
                    add("KeyPress/" + editor + "/" + kindName(kind) + (middle ? "/middle/" : "/end/") + std::to_string(n),
                        presses, [=](benchmark::State& s) { keyPress(s, program, kind, middle, n); });
        // A line of a few screens: a key press in its middle changes the
        // whole screen below the caret, as in the middle of a long line,
        // while QPlainTextEdit still lays the line out quickly; so both
        // editors pay the display server's part alike.
        for (TextKind kind : {TextKind::Words, TextKind::Hex})
            add("KeyPress/" + editor + "/" + kindName(kind) + "/middle/" + std::to_string(kScreens), presses,
                [=](benchmark::State& s) { keyPress(s, program, kind, true, kScreens); });
        add("KeyPressPaced/" + editor + "/empty", 20,
            [program](benchmark::State& s) { keyPress(s, program, TextKind::Words, false, 0, kPaceMs); });
        if (program)
            for (TextKind kind : {TextKind::Words, TextKind::Hex})
                add("KeyPressPaced/" + editor + "/" + kindName(kind) + "/middle/" + std::to_string(kMi), 20,
                    [=](benchmark::State& s) { keyPress(s, program, kind, true, kMi, kPaceMs); });
        for (TextKind kind : {TextKind::Words, TextKind::Hex})
            add("Repaint/" + editor + "/" + kindName(kind), presses,
                [=](benchmark::State& s) { repaint(s, program, kind); });
        for (TextKind kind : {TextKind::Words, TextKind::Hex})
            for (std::size_t n : insertSizes)
                add("InsertLine/" + editor + "/" + kindName(kind) + "/" + std::to_string(n), 3,
                    [=](benchmark::State& s) { insertLine(s, program, kind, n); });
        if (program)
            for (TextKind kind : {TextKind::Words, TextKind::Hex})
                for (std::size_t n : insertSizes)
                    add("InsertLine/ICU/" + std::string(kindName(kind)) + "/" + std::to_string(n), 3,
                        [=](benchmark::State& s) { insertLineIcu(s, kind, n); });
        add("InsertLines76/" + editor, 3, [program](benchmark::State& s) { insertLines(s, program); });
        add("Scroll/" + editor + "/PageDown", 20, [program](benchmark::State& s) { scroll(s, program, Scroll::PageDown); });
        add("Scroll/" + editor + "/CtrlEnd", 10, [program](benchmark::State& s) { scroll(s, program, Scroll::CtrlEnd); });
        add("Scroll/" + editor + "/Drag", 20, [program](benchmark::State& s) { scroll(s, program, Scroll::Drag); });
        add("Scroll/" + editor + "/Down", 20, [program](benchmark::State& s) { scroll(s, program, Scroll::Down); });
        add("Scroll/" + editor + "/Wheel", 20, [program](benchmark::State& s) { scroll(s, program, Scroll::Wheel); });
        add("LineKey/" + editor + "/Enter", 2 * presses, [program](benchmark::State& s) { lineKey(s, program, LineKey::Enter); });
        add("LineKey/" + editor + "/Join", 2 * presses, [program](benchmark::State& s) { lineKey(s, program, LineKey::Join); });
    }

    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    endSession();
    reporter.printSummary(keySizes, insertSizes);
    benchmark::Shutdown();
    return 0;
}
