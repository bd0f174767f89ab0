// The editor's text store against a plain string holding the same text:
// random edits, undo and redo, line lookups and byte counts of the export
// form; then the undo bounds and the merging of typing runs.

#include "codepages.h"
#include "textstore.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

using pm::EditKind;
using pm::TextPos;
using pm::TextStore;

// The export form as the control writes it: CR LF at each break, '?' for
// what the codepage lacks.
std::string exportForm(std::u16string_view text, ULONG cp) {
    std::u16string withCr;
    for (char16_t u : text) {
        if (u == u'\n') withCr.push_back(u'\r');
        withCr.push_back(u);
    }
    return pm::uconv::fromUnicode(cp, withCr, '?');
}

// The plain model: the text as one string and the lookups done by scanning.
struct Reference {
    std::u16string text;

    TextPos lineCount() const { return 1 + std::count(text.begin(), text.end(), u'\n'); }
    TextPos lineStart(TextPos line) const {
        TextPos pos = 0;
        for (; line > 0; --line) {
            std::size_t nl = text.find(u'\n', static_cast<std::size_t>(pos));
            if (nl == std::u16string::npos) return static_cast<TextPos>(text.size());
            pos = static_cast<TextPos>(nl) + 1;
        }
        return pos;
    }
    TextPos lineOf(TextPos pos) const { return std::count(text.begin(), text.begin() + pos, u'\n'); }
};

// Random text from an alphabet; long runs of it make pieces of many chunks.
std::u16string randomText(std::mt19937& rng, std::u16string_view alphabet, std::size_t n) {
    std::u16string s(n, u' ');
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    for (char16_t& u : s) u = alphabet[pick(rng)];
    return s;
}

struct RandomCase {
    const char* name;
    ULONG codepage;            // 0: the store's default measure
    std::u16string alphabet;   // surrogate halves in it make pairs and lone halves at random
    std::size_t maxInsert;     // the largest insert, in units
    int edits;
};

const RandomCase kRandomCases[] = {
    {"words_default", 0, u"abc de\n", 40, 400},
    {"large_inserts_default", 0, u"0123456789abcdef\n", 9000, 150},
    {"cp850_unmappable", 850, u"a\u00e9\u65e5\n\U0001F600", 3000, 200},
    {"cp943_dbcs", 943, u"a\u65e5\u00e9\n\u20ac\U0001F600\xD800", 3000, 200},
    {"cp1208_surrogate_halves", 1208, u"a\u00e9\u65e5\n\xD83D\xDE00", 5000, 200},
};

void PrintTo(const RandomCase& c, std::ostream* os) { *os << c.name; }

class StoreAgainstString : public ::testing::TestWithParam<RandomCase> {};

std::function<std::uint64_t(std::u16string_view)> measureFor(ULONG cp) {
    return cp ? pm::exportMeasure(cp) : std::function<std::uint64_t(std::u16string_view)>{};
}

std::uint64_t referenceBytes(std::u16string_view text, ULONG cp) {
    if (cp) return exportForm(text, cp).size();
    return text.size() + std::count(text.begin(), text.end(), u'\n');
}

// Every lookup of the store at random points, against the reference.
void expectSame(const TextStore& store, const Reference& ref, ULONG cp, std::mt19937& rng) {
    const TextPos n = static_cast<TextPos>(ref.text.size());
    ASSERT_EQ(store.length(), n);
    ASSERT_EQ(store.lineCount(), ref.lineCount());
    ASSERT_EQ(store.text(0, n), ref.text);
    ASSERT_EQ(store.exportBytes(0, n), referenceBytes(ref.text, cp));
    std::uniform_int_distribution<TextPos> pos(0, n);
    std::uniform_int_distribution<TextPos> line(0, ref.lineCount());
    for (int i = 0; i < 8; ++i) {
        TextPos a = pos(rng), b = pos(rng);
        if (a > b) std::swap(a, b);
        const std::u16string_view sub = std::u16string_view(ref.text).substr(a, b - a);
        ASSERT_EQ(store.text(a, b - a), sub) << a << ".." << b;
        ASSERT_EQ(store.exportBytes(a, b - a), referenceBytes(sub, cp)) << a << ".." << b;
        ASSERT_EQ(store.lineOf(a), ref.lineOf(a)) << a;
        if (a < n) {
            ASSERT_EQ(store.at(a), ref.text[a]) << a;
        }
        const TextPos l = line(rng);
        ASSERT_EQ(store.lineStart(l), ref.lineStart(l)) << l;
        const TextPos next = ref.lineStart(l + 1);
        ASSERT_EQ(store.lineEnd(l), l + 1 < ref.lineCount() ? next - 1 : n) << l;
    }
    std::u16string visited;
    store.chunks(0, n, [&visited](std::u16string_view s) {
        visited.append(s);
        return true;
    });
    ASSERT_EQ(visited, ref.text);
}

