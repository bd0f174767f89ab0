// The desktop clipboard bridge against plain Qt and plain xclip, on a real
// X server.  Run by hand under xvfb-run:
//
//   QT_QPA_PLATFORM=xcb xvfb-run -a build/bench/bench_qt_clipboard
//
// Export: xclip reads a 64 MiB text/unicode target that the bridge renders
// from a block, against a bare Qt program that offers the same bytes with
// QMimeData::setData.  Import: the bridge fetches 64 MiB of text/unicode
// from xclip into a block, against xclip reading them from xclip.  The
// ratios are printed at the end.

#include "../platform/qt/clipboard.h"

#include "bench_qt_events.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMimeData>
#include <QProcess>
#include <QTemporaryFile>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>

namespace {

constexpr ULONG kUnicodeFormat = 0xC001;
constexpr std::size_t kBytes = std::size_t{64} << 20;

const QByteArray& content() {
    static const QByteArray bytes = [] {
        // The bytes are left unset because the loop below writes all of them.
        QByteArray b(static_cast<qsizetype>(kBytes), Qt::Uninitialized);
        std::mt19937 random(99);
        auto* units = reinterpret_cast<char16_t*>(b.data());
        // The units run from 1 to 0xFFFF: a remainder of 0 gives 1 and 0xFFFE gives 0xFFFF. No
        // unit is zero, which would read as the end of the text.
        for (std::size_t i = 0; i < kBytes / 2; ++i) units[i] = static_cast<char16_t>(1 + random() % 0xFFFF);
        return b;
    }();
    return bytes;
}

// Mean seconds per iteration of each benchmark, for the ratios.
std::map<std::string, double>& means() {
    static std::map<std::string, double> m;
    return m;
}

void record(benchmark::State& state, const char* name, double seconds) {
    // The library may call a benchmark more than once, and the last call's mean stays. A total of
    // 3.2 s over 8 rounds is kept as 0.4 s.
    if (state.iterations() > 0) means()[name] = seconds / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBytes));
}

// Runs xclip -o for text/unicode into /dev/null while our loop serves the
// clipboard; returns false when it failed.
bool readWithXclip() {
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    QEventLoop loop;
    // Both signals are needed to end the loop: a program that cannot be started reports an error
    // but never finishes.
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    process.start("xclip", {"-selection", "clipboard", "-o", "-t", "text/unicode"});
    // An event loop runs here rather than a blocking wait, because in the export benchmarks xclip
    // asks this very process for the data, and Qt answers such requests only while events are
    // handled.
    loop.exec();
    return process.state() == QProcess::NotRunning && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}


// xclip as the clipboard's owner, offering the content as text/unicode.
class XclipOwner {
public:
    explicit XclipOwner(pm::qt::ClipboardBridge& bridge) {
        bridge.publish({}, 850);
        m_file.open();
        m_file.write(content());
        // xclip opens the file by its name, so bytes still in this object's buffer would be
        // missing from what it offers.
        m_file.flush();
        bool changed = false;
        QObject::connect(QGuiApplication::clipboard(), &QClipboard::changed, &m_file, [&] { changed = true; });
        m_process.setStandardInputFile(m_file.fileName());
        // With -quiet xclip stays in the foreground. Otherwise it would go on in a background
        // process that the destructor's kill does not reach.
        m_process.start("xclip", {"-selection", "clipboard", "-quiet", "-i", "-t", "text/unicode"});
        // The signal alone is not enough; the bridge must also see the clipboard as foreign before
        // a benchmark may start.
        ok = m_process.waitForStarted() && pumpUntil([&] { return changed && bridge.foreign(); });
        // The handler refers to a local variable of this constructor, so it must be gone before
        // the constructor returns.
        QObject::disconnect(QGuiApplication::clipboard(), nullptr, &m_file, nullptr);
    }
    ~XclipOwner() {
        m_process.kill();
        m_process.waitForFinished();
    }
    bool ok = false;

private:
    QTemporaryFile m_file;
    QProcess m_process;
};

