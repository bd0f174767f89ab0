// The editor's text store against a plain string holding the same text, in
// the same run: inserting 1M to 64M units (as one line and as 76-character
// lines), one typed character in the middle of a single line of 1M to 64M
// units, which must cost the same at every size, and the lookups the
// control and its view make (line of a position, start of a line, bytes of
// the export form of a range).  The heap each store holds after a paste is
// reported per unit of text, undo included.

#include "textstore.h"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <QString>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>

namespace {

using pm::TextPos;
using pm::TextStore;

// Words and spaces as one line, or the same broken into 76-character lines.
std::u16string sampleText(std::size_t units, bool lines) {
    static const std::u16string words = u"lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod ";
    std::u16string s;
    s.reserve(units);
    while (s.size() < units) s.append(words);
    s.resize(units);
    if (lines)
        for (std::size_t i = 76; i < units; i += 77) s[i] = u'\n';
    return s;
}

std::uint64_t heapInUse() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

void sizes(benchmark::internal::Benchmark* b) {
    for (std::int64_t units = 1 << 20; units <= std::int64_t{64} << 20; units *= 4) b->Arg(units);
    b->Unit(benchmark::kMillisecond);
}

// ---- Insert -----------------------------------------------------------------

template <bool Lines>
void StoreInsert(benchmark::State& state) {
    const std::u16string text = sampleText(static_cast<std::size_t>(state.range(0)), Lines);
    const auto measure = pm::exportMeasure(850);
    double perUnit = 0;
    for (auto _ : state) {
        const std::uint64_t before = heapInUse();
        auto store = std::make_unique<TextStore>(measure);
        store->replace(0, 0, text);
        benchmark::DoNotOptimize(store->exportBytes(0, store->length()));
        state.PauseTiming();
        perUnit = static_cast<double>(heapInUse() - before) / static_cast<double>(text.size());
        store.reset();
        state.ResumeTiming();
    }
    state.counters["heap_bytes_per_unit"] = perUnit;
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The store taking over a string made by the caller (a converted paste).
void StoreInsertOwned(benchmark::State& state) {
    const std::u16string text = sampleText(static_cast<std::size_t>(state.range(0)), true);
    const auto measure = pm::exportMeasure(850);
    for (auto _ : state) {
        state.PauseTiming();
        std::u16string handed = text;
        auto store = std::make_unique<TextStore>(measure);
        state.ResumeTiming();
        store->replaceOwned(0, 0, std::move(handed));
        benchmark::DoNotOptimize(store->exportBytes(0, store->length()));
        state.PauseTiming();
        store.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

template <bool Lines>
void StringInsert(benchmark::State& state) {
    const std::u16string text = sampleText(static_cast<std::size_t>(state.range(0)), Lines);
    for (auto _ : state) {
        std::u16string s;
        s.insert(0, text);
        benchmark::DoNotOptimize(s.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

template <bool Lines>
void QStringInsert(benchmark::State& state) {
    const std::u16string text = sampleText(static_cast<std::size_t>(state.range(0)), Lines);
    for (auto _ : state) {
        QString s;
        s.insert(0, QStringView(text.data(), static_cast<qsizetype>(text.size())));
        benchmark::DoNotOptimize(s.constData());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(StoreInsert<false>)->Name("Insert/OneLine/Store")->Apply(sizes);
BENCHMARK(StringInsert<false>)->Name("Insert/OneLine/u16string")->Apply(sizes);
BENCHMARK(QStringInsert<false>)->Name("Insert/OneLine/QString")->Apply(sizes);
BENCHMARK(StoreInsert<true>)->Name("Insert/Lines76/Store")->Apply(sizes);
BENCHMARK(StoreInsertOwned)->Name("Insert/Lines76/StoreOwned")->Apply(sizes);
BENCHMARK(StringInsert<true>)->Name("Insert/Lines76/u16string")->Apply(sizes);

// ---- A key press in the middle of one line ------------------------------------

void StoreTypeInMiddle(benchmark::State& state) {
    TextStore store(pm::exportMeasure(850));
    store.replace(0, 0, sampleText(static_cast<std::size_t>(state.range(0)), false));
    TextPos at = store.length() / 2;
    store.setSelection(at, at);
    for (auto _ : state) {
        // A typed character, then the control's queries after an edit: the
        // caret's line and the byte count of the text.
        store.replace(store.cursor(), 0, u"x", pm::EditKind::Typing);
        benchmark::DoNotOptimize(store.lineOf(store.cursor()));
        benchmark::DoNotOptimize(store.exportBytes(0, store.length()));
    }
}

void StringTypeInMiddle(benchmark::State& state) {
    std::u16string s = sampleText(static_cast<std::size_t>(state.range(0)), false);
    std::size_t at = s.size() / 2;
    for (auto _ : state) {
        s.insert(at++, 1, u'x');
        benchmark::DoNotOptimize(s.data());
    }
}

void QStringTypeInMiddle(benchmark::State& state) {
    const std::u16string text = sampleText(static_cast<std::size_t>(state.range(0)), false);
    QString s = QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
    qsizetype at = s.size() / 2;
    for (auto _ : state) {
        s.insert(at++, QChar(u'x'));
        benchmark::DoNotOptimize(s.constData());
    }
}

void keySizes(benchmark::internal::Benchmark* b) {
    for (std::int64_t units = 1 << 20; units <= std::int64_t{64} << 20; units *= 2) b->Arg(units);
    b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(StoreTypeInMiddle)->Name("TypeInMiddle/Store")->Apply(keySizes);
BENCHMARK(StringTypeInMiddle)->Name("TypeInMiddle/u16string")->Apply(keySizes);
BENCHMARK(QStringTypeInMiddle)->Name("TypeInMiddle/QString")->Apply(keySizes);

// ---- Lookups in 64M units of 76-character lines ----------------------------------

struct Lines64M {
    Lines64M() : text(sampleText(std::size_t{64} << 20, true)), store(pm::exportMeasure(850)) {
        store.replace(0, 0, text);
        // Some edits, so that the lookups cross pieces of several buffers.
        std::mt19937 rng(7);
        for (int i = 0; i < 1000; ++i) {
            const TextPos at = std::uniform_int_distribution<TextPos>(0, store.length())(rng);
            store.replace(at, 3, u"edit\n");
            text.replace(static_cast<std::size_t>(at), std::min<std::size_t>(3, text.size() - at), u"edit\n");
        }
    }
    std::u16string text;
    TextStore store;
};

Lines64M& lines64M() {
    static Lines64M data;
    return data;
}

template <class F>
void randomPositions(benchmark::State& state, F f) {
    std::mt19937 rng(1);
    const TextPos n = lines64M().store.length();
    for (auto _ : state) benchmark::DoNotOptimize(f(std::uniform_int_distribution<TextPos>(0, n)(rng)));
}

void StoreLineOf(benchmark::State& state) {
    randomPositions(state, [](TextPos p) { return lines64M().store.lineOf(p); });
}
void StoreLineStart(benchmark::State& state) {
    const TextPos lines = lines64M().store.lineCount();
    randomPositions(state, [lines](TextPos p) { return lines64M().store.lineStart(p % lines); });
}
void StoreExportBytes(benchmark::State& state) {
    randomPositions(state, [](TextPos p) { return lines64M().store.exportBytes(p / 2, p / 2); });
}
void StoreText(benchmark::State& state) {
    randomPositions(state, [](TextPos p) { return lines64M().store.text(p, 5000).size(); });
}
// The plain string scans for what the store finds in its sums.
void StringLineOf(benchmark::State& state) {
    randomPositions(state, [](TextPos p) {
        const std::u16string& t = lines64M().text;
        return std::count(t.begin(), t.begin() + std::min<TextPos>(p, static_cast<TextPos>(t.size())), u'\n');
    });
}
void StringText(benchmark::State& state) {
    randomPositions(state, [](TextPos p) { return lines64M().text.substr(std::min<std::size_t>(p, lines64M().text.size()), 5000).size(); });
}

BENCHMARK(StoreLineOf)->Name("Lookup64M/Store/lineOf");
BENCHMARK(StoreLineStart)->Name("Lookup64M/Store/lineStart");
BENCHMARK(StoreExportBytes)->Name("Lookup64M/Store/exportBytes");
BENCHMARK(StoreText)->Name("Lookup64M/Store/text5000");
BENCHMARK(StringLineOf)->Name("Lookup64M/u16string/lineOf")->Unit(benchmark::kMillisecond);
BENCHMARK(StringText)->Name("Lookup64M/u16string/text5000");

// ---- Undo of a 64M paste ------------------------------------------------------

void StoreUndoRedoPaste(benchmark::State& state) {
    TextStore store(pm::exportMeasure(850));
    store.replace(0, 0, sampleText(std::size_t{64} << 20, true));
    for (auto _ : state) {
        store.undo();
        store.redo();
    }
}
BENCHMARK(StoreUndoRedoPaste)->Name("UndoRedo64M/Store")->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