TEST_P(StoreAgainstString, RandomEditsUndoAndRedoKeepEveryLookupExact) {
    const RandomCase& c = GetParam();
    std::mt19937 rng(1234);
    TextStore store(measureFor(c.codepage));
    Reference ref;
    std::vector<std::u16string> history{ref.text};
    std::uniform_int_distribution<std::size_t> insertSize(0, c.maxInsert);
    for (int i = 0; i < c.edits; ++i) {
        const TextPos n = static_cast<TextPos>(ref.text.size());
        TextPos start = std::uniform_int_distribution<TextPos>(0, n)(rng);
        TextPos count = std::uniform_int_distribution<TextPos>(0, std::min<TextPos>(n - start, c.maxInsert / 2))(rng);
        if (i % 3 == 0) count = 0;
        const std::u16string text = randomText(rng, c.alphabet, i % 4 == 1 ? 0 : insertSize(rng));
        if (i % 5 == 2) {
            store.replaceOwned(start, count, std::u16string(text));   // the store takes the string over
        } else {
            store.replace(start, count, text);
        }
        ref.text.replace(start, count, text);
        if (count != 0 || !text.empty()) history.push_back(ref.text);
        ASSERT_EQ(store.cursor(), start + static_cast<TextPos>(text.size()));
        ASSERT_EQ(store.anchor(), store.cursor());
        ASSERT_NO_FATAL_FAILURE(expectSame(store, ref, c.codepage, rng)) << "after edit " << i;
    }
    // Back through every step undo keeps, and forward again.
    const std::size_t steps = std::min<std::size_t>(history.size() - 1, TextStore::kMaxUndoSteps);
    for (std::size_t k = 1; k <= steps; ++k) {
        ASSERT_TRUE(store.undo());
        ref.text = history[history.size() - 1 - k];
        ASSERT_NO_FATAL_FAILURE(expectSame(store, ref, c.codepage, rng)) << "after undo " << k;
    }
    EXPECT_FALSE(store.undo());
    for (std::size_t k = steps; k >= 1; --k) {
        ASSERT_TRUE(store.redo());
        ref.text = history[history.size() - k];
        ASSERT_NO_FATAL_FAILURE(expectSame(store, ref, c.codepage, rng)) << "after redo " << k;
    }
    EXPECT_FALSE(store.redo());
}