void BM_ExportBridge(benchmark::State& state) {
    pm::qt::ClipboardBridge bridge;
    pm::BlockPtr block = pm::host::allocateBlock(kBytes + 2);
    std::memcpy(block->data(), content().constData(), kBytes);
    bridge.publish({{kUnicodeFormat, "text/unicode", block}}, 850);
    // Drops this function's own reference, so that the block no longer depends on it during the
    // measurement.
    block.reset();
    QElapsedTimer timer;
    timer.start();
    for (auto _ : state)
        if (!readWithXclip()) state.SkipWithError("xclip failed");
    record(state, "BM_ExportBridge", static_cast<double>(timer.nsecsElapsed()) / 1e9);
}

void BM_ExportBareQt(benchmark::State& state) {
    auto* mime = new QMimeData;
    mime->setData("text/unicode", content());
    // The clipboard takes ownership of the data object, so it is not deleted here.
    QGuiApplication::clipboard()->setMimeData(mime);
    QElapsedTimer timer;
    timer.start();
    for (auto _ : state)
        if (!readWithXclip()) state.SkipWithError("xclip failed");
    record(state, "BM_ExportBareQt", static_cast<double>(timer.nsecsElapsed()) / 1e9);
}

void BM_ImportBridge(benchmark::State& state) {
    pm::qt::ClipboardBridge bridge;
    // Declared after the bridge and so destroyed before it: xclip is ended while the bridge still
    // exists.
    XclipOwner owner(bridge);
    if (!owner.ok) {
        state.SkipWithError("xclip did not take the clipboard");
        return;
    }
    QElapsedTimer timer;
    timer.start();
    for (auto _ : state) {
        pm::BlockPtr block = bridge.import(kUnicodeFormat, "text/unicode", 850);
        // A null block is a failed import, and any other size a transfer that was cut short or
        // padded differently.
        if (!block || block->size() != kBytes + 2) state.SkipWithError("import failed");
        benchmark::DoNotOptimize(block);
    }
    record(state, "BM_ImportBridge", static_cast<double>(timer.nsecsElapsed()) / 1e9);
}

void BM_ImportXclipToXclip(benchmark::State& state) {
    // The bridge only serves the owner's start-up wait here; the data goes from one xclip to the
    // other.
    pm::qt::ClipboardBridge bridge;
    XclipOwner owner(bridge);
    if (!owner.ok) {
        state.SkipWithError("xclip did not take the clipboard");
        return;
    }
    QElapsedTimer timer;
    timer.start();
    for (auto _ : state)
        if (!readWithXclip()) state.SkipWithError("xclip failed");
    record(state, "BM_ImportXclipToXclip", static_cast<double>(timer.nsecsElapsed()) / 1e9);
}

// Real time is used because much of the work happens in xclip, which this process's CPU time would
// not show.
BENCHMARK(BM_ExportBridge)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_ExportBareQt)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_ImportBridge)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_ImportXclipToXclip)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void printRatio(const char* what, const std::string& ours, const std::string& baseline, double target) {
    const auto a = means().find(ours), b = means().find(baseline);
    if (a == means().end() || b == means().end() || b->second <= 0) return;
    // These are times, so lower is better: 0.22 s against 0.20 s prints 1.10x. Going over the
    // target changes only the printed line, not the exit code.
    const double ratio = a->second / b->second;
    std::printf("%s: %.2fx of %s (target <= %.1fx)%s\n", what, ratio, baseline.c_str(), target,
                ratio <= target ? "" : "  OVER TARGET");
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Makes the 64 MiB now, so that the first benchmark does not pay for them.
    content();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printRatio("export", "BM_ExportBridge", "BM_ExportBareQt", 1.2);
    printRatio("import", "BM_ImportBridge", "BM_ImportXclipToXclip", 3.0);
    // Gives up what the benchmarks left on the clipboard while the application object still
    // exists.
    QGuiApplication::clipboard()->clear();
    return 0;
}
