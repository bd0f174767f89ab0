// The clipboard bridge against owners and readers that push it: a list of
// 200,000 targets, and many readers of one large copy at once.  Run by hand
// under xvfb-run:
//
//   QT_QPA_PLATFORM=xcb xvfb-run -a build/bench/bench_qt_hostile
//
// Import against the list's length: the bridge pastes a short text (and a
// 1 MiB one) from an owner (tests/desktop/hostile_peer) that lists 3
// targets, and from one that lists 200,000 targets that are not text
// before the same 3; the program's whole paste (MLM_PASTE into the
// subclassed editor, until the text stands in it) the same way.  The paste
// never asks for the owner's list; reading the 200,000-target list alone is
// measured beside it, as what a paste that read the list would pay at
// least.  Qt's own clipboard pasting from the 3-target owner is the
// baseline.  Bar: the 200,000-target paste within 2x the 3-target one.
//
// Readers of one copy: N readers (hostile_peer reader --read, each its own
// process) fetch a 64 MiB text/unicode copy at once while the bridge serves
// them; the counter is the bench process's extra peak resident memory,
// against the same readers of a bare Qt program that offers the same bytes.
// Bar: 20 readers within 3x the text's size.

#include "../platform/qt/clipboard.h"
#include "../platform/qt/xcbselection.h"

#include "brantisel.h"
#include "resource.h"

#include "bench_qt_events.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QProcess>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr ULONG kUnicodeFormat = 0xC001;
constexpr std::size_t kCopyBytes = std::size_t{64} << 20;
constexpr char kPasted[] = "a short text from the other application";

std::map<std::string, double>& figures() {
    static std::map<std::string, double> m;
    return m;
}

// A hostile_peer owner listing `junk` made-up targets before TARGETS and
// UTF8_STRING, until destroyed.
class PeerOwner {
public:
    PeerOwner(pm::qt::ClipboardBridge& bridge, long junk, long long textBytes = 0) {
        bridge.publish({}, 850);
        QStringList args{"owner", "--junk", QString::number(junk)};
        args << (textBytes ? QStringList{"--size", QString::number(textBytes)} : QStringList{"--text", kPasted});
        m_process.start(HOSTILE_PEER, args);
        ok = m_process.waitForStarted() && m_process.waitForReadyRead(120000) &&
             m_process.readLine().trimmed() == "ready" && pumpUntil([&] { return bridge.foreign(); });
    }
    ~PeerOwner() {
        m_process.kill();
        m_process.waitForFinished();
    }
    bool ok = false;

private:
    QProcess m_process;
};

// Arguments: the targets listed (made-up ones and TARGETS and UTF8_STRING),
// and the text's bytes (0: a short text).
void BM_PasteFromTargets(benchmark::State& state) {
    const long listed = state.range(0);
    pm::qt::ClipboardBridge bridge;
    PeerOwner owner(bridge, listed - 2, state.range(1));
    if (!owner.ok) {
        state.SkipWithError("hostile_peer did not take the clipboard");
        return;
    }
    for (auto _ : state) {
        bridge.foreign();  // a new paste: nothing learnt of the owner is kept
        pm::BlockPtr block = bridge.import(kUnicodeFormat, "text/unicode", 850);
        if (!block) state.SkipWithError("nothing pasted");
        benchmark::DoNotOptimize(block);
    }
    state.counters["targets"] = static_cast<double>(listed);
}

// Reading the owner's list of targets and nothing else: the least that a
// paste which read the list would cost.
void BM_ReadTargetsList(benchmark::State& state) {
    const long listed = state.range(0);
    pm::qt::ClipboardBridge bridge;
    PeerOwner owner(bridge, listed - 2);
    auto reader = pm::qt::XcbSelectionReader::open({});
    if (!owner.ok || !reader) {
        state.SkipWithError("no owner or no X connection");
        return;
    }
    const xcb_atom_t targets = reader->atom("TARGETS");
    for (auto _ : state) {
        const auto list = reader->fetch(targets, pm::qt::ClipboardBridge::kTransferLimit);
        if (list.bytes.size() != static_cast<qsizetype>(listed * 4)) state.SkipWithError("no list");
        benchmark::DoNotOptimize(list);
    }
}

void BM_PasteFromTargetsQtClipboard(benchmark::State& state) {
    pm::qt::ClipboardBridge bridge;
    PeerOwner owner(bridge, 1);
    if (!owner.ok) {
        state.SkipWithError("hostile_peer did not take the clipboard");
        return;
    }
    for (auto _ : state) {
        // Qt keeps the owner's list of targets between calls: this is its
        // fetch of the text alone.
        const QString text = QGuiApplication::clipboard()->text();
        if (text != QLatin1String(kPasted)) state.SkipWithError("nothing pasted");
        benchmark::DoNotOptimize(text);
    }
}