// Typing and backspacing at the caret, with jumps now and then: typed text
// grows pieces in place (past the longest piece, too) and pairs are typed
// one half at a time.
TEST(TextStoreTyping, LongRunsOfKeysKeepEveryLookupExact) {
    for (ULONG cp : {0u, 1208u}) {
        std::mt19937 rng(99);
        TextStore store(measureFor(cp));
        Reference ref;
        ref.text = randomText(rng, u"ab\n\xD83D\xDE00", 20000);
        store.replace(0, 0, ref.text);
        const std::u16string keys = u"xy \n\xD83D\xDE00";
        for (int i = 0; i < 6000; ++i) {
            const TextPos n = static_cast<TextPos>(ref.text.size());
            if (i % 3000 == 0) {
                const TextPos at = std::uniform_int_distribution<TextPos>(0, n)(rng);
                store.setSelection(at, at);
            }
            const TextPos caret = store.cursor();
            if (i % 7 == 6 && caret > 0) {
                store.replace(caret - 1, 1, u"", EditKind::Deleting);
                ref.text.erase(static_cast<std::size_t>(caret - 1), 1);
            } else {
                const char16_t key = keys[static_cast<std::size_t>(i) % keys.size()];
                store.replace(caret, 0, std::u16string_view(&key, 1), EditKind::Typing);
                ref.text.insert(static_cast<std::size_t>(caret), 1, key);
            }
            if (i % 100 == 0) {
                ASSERT_NO_FATAL_FAILURE(expectSame(store, ref, cp, rng)) << "after key " << i;
            }
        }
        ASSERT_NO_FATAL_FAILURE(expectSame(store, ref, cp, rng));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, StoreAgainstString, ::testing::ValuesIn(kRandomCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The counted export form against the converted one, in every codepage the
// layer supports, on text with breaks, unmappable characters, pairs and
// lone halves of pairs.
TEST(ExportMeasure, CountsWhatTheExportFormWritesInEveryCodepage) {
    const std::u16string samples[] = {
        u"",
        u"plain ASCII\nwith two\nbreaks\n",
        u"\u00e9\u00fc\u0416\u05d0\u0627\u0e01\u65e5\u672c\uac00\u20ac\u00a5\u203e\\~",
        u"\U0001F600 pair, \xD83D lone high, \xDE00 lone low, \xDE00\xD83D reversed, end high \xD83D",
        std::u16string(u"\uFFFD\u0000\u001A\r\t", 5),
        // Default-ignorable code points, which the codepage may lack.
        u"soft\u00ADhyphen zero\u200Bwidth \uFEFFbom \u2764\uFE0F \U000E0041tag \u034F\u180B\u3164\uFFA0",
        // Long runs that the count takes eight units at a time, with a break,
        // an ignorable, a pair or a character just inside or outside such a
        // run at every offset.
        [] {
            std::u16string s;
            const std::u16string_view odd[] = {u"\n", u"\u00AD", u"\u034F", u"\u034E", u"\U0001F600", u"\xD83D",
                                               u"\u0080", u"\u00E9", u"\u2500", u"\n\n"};
            for (int round = 0; round < 40; ++round) {
                s += std::u16string(static_cast<std::size_t>(8 + round % 11), round % 3 ? u'a' : u'\u00fc');
                s += odd[static_cast<std::size_t>(round) % std::size(odd)];
            }
            return s;
        }(),
    };
    for (ULONG cp : pm::uconv::supportedCodepages()) {
        const auto measure = pm::exportMeasure(cp);
        for (const std::u16string& s : samples) {
            EXPECT_EQ(measure(s), exportForm(s, cp).size()) << "codepage " << cp << ": " << s.size() << " units";
        }
    }
    EXPECT_EQ(pm::exportMeasure(12345)(u"abc"), 0u);
}

// Units from the whole of the BMP and pairs at random, in every codepage:
// the count adds up what each character gives, which must hold in any
// neighbourhood.
TEST(ExportMeasure, CountsRandomTextFromTheWholeBmpInEveryCodepage) {
    std::mt19937 rng(3);
    std::u16string text(30000, u' ');
    for (char16_t& u : text) u = static_cast<char16_t>(rng() & 0xFFFF);
    for (std::size_t i = 0; i + 1 < text.size(); i += 97) {
        text[i] = 0xD83D;   // some real pairs among the lone halves
        text[i + 1] = 0xDE00;
    }
    for (ULONG cp : pm::uconv::supportedCodepages()) {
        const auto measure = pm::exportMeasure(cp);
        EXPECT_EQ(measure(text), exportForm(text, cp).size()) << "codepage " << cp;
        EXPECT_EQ(measure(std::u16string_view(text).substr(1, 5000)),
                  exportForm(std::u16string_view(text).substr(1, 5000), cp).size())
            << "codepage " << cp;
    }
}

// Edits that separate or join the halves of a pair: the sums must follow
// the text, not the pieces it was typed in.
TEST(ExportMeasure, StoreSumsHoldWhenEditsSplitAndJoinPairs) {
    struct Step {
        TextPos start, count;
        std::u16string text;
    };
    const std::vector<Step> steps = {
        {0, 0, std::u16string(5000, u'x') + u"\U0001F600" + std::u16string(5000, u'y')},
        {5001, 0, u"a"},        // between the halves of the pair
        {5001, 1, u""},         // and joined again
        {5000, 1, u""},         // the high half removed, the low half stays alone
        {5000, 0, u"\xD83D"},   // a high half typed before it makes a pair
        {4000, 2000, u"\xDE00\n\xD83D"},
        {3999, 0, u"\xD83D"},
    };
    for (ULONG cp : {850u, 943u, 1208u}) {
        TextStore store(pm::exportMeasure(cp));
        std::u16string ref;
        for (const Step& s : steps) {
            store.replace(s.start, s.count, s.text);
            ref.replace(s.start, s.count, s.text);
            ASSERT_EQ(store.text(0, store.length()), ref);
            ASSERT_EQ(store.exportBytes(0, store.length()), exportForm(ref, cp).size()) << "codepage " << cp;
            for (TextPos a : {TextPos{3998}, TextPos{3999}, TextPos{4000}, TextPos{5000}, TextPos{5001}}) {
                const std::u16string_view tail = std::u16string_view(ref).substr(std::min<std::size_t>(a, ref.size()));
                ASSERT_EQ(store.exportBytes(a, store.length()), exportForm(tail, cp).size()) << cp << " from " << a;
            }
        }
    }
}

TEST(TextStoreLines, EmptyTextAndTrailingBreakAndClampedArguments) {
    TextStore store;
    EXPECT_EQ(store.length(), 0);
    EXPECT_EQ(store.lineCount(), 1);
    EXPECT_EQ(store.lineStart(0), 0);
    EXPECT_EQ(store.lineEnd(0), 0);
    EXPECT_EQ(store.lineOf(5), 0);
    EXPECT_EQ(store.at(0), 0);
    EXPECT_EQ(store.exportBytes(0, 10), 0u);

    store.replace(0, 0, u"ab\n\ncd\n");
    EXPECT_EQ(store.lineCount(), 4);
    EXPECT_EQ(store.lineStart(3), 7);   // the empty line after the trailing break
    EXPECT_EQ(store.lineEnd(3), 7);
    EXPECT_EQ(store.lineEnd(1), 3);
    EXPECT_EQ(store.lineStart(9), 7);
    EXPECT_EQ(store.lineOf(7), 3);
    EXPECT_EQ(store.lineOf(3), 1);
    EXPECT_EQ(store.lineOf(-4), 0);
    EXPECT_EQ(store.text(5, 100), u"d\n");
    EXPECT_EQ(store.text(-3, 2), u"ab");
    EXPECT_EQ(store.exportBytes(0, -1), 0u);
    EXPECT_EQ(store.exportBytes(0, 7), 10u);

    store.replace(6, 50, u"!");   // the count is clamped to the text
    EXPECT_EQ(store.text(0, store.length()), u"ab\n\ncd!");
    store.replace(2, -1, u"");    // a negative count runs to the end
    EXPECT_EQ(store.text(0, store.length()), u"ab");
}

// A small fixture that watches the store's changes.
class TextStoreUndo : public ::testing::Test {
protected:
    void SetUp() override {
        store.setObserver([this](const TextStore::Change& c) { changes.push_back(c); });
    }
    std::u16string all() const { return store.text(0, store.length()); }
    void type(std::u16string_view s) {
        for (char16_t u : s) store.replace(store.cursor(), 0, std::u16string_view(&u, 1), EditKind::Typing);
    }

    TextStore store;
    std::vector<TextStore::Change> changes;
};

TEST_F(TextStoreUndo, ATypingRunIsOneStepAndMovingTheCaretEndsIt) {
    store.replace(0, 0, u"hello world");
    store.setSelection(5, 5);
    type(u", big");
    EXPECT_EQ(all(), u"hello, big world");
    store.setSelection(0, 0);
    type(u">>");
    ASSERT_TRUE(store.undo());
    EXPECT_EQ(all(), u"hello, big world");
    EXPECT_EQ(store.cursor(), 0);
    ASSERT_TRUE(store.undo());
    EXPECT_EQ(all(), u"hello world");
    EXPECT_EQ(store.anchor(), 5);   // the selection before the run
    EXPECT_EQ(store.cursor(), 5);
    ASSERT_TRUE(store.redo());
    EXPECT_EQ(all(), u"hello, big world");
    EXPECT_EQ(store.cursor(), 10);
    ASSERT_TRUE(store.undo());
    ASSERT_TRUE(store.undo());
    EXPECT_EQ(all(), u"");
    EXPECT_FALSE(store.canUndo());
}

TEST_F(TextStoreUndo, BackspaceAndDeleteRunsMergeButOtherEditsAndKindsDoNot) {
    store.replace(0, 0, u"0123456789");
    store.setSelection(6, 6);
    for (int i = 0; i < 3; ++i) store.replace(store.cursor() - 1, 1, u"", EditKind::Deleting);   // Backspace
    for (int i = 0; i < 2; ++i) store.replace(store.cursor(), 1, u"", EditKind::Deleting);       // Delete
    EXPECT_EQ(all(), u"01289");
    type(u"ab");                                   // a typing run after a deleting one is a new step
    store.replace(0, 1, u"X");                     // Other never merges
    store.replace(1, 1, u"Y");
    EXPECT_EQ(all(), u"XY2ab89");
    ASSERT_TRUE(store.undo());
    EXPECT_EQ(all(), u"X12ab89");
    ASSERT_TRUE(store.undo());
    EXPECT_EQ(all(), u"012ab89");
    ASSERT_TRUE(store.undo());
    EXPECT_EQ(all(), u"01289");
    changes.clear();
    ASSERT_TRUE(store.undo());   // both deleting runs at once
    EXPECT_EQ(all(), u"0123456789");
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].start, 3);
    EXPECT_EQ(changes[0].removed, 0);
    EXPECT_EQ(changes[0].inserted, 5);
    EXPECT_TRUE(changes[0].textChanged);
    EXPECT_EQ(store.cursor(), 6);
}

TEST_F(TextStoreUndo, ObserverAndRevisionFollowEveryChange) {
    const std::uint64_t r0 = store.revision();
    store.replace(0, 0, u"abc");
    store.setSelection(1, 3);
    store.setSelection(1, 3);   // no change, no call
    store.replace(1, 2, u"XYZW");
    store.undo();
    store.redo();
    ASSERT_EQ(changes.size(), 5u);
    const TextStore::Change expected[] = {
        {0, 0, 3, true}, {1, 0, 0, false}, {1, 2, 4, true}, {1, 4, 2, true}, {1, 2, 4, true}};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(changes[i].start, expected[i].start) << i;
        EXPECT_EQ(changes[i].removed, expected[i].removed) << i;
        EXPECT_EQ(changes[i].inserted, expected[i].inserted) << i;
        EXPECT_EQ(changes[i].textChanged, expected[i].textChanged) << i;
    }
    EXPECT_EQ(store.revision(), r0 + 4);
    store.undo();
    EXPECT_EQ(store.anchor(), 1);   // the selection the step replaced
    EXPECT_EQ(store.cursor(), 3);
}

TEST_F(TextStoreUndo, KeepsTheLatestThirtyTwoSteps) {
    for (int i = 0; i < 40; ++i) store.replace(store.length(), 0, u"x");
    int undone = 0;
    while (store.undo()) ++undone;
    EXPECT_EQ(undone, TextStore::kMaxUndoSteps);
    EXPECT_EQ(store.length(), 40 - TextStore::kMaxUndoSteps);
    // A new edit after undo drops what could be redone.
    store.redo();
    store.replace(0, 0, u"y");
    EXPECT_FALSE(store.canRedo());
}

TEST_F(TextStoreUndo, TextBeyondTheBoundDropsTheOldestStepsButNeverTheLatest) {
    const std::u16string big(static_cast<std::size_t>(TextStore::kMaxUndoUnits / 2) + 16, u'b');
    store.replace(0, 0, u"small");
    store.replace(store.length(), 0, big);   // 16 Mi + a little
    EXPECT_TRUE(store.canUndo());
    store.replace(store.length(), 0, big);   // now beyond 32 Mi: the oldest steps go
    ASSERT_TRUE(store.undo());
    EXPECT_EQ(store.length(), static_cast<TextPos>(5 + big.size()));
    EXPECT_FALSE(store.undo());

    // One edit larger than the bound is still undoable; it replaces all.
    const std::u16string huge(static_cast<std::size_t>(TextStore::kMaxUndoUnits) + 1, u'h');
    store.replace(0, -1, huge);
    ASSERT_TRUE(store.undo());
    EXPECT_EQ(store.length(), static_cast<TextPos>(5 + big.size()));
    EXPECT_FALSE(store.canUndo());
    ASSERT_TRUE(store.redo());
    EXPECT_EQ(store.text(0, store.length()), huge);
}