// The program in a window of its own, as it starts, with the paste sent to
// its subclassed editor.
void BM_ProgramPasteFromTargets(benchmark::State& state) {
    const long listed = state.range(0);
    hab = WinInitialize(0);
    hmq = WinCreateMsgQueue(hab, 0);
    HWND client = NULLHANDLE;
    ULONG flFrameFlags = FCF_STANDARD;
    WinRegisterClass(hab, "Quorvel", ClientWndProc, CS_SIZEREDRAW, 0);
    const HWND frame = WinCreateStdWindow(HWND_DESKTOP, WS_VISIBLE, &flFrameFlags, "Quorvel", "Brantisel", 0,
                                          NULLHANDLE, ID_MAINWND, &client);
    const HWND editor = WinCreateWindow(client, WC_MLE, "", WS_VISIBLE | MLS_WORDWRAP | MLS_BORDER | MLS_VSCROLL, 0,
                                        0, 400, 300, client, HWND_TOP, ID_EDITOR, nullptr, nullptr);
    pfnOldEditorProc = WinSubclassWindow(editor, EditorSubclassProc);
    const HATOMTBL atoms = WinQuerySystemAtomTable();
    atomUnicodeText = WinAddAtom(atoms, "text/unicode");
    pumpUntil([] { return true; });
    {
        pm::qt::ClipboardBridge bridge;  // only to let the owner's arrival be seen
        PeerOwner owner(bridge, listed - 2, state.range(1));
        if (!owner.ok || !frame || !editor) {
            state.SkipWithError("no owner or no window");
        } else {
            for (auto _ : state) {
                state.PauseTiming();
                const LONG length = LONGFROMMR(WinSendMsg(editor, MLM_QUERYTEXTLENGTH, MPVOID, MPVOID));
                WinSendMsg(editor, MLM_SETSEL, MPFROMLONG(0), MPFROMLONG(length));
                WinSendMsg(editor, MLM_CLEAR, MPVOID, MPVOID);
                QCoreApplication::processEvents();
                state.ResumeTiming();
                WinSendMsg(editor, MLM_PASTE, MPVOID, MPVOID);
                QCoreApplication::processEvents();  // the repaint a person waits for
                if (LONGFROMMR(WinSendMsg(editor, MLM_QUERYTEXTLENGTH, MPVOID, MPVOID)) == 0)
                    state.SkipWithError("nothing pasted");
            }
        }
    }
    WinDeleteAtom(atoms, atomUnicodeText);
    atomUnicodeText = 0;
    WinDestroyWindow(frame);
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
    hab = NULLHANDLE;
    hmq = NULLHANDLE;
    pfnOldEditorProc = nullptr;
}

// ---- Readers of one copy -------------------------------------------------

std::size_t statusField(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::stoull(line.substr(std::strlen(field))) * 1024;
    return 0;
}

// Starts the peak of resident memory afresh at the current resident size.
void resetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

const QByteArray& copyContent() {
    static const QByteArray bytes = [] {
        QByteArray b(static_cast<qsizetype>(kCopyBytes), Qt::Uninitialized);
        std::mt19937 random(7);
        auto* units = reinterpret_cast<char16_t*>(b.data());
        for (std::size_t i = 0; i < kCopyBytes / 2; ++i) units[i] = static_cast<char16_t>(1 + random() % 0xFFFF);
        return b;
    }();
    return bytes;
}

// Runs `count` readers of text/unicode at once while the event loop serves
// them; returns false unless every one read the whole copy.
bool readConcurrently(int count) {
    std::vector<std::unique_ptr<QProcess>> readers;
    for (int i = 0; i < count; ++i) {
        readers.push_back(std::make_unique<QProcess>());
        readers.back()->start(HOSTILE_PEER, {"reader", "--target", "text/unicode", "--read"});
    }
    const bool finished = pumpUntil([&] {
        for (auto& r : readers)
            if (r->state() != QProcess::NotRunning) return false;
        return true;
    });
    bool ok = finished;
    for (auto& r : readers) {
        if (r->state() != QProcess::NotRunning) {
            r->kill();
            r->waitForFinished();
        }
        ok = ok && r->readAllStandardOutput().trimmed().toULongLong() == kCopyBytes;
    }
    return ok;
}