TEST(TextStoreUndoRoom, RoomMadeBeforeAnEditDropsWhatTheEditWouldDropAndNoMore) {
    // Two stores take the same edits; one makes room before the last. Both
    // must then undo through the same texts, step for step.
    const std::u16string half(static_cast<std::size_t>(TextStore::kMaxUndoUnits / 2), u'h');
    struct Case {
        const char* name;
        std::function<void(TextStore&)> history;
        std::u16string_view last;   // typed over the selection, all of it
        TextPos removed;            // what the last edit replaces
    };
    const Case cases[] = {
        {"as many steps as the bound", [](TextStore& t) {
             for (int i = 0; i < TextStore::kMaxUndoSteps; ++i) t.replace(t.length(), 0, u"x");
         }, u"y", 0},
        {"a large text cleared before a large insert", [&](TextStore& t) {
             t.replace(0, 0, u"small");
             t.replace(0, -1, half);
             t.replace(0, -1, u"");
         }, half, 0},
        {"text within the bound with the insert", [&](TextStore& t) {
             t.replace(0, 0, u"small");
             t.replace(t.length(), 0, u"more");
         }, u"abc", 0},
        {"a large selection replaced", [&](TextStore& t) {
             t.replace(0, 0, half);
             t.replace(t.length(), 0, u"tail");
             t.setSelection(0, t.length());
         }, half, static_cast<TextPos>(half.size() + 4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextStore plain, roomy;
        c.history(plain);
        c.history(roomy);
        roomy.makeRoomFor(c.removed, static_cast<TextPos>(c.last.size()));
        for (TextStore* t : {&plain, &roomy}) {
            const TextPos from = std::min(t->anchor(), t->cursor());
            t->replace(from, std::abs(t->cursor() - t->anchor()), c.last);
        }
        for (;;) {
            ASSERT_EQ(plain.length(), roomy.length());
            ASSERT_EQ(plain.text(0, plain.length()), roomy.text(0, roomy.length()));
            const bool a = plain.undo(), b = roomy.undo();
            ASSERT_EQ(a, b);
            if (!a) break;
        }
    }
}

// The heap the store holds, as the C library counts it.  Meaningless under
// a sanitizer, which brings its own allocator.
#if defined(__SANITIZE_ADDRESS__)
#define TEXTSTORE_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TEXTSTORE_SANITIZED 1
#endif
#endif
#ifdef TEXTSTORE_SANITIZED
constexpr bool kHeapCounted = false;
#else
constexpr bool kHeapCounted = true;
#endif

std::size_t heapInUse() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

TEST(TextStoreMemory, APasteIsHeldOnceAndUndoKeepsNoCopyOfIt) {
    if (!kHeapCounted) GTEST_SKIP() << "the heap is not counted under a sanitizer";
    const std::size_t units = std::size_t{8} << 20;
    std::u16string paste(units, u'a');
    for (std::size_t i = 76; i < units; i += 77) paste[i] = u'\n';
    TextStore store(pm::exportMeasure(850));
    const std::size_t before = heapInUse();
    store.replace(0, 0, paste);
    const double perUnit = static_cast<double>(heapInUse() - before) / static_cast<double>(units);
    EXPECT_LT(perUnit, 2.25);   // two bytes of text and a little for the tree, undo included
    // Replacing it all and undoing, redoing: the text removed stays for
    // undo as it was, never copied.
    store.replace(0, -1, u"x");
    EXPECT_TRUE(store.undo());
    EXPECT_TRUE(store.redo());
    EXPECT_TRUE(store.undo());
    EXPECT_LT(static_cast<double>(heapInUse() - before) / static_cast<double>(units), 2.25);
    EXPECT_EQ(store.length(), static_cast<TextPos>(units));

    // A string handed over is kept as it is: only the tree is new.
    TextStore taking(pm::exportMeasure(850));
    std::u16string handed = paste;
    const std::size_t beforeTaking = heapInUse();
    taking.replaceOwned(0, 0, std::move(handed));
    EXPECT_LT(static_cast<double>(heapInUse() - beforeTaking) / static_cast<double>(units), 0.25);
    EXPECT_EQ(taking.text(0, taking.length()), paste);
    EXPECT_EQ(taking.exportBytes(0, taking.length()), units + units / 77);
}

TEST(TextStoreMemory, AClearedTextThatAPasteWillPushOutIsFreedBeforeThePasteIsMade) {
    if (!kHeapCounted) GTEST_SKIP() << "the heap is not counted under a sanitizer";
    const std::size_t units = static_cast<std::size_t>(TextStore::kMaxUndoUnits / 2) + 1;
    TextStore store;
    store.replaceOwned(0, 0, std::u16string(units, u'a'));
    store.replace(0, -1, u"");
    const std::size_t held = heapInUse();
    // A paste of as much: the clear's step goes over the bound with it.
    store.makeRoomFor(0, static_cast<TextPos>(units));
    EXPECT_GT(held - heapInUse(), units * sizeof(char16_t) * 9 / 10) << "the cleared text is still held";
    store.replaceOwned(0, 0, std::u16string(units, u'b'));
    ASSERT_TRUE(store.undo());
    EXPECT_EQ(store.length(), 0);
    EXPECT_FALSE(store.canUndo());
}

}  // namespace