void readers(benchmark::State& state, bool bridgeCopy) {
    const int count = static_cast<int>(state.range(0));
    std::unique_ptr<pm::qt::ClipboardBridge> bridge;
    double extra = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (bridgeCopy) {
            bridge = std::make_unique<pm::qt::ClipboardBridge>();
            pm::BlockPtr block = pm::host::allocateBlock(kCopyBytes + 2);
            std::memcpy(block->data(), copyContent().constData(), kCopyBytes);
            bridge->publish({{kUnicodeFormat, "text/unicode", block}}, 850);
        } else {
            auto* mime = new QMimeData;
            mime->setData("text/unicode", copyContent());
            QGuiApplication::clipboard()->setMimeData(mime);
        }
        pumpUntil([] { return QGuiApplication::clipboard()->ownsClipboard(); });
        const std::size_t before = statusField("VmRSS:");
        resetPeak();
        state.ResumeTiming();
        if (!readConcurrently(count)) state.SkipWithError("a reader did not get the whole copy");
        state.PauseTiming();
        const std::size_t peak = statusField("VmHWM:");
        extra = std::max(extra, static_cast<double>(peak > before ? peak - before : 0));
        QGuiApplication::clipboard()->clear();
        pumpUntil([] { return true; });
        bridge.reset();
        state.ResumeTiming();
    }
    state.counters["extra_peak_MiB"] = extra / (1 << 20);
    state.counters["extra_peak_x_text"] = extra / static_cast<double>(kCopyBytes);
    figures()[(bridgeCopy ? "bridge" : "bare") + std::to_string(count)] = extra;
}

void BM_ReadersOfOneCopyBridge(benchmark::State& state) { readers(state, true); }
void BM_ReadersOfOneCopyBareQt(benchmark::State& state) { readers(state, false); }

BENCHMARK(BM_PasteFromTargets)
    ->Args({3, 0})
    ->Args({200002, 0})
    ->Args({3, 1 << 20})
    ->Args({200002, 1 << 20})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2);
BENCHMARK(BM_ProgramPasteFromTargets)
    ->Args({3, 0})
    ->Args({200002, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2);
BENCHMARK(BM_ReadTargetsList)->Arg(200002)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_PasteFromTargetsQtClipboard)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_ReadersOfOneCopyBridge)->Arg(1)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_ReadersOfOneCopyBareQt)->Arg(1)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// Keeps the mean real time of each run for the ratios printed at the end:
// with repetitions, their mean (the other aggregates are left out).
class Recorder : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred || run.iterations <= 0) continue;
            const bool aggregate = run.run_type == Run::RT_Aggregate;
            if (aggregate && run.aggregate_name != "mean") continue;
            const std::string name = run.run_name.str();
            if (aggregate || !means.count(name)) times[name + "/"] = run.GetAdjustedRealTime();
            if (aggregate) means.insert(name);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::set<std::string> means;
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    copyContent();
    benchmark::Initialize(&argc, argv);
    Recorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    benchmark::Shutdown();
    const auto time = [&](const std::string& prefix) {
        for (const auto& [name, t] : recorder.times)
            if (name.rfind(prefix, 0) == 0) return t;
        return 0.0;
    };
    for (const char* text : {"0", "1048576"}) {
        const double few = time(std::string("BM_PasteFromTargets/3/") + text + "/");
        const double many = time(std::string("BM_PasteFromTargets/200002/") + text + "/");
        const double list = time("BM_ReadTargetsList/200002/");
        if (few > 0 && many > 0)
            std::printf("paste of %s from 200,000 targets: %.2fx the paste from 3 (bar <= 2.0x)%s; "
                        "reading the list alone would cost %.2fx\n",
                        text[0] == '0' ? "a short text" : "1 MiB", many / few, many / few <= 2.0 ? "" : "  OVER THE BAR",
                        list / few);
    }
    const double programFew = time("BM_ProgramPasteFromTargets/3/0/");
    const double programMany = time("BM_ProgramPasteFromTargets/200002/0/");
    if (programFew > 0 && programMany > 0)
        std::printf("the program's paste of a short text from 200,000 targets: %.2fx its paste from 3 (bar <= 2.0x)%s\n",
                    programMany / programFew, programMany / programFew <= 2.0 ? "" : "  OVER THE BAR");
    const auto it = figures().find("bridge20");
    if (it != figures().end())
        std::printf("20 readers of a 64 MiB copy: %.0f MiB extra peak, %.2fx the text (bar <= 3.0x)%s\n",
                    it->second / (1 << 20), it->second / static_cast<double>(kCopyBytes),
                    it->second <= 3.0 * static_cast<double>(kCopyBytes) ? "" : "  OVER THE BAR");
    QGuiApplication::clipboard()->clear();
    return 0;
}
