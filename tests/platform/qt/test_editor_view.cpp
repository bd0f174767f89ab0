// The editor's view: the wrap rows it keeps (re-broken only near an edit,
// the same as a fresh layout of the whole text, linear on runs without a
// break opportunity), the scroll bar made exact in the background, and the
// editing a person does with keys and the mouse, on the Qt driver offscreen.
#include "qtfixture.h"

#include "cellink.h"
#include "font.h"
#include "wrapmap.h"

#include <QAccessible>
#include <QFontDatabase>
#include <QBackingStore>
#include <QPainter>
#include <QScrollBar>
#include <QTest>
#include <QTextLayout>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

using namespace qttest;

namespace {

QString u16(const char16_t* text) { return QString::fromUtf16(text); }

// Long runs by hand move the seed of every run of random edits below by
// EDITOR_EDIT_SEED, to try other edits; the committed seeds are those of 0.
unsigned extraSeed() {
    const char* value = std::getenv("EDITOR_EDIT_SEED");
    return value ? static_cast<unsigned>(std::strtoul(value, nullptr, 10)) : 0;
}

std::u16string words(std::size_t units, unsigned seed) {
    static const char16_t* const kWords[] = {u"alpha", u"be", u"gamma", u"delta-epsilon", u"zeta", u"eta",
                                             u"theta", u"i", u"kappa", u"lambda", u"mu", u"nu,", u"xi."};
    std::mt19937 random(seed);
    std::u16string text;
    while (text.size() < units) {
        text += kWords[random() % std::size(kWords)];
        text += u' ';
    }
    text.resize(units);
    return text;
}

// A face and size whose advance is rounded down to whole pixels, so that
// some of its glyphs (W, w, _, #) reach into the cells beside them.
QFont reachingFont() {
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setPixelSize(14);
    return font;
}

std::u16string hexDigits(std::size_t units) {
    std::u16string text(units, u'0');
    for (std::size_t i = 0; i < units; ++i) text[i] = u"0123456789abcdef"[(i * 7 + i / 13) % 16];
    return text;
}

// Every row's first position, line after line.
std::vector<pm::TextPos> rowStarts(pm::qt::WrapMap& map) {
    std::vector<pm::TextPos> starts;
    for (pm::TextPos line = 0; line < map.lineCount(); ++line)
        for (qint64 row = 0; row < map.rowsOfLine(line); ++row) starts.push_back(map.rowAt(line, row).start);
    return starts;
}

void measureAll(pm::qt::WrapMap& map) {
    while (!map.measure(50'000'000)) {
    }
}

// A store and its rows at a fixed width, in a fixed-pitch font so that full
// rows of the same characters have the same length.
class WrapMapTest : public QtWindowTest {
protected:
    void SetUp() override {
        QtWindowTest::SetUp();
        font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    }

    // A map of the store's rows; `follow` makes it hear of the store's
    // changes, as the view's map does.
    std::unique_ptr<pm::qt::WrapMap> makeMap(bool follow = true) {
        auto map = std::make_unique<pm::qt::WrapMap>(store);
        map->setFont(font);
        map->setWrapWidth(kWidth);
        if (follow) {
            pm::qt::WrapMap* raw = map.get();
            store.setObserver([raw](const pm::TextStore::Change& change) { raw->textChanged(change); });
        }
        return map;
    }

    void TearDown() override {
        store.setObserver({});
        QtWindowTest::TearDown();
    }

    static constexpr int kWidth = 600;
    pm::TextStore store;
    QFont font;
};

TEST_F(WrapMapTest, AnEditInTheMiddleOfALongLineReBreaksOnlyNearIt) {
    store.replace(0, 0, words(1 << 20, 1));
    auto map = makeMap();
    measureAll(*map);
    const std::vector<pm::TextPos> before = rowStarts(*map);
    ASSERT_GT(before.size(), 1000u);

    // A word typed in the middle, as the view handles it: the edited row
    // is shown, then the background makes everything exact.
    constexpr pm::TextPos kAt = 1 << 19;
    const std::u16string typed = u"inserted words here ";
    const qint64 laidOut = map->unitsLaidOut();
    store.replace(kAt, 0, typed);
    (void)map->rowOf(kAt);
    measureAll(*map);
    EXPECT_GT(map->unitsLaidOut(), laidOut);
    EXPECT_LT(map->unitsLaidOut() - laidOut, 5 * 4096) << "more than the segments around the edit were laid out";

    const std::vector<pm::TextPos> after = rowStarts(*map);
    const auto delta = static_cast<pm::TextPos>(typed.size());
    std::size_t changed = 0;
    std::size_t a = 0;
    for (pm::TextPos start : before) {
        const pm::TextPos moved = start < kAt ? start : start + delta;
        while (a < after.size() && after[a] < moved) ++a;
        if (a == after.size() || after[a] != moved) {
            ++changed;
            // Only rows just after the edit break anew, until the old
            // breaks line up again; every row past that is as it was.
            EXPECT_GT(start, kAt - 200);
            EXPECT_LT(start, kAt + 8000);
        }
    }
    EXPECT_LT(changed, 100u);
    for (std::size_t i = 0; i < before.size() && before[i] < kAt - 2000; ++i) ASSERT_EQ(after[i], before[i]) << i;
    EXPECT_EQ(after.back(), before.back() + delta);

    // And the rows are those of a layout made from nothing.
    auto fresh = makeMap(false);
    measureAll(*fresh);
    EXPECT_EQ(rowStarts(*fresh), after);
}

TEST_F(WrapMapTest, ARunWithoutBreakOpportunitiesWrapsAtTheWidthInLinearTime) {
    constexpr std::size_t kUnits = 1 << 20;
    store.replace(0, 0, hexDigits(kUnits));
    auto map = makeMap();
    measureAll(*map);
    // Each character is laid out about once: segments and their look ahead.
    EXPECT_LT(map->unitsLaidOut(), static_cast<qint64>(kUnits * 3 / 2));
    // Every row but the last holds as many digits as fit the width: no row
    // ends early where one segment of layout hands over to the next.
    const std::vector<pm::TextPos> starts = rowStarts(*map);
    ASSERT_GT(starts.size(), 100u);
    const pm::TextPos full = starts[1] - starts[0];
    EXPECT_GT(full * QFontMetricsF(font).horizontalAdvance(QLatin1Char('0')), kWidth * 0.8);
    for (std::size_t i = 1; i + 1 < starts.size(); ++i)
        ASSERT_EQ(starts[i + 1] - starts[i], full) << "row " << i << " of " << starts.size();
    EXPECT_LE(static_cast<pm::TextPos>(kUnits) - starts.back(), full);
}

TEST_F(WrapMapTest, ALongLineIsCutAfterASpaceAndNeverInsideAPair) {
    // A line pasted whole is cut into segments before anything measures
    // it.  A cut goes after a space when one is near, so that a segment
    // measured before the one in front of it starts where a row may, and
    // never between the halves of a surrogate pair.  The words are up to
    // 120 units long, so a space is always near but often far back: the
    // search then crosses from one of the store's chunks into the one
    // before.
    std::u16string sparseWords;
    std::mt19937 random(11);
    while (sparseWords.size() < 60000) sparseWords += std::u16string(1 + random() % 120, u'w') + u' ';
    std::u16string pairs = u"x";  // letters outside the BMP after one inside it, no spaces
    while (pairs.size() < 20000) pairs += u"\U0001D400\U0001D41B";
    struct Case {
        const char* name;
        std::u16string text;
        bool afterSpaces;  // every cut follows a space
    };
    const Case cases[] = {
        {"words", words(60000, 3), true},
        {"sparse words", sparseWords, true},
        {"surrogate pairs", pairs, false},
        {"hex digits", hexDigits(20000), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store.setObserver({});  // the last case's map is gone
        store.replace(0, store.length(), u"");
        auto map = makeMap();
        store.replace(0, 0, c.text);
        const std::vector<pm::TextPos> starts = map->segmentStarts(0);
        ASSERT_GT(starts.size(), c.text.size() / 512);
        for (std::size_t i = 1; i < starts.size(); ++i) {
            const auto at = static_cast<std::size_t>(starts[i]);
            ASSERT_LE(starts[i] - starts[i - 1], 512) << "segment " << i;
            if (c.afterSpaces) {
                ASSERT_EQ(c.text[at - 1], u' ') << "segment " << i << " at " << at;
            }
            ASSERT_FALSE(QChar::isLowSurrogate(c.text[at])) << "segment " << i << " at " << at;
        }
    }
}

TEST_F(WrapMapTest, TheFixedPitchMeasureCountsTheRowsOfOneLayoutOfTheWholeLine) {
    // Measuring in the background takes row starts from the advance table
    // where it can; the rows it counts, and the segment boundaries it
    // sets, must be those of QTextLayout laying out the whole line at once.
    std::u16string longWords;
    for (int i = 0; i < 300; ++i) longWords += std::u16string(static_cast<std::size_t>(1 + (i * 37) % 140), u'a' + i % 26) + u" ";
    std::u16string exact;  // words that fill a row to the last pixel, and one character more
    for (int i = 0; i < 200; ++i) exact += std::u16string(static_cast<std::size_t>(70 + i % 5), u'k') + u" ";
    struct Case {
        const char* name;
        std::u16string text;
        bool fast;  // the table measures it
    };
    const Case cases[] = {
        {"words", words(30000, 5), false},  // its punctuation goes through QTextLayout
        {"letters and spaces", [] {
             std::u16string t = words(30000, 6);
             for (char16_t& c : t)
                 if (c == u',' || c == u'.' || c == u'-') c = u'q';
             return t;
         }(), true},
        {"hex digits", hexDigits(30000), true},
        {"words longer than a row", longWords, true},
        {"words about a row long", exact, true},
        {"a trailing space", [] {
             std::u16string t;
             for (int i = 0; i < 300; ++i) t += u"abc def ghi ";
             return t;
         }(), true},
        {"two spaces", u"abc  def " + hexDigits(200), false},  // one segment
        // Long stretches without a space that still break: after a hyphen,
        // after a slash, between ideographs.
        {"words, then hyphens and slashes without a space", [] {
             std::u16string t = words(3000, 7) + u" ";
             for (int i = 0; i < 120; ++i) t += (i % 3 == 0 ? u"delta-" : u"path/") + hexDigits(static_cast<std::size_t>(20 + i % 90));
             return t;
         }(), false},
        {"words, then ideographs", [] {
             std::u16string t = words(3000, 8) + u" ";
             for (int i = 0; i < 3000; ++i) t += static_cast<char16_t>(i % 40 == 39 ? 0x3002 : 0x4e00 + (i * 37) % 2000);
             return t;
         }(), false},
    };
    for (const int width : {kWidth, 97, 333, 1}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " at width " + std::to_string(width));
            store.replace(0, -1, c.text);
            auto map = makeMap(false);
            map->setWrapWidth(width);
            measureAll(*map);
            if (c.fast && width > 1) {
                EXPECT_GT(map->unitsMeasuredFast(), 0);
            }
            if (!c.fast) {
                EXPECT_EQ(map->unitsMeasuredFast(), 0);
            }

            const QString all = QString::fromStdU16String(c.text);
            QTextLayout whole(all, font);
            QTextOption option;
            option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
            whole.setTextOption(option);
            whole.beginLayout();
            std::vector<pm::TextPos> starts;
            for (QTextLine line = whole.createLine(); line.isValid(); line = whole.createLine()) {
                line.setLineWidth(width);
                starts.push_back(line.textStart());
            }
            whole.endLayout();
            ASSERT_EQ(map->rowCount(), whole.lineCount());
            ASSERT_EQ(rowStarts(*map), starts);
        }
    }
}

TEST_F(WrapMapTest, RowsAfterAnyRunOfEditsAreThoseOfAFreshLayout) {
    // Long and short lines, words and digits, edited at random: lines
    // joined and split, text typed, deleted and pasted.
    store.replace(0, 0, words(20000, 2) + u"\n" + hexDigits(15000) + u"\nshort\n\n" + words(9000, 3));
    auto map = makeMap();
    measureAll(*map);
    std::mt19937 random(7 + extraSeed());
    for (int round = 0; round < 120; ++round) {
        const pm::TextPos length = store.length();
        const pm::TextPos at = static_cast<pm::TextPos>(random() % static_cast<unsigned>(length + 1));
        const pm::TextPos removed = random() % 3 == 0 ? static_cast<pm::TextPos>(random() % 3000) : 0;
        std::u16string inserted;
        switch (random() % 4) {
            case 0: inserted = u"x"; break;
            case 1: inserted = u"\n"; break;
            case 2: inserted = words(random() % 6000, round); break;
            default: inserted = hexDigits(random() % 5000) + u"\n" + words(300, round); break;
        }
        store.replace(at, removed, inserted);
        ASSERT_EQ(map->firstMismatch(), -1) << "round " << round << " at " << at << " removed " << removed
                                            << " inserted " << inserted.size();
        (void)map->rowOf(store.cursor());
        ASSERT_EQ(map->firstMismatch(), -1) << "round " << round << " after showing the cursor";
        if (round % 10 == 0 || round == 119) {
            measureAll(*map);
            auto fresh = makeMap(false);
            measureAll(*fresh);
            ASSERT_EQ(map->lineCount(), store.lineCount()) << "round " << round;
            ASSERT_EQ(rowStarts(*map), rowStarts(*fresh)) << "round " << round;
            ASSERT_EQ(map->rowCount(), fresh->rowCount()) << "round " << round;
        }
    }
}

TEST_F(WrapMapTest, LinesSplitAndJoinedFarFromTheTopKeepRowsAndPositions) {
    // Thousands of lines, short and long, edited in the lower part: Enter,
    // Backspace at a line's start, many lines pasted and many deleted.
    // Rows and positions (laid out segments shown before the edit
    // included) must be those of a fresh map of the same text.
    std::u16string text;
    for (int i = 0; i < 6000; ++i) {
        if (i % 700 == 350) text += words(6000, static_cast<unsigned>(i));
        else if (i % 700 == 600) text += hexDigits(3000);
        else text += words(static_cast<std::size_t>(i * 37 % 150), static_cast<unsigned>(i));
        text += u'\n';
    }
    store.replace(0, 0, text);
    auto map = makeMap();
    measureAll(*map);
    std::mt19937 random(11 + extraSeed());
    const auto somewhereLow = [&] {
        const pm::TextPos length = store.length();
        return length / 3 + static_cast<pm::TextPos>(random() % static_cast<unsigned>(length - length / 3));
    };
    std::u16string manyLines;
    for (int i = 0; i < 1500; ++i) manyLines += words(static_cast<std::size_t>(i % 90), 99) + u"\n";
    for (int round = 0; round < 40; ++round) {
        const pm::TextPos at = somewhereLow();
        const pm::TextPos line = store.lineOf(at);
        // The rows on screen around the edit and further down are laid out
        // before it, as the view shows them.
        for (pm::TextPos shown : {line - 1, line, line + 1, line + 400, line + 1100})
            (void)map->rowOf(store.lineStart(std::clamp<pm::TextPos>(shown, 0, store.lineCount() - 1)) + 3);
        std::string what;
        switch (round % 4) {
            case 0: what = "Enter"; store.replace(at, 0, u"\n"); break;
            case 1: what = "join"; store.replace(std::max<pm::TextPos>(store.lineStart(line) - 1, 0), 1, u""); break;
            case 2: what = "paste of lines"; store.replace(at, static_cast<pm::TextPos>(random() % 200), manyLines); break;
            default: {
                what = "delete of lines";
                const pm::TextPos end = store.lineStart(std::min(line + 1800, store.lineCount() - 1)) + 5;
                store.replace(at, std::min(end, store.length()) - at, u"");
                break;
            }
        }
        ASSERT_EQ(map->firstMismatch(), -1) << "round " << round << ": " << what;
        measureAll(*map);
        auto fresh = makeMap(false);
        measureAll(*fresh);
        ASSERT_EQ(map->rowCount(), fresh->rowCount()) << "round " << round << ": " << what;
        std::vector<pm::TextPos> probes = {at, at + 1, store.length()};
        for (pm::TextPos shown : {line - 1, line, line + 1, line + 2, line + 400, line + 1100, line + 1501})
            probes.push_back(store.lineStart(std::clamp<pm::TextPos>(shown, 0, store.lineCount() - 1)) + 3);
        for (int k = 0; k < 20; ++k) probes.push_back(static_cast<pm::TextPos>(random() % (store.length() + 1)));
        for (pm::TextPos pos : probes) {
            pos = std::min(pos, store.length());
            const pm::qt::WrapMap::Row ours = map->rowOf(pos), theirs = fresh->rowOf(pos);
            ASSERT_EQ(std::tuple(ours.line, ours.globalRow, ours.start, ours.end),
                      std::tuple(theirs.line, theirs.globalRow, theirs.start, theirs.end))
                << "round " << round << ": " << what << ", position " << pos;
            const qint64 row = static_cast<qint64>(random() % static_cast<unsigned>(fresh->rowCount()));
            ASSERT_EQ(map->rowAt(row).start, fresh->rowAt(row).start) << "round " << round << ": " << what << ", row " << row;
            ASSERT_EQ(map->firstRowOfLine(ours.line), fresh->firstRowOfLine(ours.line)) << "round " << round;
        }
    }
}

// ---- The view in the window --------------------------------------------------------

class EditorViewTest : public QtWindowTest {
protected:
    void SetUp() override {
        QtWindowTest::SetUp();
        if (HasFatalFailure()) return;
        frameWindow()->resize(640, 480);
        frameWindow()->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(frameWindow()));
        ASSERT_TRUE(QTest::qWaitFor([this] { return view()->viewport()->width() > 300; }));
        // Fixed pitch, so that columns line up from one line to the next.
        view()->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        // Pixels that stay on screen move through QWidget::scroll, or, with
        // EDITOR_MOVES_IN_IMAGE set, in the backing store's image, as on X11.
        view()->setMovesInImage(std::getenv("EDITOR_MOVES_IN_IMAGE") != nullptr);
    }

    pm::qt::EditorWidget* view() const { return editorWidget(); }
    pm::TextStore& store() const { return editorWidget()->store(); }
    void put(const std::u16string& text) {
        store().replace(0, -1, text);
        store().setSelection(0, 0);
    }
    QString text() const { return editorText(); }
};

TEST_F(EditorViewTest, TheScrollBarStartsFromAnEstimateAndBecomesExactInShortSlices) {
    std::u16string text = words(1 << 21, 4) + u"\n";
    for (int i = 0; i < 20000; ++i) text += u"line " + std::u16string(static_cast<std::size_t>(i % 90), u'w') + u"\n";
    put(text);
    QScrollBar* bar = view()->verticalScrollBar();
    EXPECT_FALSE(view()->wrapMap().isExact());
    ASSERT_TRUE(QTest::qWaitFor([this] { return view()->wrapMap().isExact(); }, 30000));
    // The bar is exact: a layout of the whole text from nothing gives the
    // same rows.
    pm::qt::WrapMap fresh(store());
    fresh.setFont(view()->wrapMap().font());
    fresh.setWrapWidth(view()->wrapMap().wrapWidth());
    measureAll(fresh);
    EXPECT_EQ(view()->wrapMap().rowCount(), fresh.rowCount());
    EXPECT_EQ(bar->maximum(), fresh.rowCount() - view()->visibleRows());
    EXPECT_LT(view()->longestMeasureSliceNs(), 50'000'000);
    // The end is where the bar's end says.
    typeKey(view(), Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_EQ(store().cursor(), store().length());
}

struct MoveCase {
    const char* name;
    int key;
    Qt::KeyboardModifiers modifiers;
    pm::TextPos from;
    pm::TextPos anchor;  // after the key
    pm::TextPos cursor;
};
// How CTest and a failure name the case.
void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.name; }

class KeyMoveTest : public EditorViewTest, public ::testing::WithParamInterface<MoveCase> {};

// "one two  three\nfour\n\nfive" with its points:
//  o=0 t=4 t=9 \n=14 f=15 \n=19 \n=20 f=21 end=25
TEST_P(KeyMoveTest, KeyMovesTheCursorAsInQtsOwnEditor) {
    put(u"one two  three\nfour\n\nfive");
    const MoveCase& c = GetParam();
    store().setSelection(c.from, c.from);
    typeKey(view(), c.key, c.modifiers);
    EXPECT_EQ(store().anchor(), c.anchor);
    EXPECT_EQ(store().cursor(), c.cursor);
}

constexpr Qt::KeyboardModifiers kNone = Qt::NoModifier;
constexpr Qt::KeyboardModifiers kShift = Qt::ShiftModifier;
constexpr Qt::KeyboardModifiers kCtrl = Qt::ControlModifier;

INSTANTIATE_TEST_SUITE_P(
    Keys, KeyMoveTest,
    ::testing::Values(MoveCase{"right", Qt::Key_Right, kNone, 0, 1, 1},
                      MoveCase{"right_over_break", Qt::Key_Right, kNone, 14, 15, 15},
                      MoveCase{"left_at_start", Qt::Key_Left, kNone, 0, 0, 0},
                      MoveCase{"shift_right", Qt::Key_Right, kShift, 2, 2, 3},
                      MoveCase{"ctrl_right", Qt::Key_Right, kCtrl, 0, 4, 4},
                      MoveCase{"ctrl_right_over_spaces", Qt::Key_Right, kCtrl, 4, 9, 9},
                      MoveCase{"ctrl_right_at_line_end", Qt::Key_Right, kCtrl, 14, 15, 15},
                      MoveCase{"ctrl_left", Qt::Key_Left, kCtrl, 11, 9, 9},
                      MoveCase{"ctrl_left_over_spaces", Qt::Key_Left, kCtrl, 9, 4, 4},
                      MoveCase{"ctrl_shift_left", Qt::Key_Left, kCtrl | kShift, 7, 7, 4},
                      MoveCase{"down_keeps_column", Qt::Key_Down, kNone, 2, 17, 17},
                      MoveCase{"down_to_shorter_line", Qt::Key_Down, kNone, 12, 19, 19},
                      MoveCase{"down_to_empty_line", Qt::Key_Down, kNone, 17, 20, 20},
                      MoveCase{"up", Qt::Key_Up, kNone, 17, 2, 2},
                      MoveCase{"up_on_first_row", Qt::Key_Up, kNone, 3, 0, 0},
                      MoveCase{"down_on_last_row", Qt::Key_Down, kNone, 22, 25, 25},
                      MoveCase{"home", Qt::Key_Home, kNone, 18, 15, 15},
                      MoveCase{"end", Qt::Key_End, kNone, 16, 19, 19},
                      MoveCase{"shift_end", Qt::Key_End, kShift, 16, 16, 19},
                      MoveCase{"ctrl_home", Qt::Key_Home, kCtrl, 18, 0, 0},
                      MoveCase{"ctrl_end", Qt::Key_End, kCtrl, 3, 25, 25},
                      MoveCase{"ctrl_shift_end", Qt::Key_End, kCtrl | kShift, 3, 3, 25},
                      MoveCase{"page_down", Qt::Key_PageDown, kNone, 1, 25, 25}),
    [](const ::testing::TestParamInfo<MoveCase>& info) { return std::string(info.param.name); });

TEST_F(EditorViewTest, UpAndDownRememberTheColumnOverShorterLines) {
    put(u"a long first line\nab\na long third line");
    store().setSelection(10, 10);
    typeKey(view(), Qt::Key_Down);
    EXPECT_EQ(store().cursor(), 20);  // the end of "ab"
    typeKey(view(), Qt::Key_Down);
    EXPECT_EQ(store().cursor(), 31);  // column 10 of the third line
    typeKey(view(), Qt::Key_Up);
    typeKey(view(), Qt::Key_Up);
    EXPECT_EQ(store().cursor(), 10);
}

TEST_F(EditorViewTest, HomeAndEndGoToTheEndsOfTheVisualRow) {
    std::u16string text;
    for (int i = 0; i < 400; ++i) text += u"word ";
    put(text);
    const pm::qt::WrapMap::Row second = view()->wrapMap().rowAt(0, 1);
    store().setSelection(second.start + 3, second.start + 3);
    typeKey(view(), Qt::Key_Home);
    EXPECT_EQ(store().cursor(), second.start);
    typeKey(view(), Qt::Key_End);
    // Before the space the row broke at, so that the cursor stays on it.
    EXPECT_EQ(store().cursor(), second.end - 1);
    EXPECT_EQ(view()->wrapMap().rowOf(store().cursor()).globalRow, 1);
}

struct DeleteCase {
    const char* name;
    int key;
    Qt::KeyboardModifiers modifiers;
    const char16_t* text;
    pm::TextPos at;
    const char16_t* after;
};
// How CTest and a failure name the case.
void PrintTo(const DeleteCase& c, std::ostream* os) { *os << c.name; }

class DeleteKeyTest : public EditorViewTest, public ::testing::WithParamInterface<DeleteCase> {};

TEST_P(DeleteKeyTest, DeletingKeysRemoveWhatTheyName) {
    const DeleteCase& c = GetParam();
    put(c.text);
    store().setSelection(c.at, c.at);
    typeKey(view(), c.key, c.modifiers, c.key == Qt::Key_Backspace ? QStringLiteral("\b") : QStringLiteral("\x7f"));
    EXPECT_EQ(text(), u16(c.after));
}

INSTANTIATE_TEST_SUITE_P(
    Keys, DeleteKeyTest,
    ::testing::Values(DeleteCase{"backspace_joins_lines", Qt::Key_Backspace, kNone, u"ab\ncd", 3, u"abcd"},
                      DeleteCase{"backspace_pair_whole", Qt::Key_Backspace, kNone, u"a\U0001F600b", 3, u"ab"},
                      DeleteCase{"backspace_combining_mark_alone", Qt::Key_Backspace, kNone, u"e\u0301x", 2, u"ex"},
                      DeleteCase{"delete_joins_lines", Qt::Key_Delete, kNone, u"ab\ncd", 2, u"abcd"},
                      DeleteCase{"delete_grapheme", Qt::Key_Delete, kNone, u"e\u0301x", 0, u"x"},
                      DeleteCase{"ctrl_backspace_word", Qt::Key_Backspace, kCtrl, u"one two", 7, u"one "},
                      DeleteCase{"ctrl_delete_word", Qt::Key_Delete, kCtrl, u"one two", 0, u"two"}),
    [](const ::testing::TestParamInfo<DeleteCase>& info) { return std::string(info.param.name); });

TEST_F(EditorViewTest, TypingIntoALongLineKeepsTheCursorVisibleAndUndoesAsOneStep) {
    put(words(1 << 20, 6));
    store().setSelection(1 << 19, 1 << 19);
    ASSERT_TRUE(QTest::qWaitFor([this] { return view()->wrapMap().isExact(); }, 30000));
    typeText(view(), QStringLiteral("typed"));
    EXPECT_EQ(store().text(1 << 19, 5), u"typed");
    const qint64 row = view()->wrapMap().rowOf(store().cursor()).globalRow;
    EXPECT_GE(row, view()->topRow());
    EXPECT_LT(row, view()->topRow() + view()->visibleRows());
    EXPECT_TRUE(view()->viewport()->rect().contains(view()->cursorRect().center()));
    typeKey(view(), Qt::Key_Z, kCtrl, QStringLiteral("\x1a"));
    EXPECT_EQ(store().length(), 1 << 20);
}

TEST_F(EditorViewTest, AltF4ClosesTheWindowFromTheEditor) {
    typeKey(view(), Qt::Key_F4, Qt::AltModifier);
    const auto closes = std::count_if(seen().client.begin(), seen().client.end(),
                                      [](const QMSG& m) { return m.msg == static_cast<ULONG>(WM_CLOSE); });
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(text(), QString());
}

TEST_F(EditorViewTest, MouseClicksDragsAndDoubleClicksSelect) {
    put(u"first line of text\nsecond line here");
    QWidget* viewport = view()->viewport();
    const QRect start = view()->cursorRect(6);   // "line" of the first line
    const QRect other = view()->cursorRect(26);  // in "line" of the second
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, start.center());
    EXPECT_EQ(store().cursor(), 6);
    EXPECT_FALSE(view()->hasSelection());
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::ShiftModifier, other.center());
    EXPECT_EQ(store().anchor(), 6);
    EXPECT_EQ(store().cursor(), 26);
    QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, other.center());
    QTest::mouseMove(viewport, start.center());
    QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, start.center());
    EXPECT_EQ(store().anchor(), 26);
    EXPECT_EQ(store().cursor(), 6);
    QTest::mouseDClick(viewport, Qt::LeftButton, Qt::NoModifier, view()->cursorRect(8).center());
    EXPECT_EQ(editorSelection(), QStringLiteral("line"));
}

TEST_F(EditorViewTest, ATripleClickSelectsTheWholeLineAndDraggingOnExtendsByLines) {
    const std::u16string longLine = words(900, 5);
    put(u"first line\n" + longLine + u"\nlast line");
    QWidget* viewport = view()->viewport();
    // The events a person's clicks make, with their times in milliseconds.
    const auto send = [viewport](QEvent::Type type, QPoint at, quint64 time) {
        QMouseEvent event(type, at, viewport->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        event.setTimestamp(time);
        QApplication::sendEvent(viewport, &event);
    };
    const auto clicks = [&](QPoint first, QPoint third, quint64 pause) {
        send(QEvent::MouseButtonPress, first, 1000);
        send(QEvent::MouseButtonRelease, first, 1010);
        send(QEvent::MouseButtonPress, first, 1100);
        send(QEvent::MouseButtonDblClick, first, 1100);
        send(QEvent::MouseButtonRelease, first, 1110);
        send(QEvent::MouseButtonPress, third, 1110 + pause);
    };
    const pm::TextPos longStart = 11, longEnd = longStart + static_cast<pm::TextPos>(longLine.size());
    // In the third row of the long line: the whole line, every row of it,
    // without its line break.
    const QPoint inLong = view()->cursorRect(view()->wrapMap().rowAt(1, 2).start + 3).center();
    ASSERT_GT(view()->wrapMap().rowsOfLine(1), 3);
    clicks(inLong, inLong, 100);
    EXPECT_EQ(store().anchor(), longStart);
    EXPECT_EQ(store().cursor(), longEnd);
    // Dragging on takes in whole lines, down and up.
    const QPoint inLast = view()->cursorRect(longEnd + 3).center();
    send(QEvent::MouseMove, inLast, 1200);
    EXPECT_EQ(store().anchor(), longStart);
    EXPECT_EQ(store().cursor(), store().length());
    send(QEvent::MouseMove, view()->cursorRect(2).center(), 1250);
    EXPECT_EQ(store().anchor(), longEnd);
    EXPECT_EQ(store().cursor(), 0);
    send(QEvent::MouseButtonRelease, view()->cursorRect(2).center(), 1300);
    // Too late, or somewhere else: a plain click.
    struct Case {
        const char* name;
        QPoint third;
        quint64 pause;
    };
    const int interval = QApplication::doubleClickInterval();
    for (const Case& c : {Case{"too late", inLong, static_cast<quint64>(interval) + 50},
                          Case{"somewhere else", inLast, 100}}) {
        clicks(inLong, c.third, c.pause);
        EXPECT_FALSE(view()->hasSelection()) << c.name;
        EXPECT_EQ(store().cursor(), view()->positionAt(c.third)) << c.name;
        send(QEvent::MouseButtonRelease, c.third, 2000 + c.pause);
    }
}

namespace {
void expectScreenIsFresh(pm::qt::EditorWidget* view, const std::string& after);
}  // namespace

TEST_F(EditorViewTest, DraggingPastTheBottomScrollsAndSelects) {
    std::u16string text;
    for (int i = 0; i < 500; ++i) text += u"row " + std::u16string(static_cast<std::size_t>(i % 7), u'x') + u"\n";
    put(text);
    QWidget* viewport = view()->viewport();
    QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, view()->cursorRect(0).center());
    QMouseEvent move(QEvent::MouseMove, QPointF(20, viewport->height() + 40), viewport->mapToGlobal(QPointF(20, viewport->height() + 40)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &move);
    ASSERT_TRUE(QTest::qWaitFor([this] { return view()->topRow() > 20; }, 10000));
    QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, QPoint(20, viewport->height() - 2));
    EXPECT_EQ(store().anchor(), 0);
    EXPECT_GT(store().cursor(), store().lineStart(20));
    // The rows scrolled by the drag moved with their pixels, the selected
    // ones too.
    expectScreenIsFresh(view(), "a drag past the bottom");
}

TEST_F(EditorViewTest, TheWheelScrollsAndTheCaretBlinks) {
    std::u16string text;
    for (int i = 0; i < 300; ++i) text += u"line\n";
    put(text);
    QWheelEvent wheel(QPointF(50, 50), view()->viewport()->mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view()->viewport(), &wheel);
    EXPECT_GT(view()->topRow(), 0);

    view()->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([this] { return view()->hasFocus(); }));
    if (QApplication::cursorFlashTime() <= 0) GTEST_SKIP() << "the platform does not blink";
    const bool first = view()->caretShown();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view()->caretShown() != first; }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view()->caretShown() == first; }, 5000));
}

TEST_F(EditorViewTest, TheCaretIsDrawnWhereTheCursorIs) {
    put(u"abc");
    store().setSelection(2, 2);
    view()->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([this] { return view()->hasFocus(); }));
    ASSERT_TRUE(QTest::qWaitFor([this] { return view()->caretShown(); }));
    const QRect caret = view()->cursorRect();
    const QColor ink = view()->palette().text().color();
    // The caret blinks: a picture taken while it is shown has it.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        const bool shownBefore = view()->caretShown();
        const QImage image = view()->viewport()->grab().toImage();
        const qreal ratio = image.devicePixelRatio();
        const QPoint at(static_cast<int>(caret.left() * ratio), static_cast<int>(caret.center().y() * ratio));
        return shownBefore && view()->caretShown() && image.pixelColor(at) == ink;
    }, 5000));
}

TEST_F(EditorViewTest, AnInputMethodSeesAWindowOfTextAroundTheCursor) {
    put(words(100000, 8) + u"\nnext line");
    store().setSelection(50000, 50000);
    const QString surrounding = view()->inputMethodQuery(Qt::ImSurroundingText).toString();
    const int cursor = view()->inputMethodQuery(Qt::ImCursorPosition).toInt();
    EXPECT_LE(surrounding.size(), 1024);
    EXPECT_EQ(surrounding.mid(cursor, 20), QString::fromStdU16String(store().text(50000, 20)));
    EXPECT_TRUE(view()->inputMethodQuery(Qt::ImEnabled).toBool());
    const QRect rect = view()->inputMethodQuery(Qt::ImCursorRectangle).toRect();
    EXPECT_TRUE(view()->rect().contains(rect.center()));

    // Pre-edit text is shown, not inserted; the commit goes through the
    // program as typed characters do.
    QInputMethodEvent preedit(QStringLiteral("\u306b"), {});
    QApplication::sendEvent(view(), &preedit);
    EXPECT_EQ(store().length(), 100010);
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("ab"));
    QApplication::sendEvent(view(), &commit);
    dispatchQueued();
    EXPECT_EQ(store().text(50000, 2), u"ab");
}

TEST_F(EditorViewTest, WithoutWordWrapALineIsOneRowAndTheViewScrollsSideways) {
    const HWND plain = WinCreateWindow(client, WC_MLE, "", WS_VISIBLE | MLS_HSCROLL | MLS_BORDER, 10, 10, 300, 200,
                                       client, HWND_TOP, 7, nullptr, nullptr);
    ASSERT_NE(plain, 0u);
    auto* widget = qobject_cast<pm::qt::EditorWidget*>(driver()->widget(plain));
    ASSERT_NE(widget, nullptr);
    widget->store().replace(0, 0, words(1000, 9) + u"\nsecond");
    EXPECT_EQ(widget->wrapMap().rowsOfLine(0), 1);
    widget->store().setSelection(990, 990);
    EXPECT_GT(widget->horizontalScrollBar()->value(), 0);
    EXPECT_TRUE(widget->viewport()->rect().contains(widget->cursorRect().center()));
    WinDestroyWindow(plain);
}


// Records the regions the viewport is asked to paint.
class PaintRecorder : public QObject {
public:
    explicit PaintRecorder(QWidget* target) { target->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) region |= static_cast<QPaintEvent*>(event)->region();
        return false;
    }
    QRegion region;
};

namespace {

// Waits until every row is measured (until then the rows on screen may
// still break elsewhere) and then until whatever was asked to be painted
// has been: once a last pixel asked for after it is.
void settle(pm::qt::EditorWidget* view) {
    ASSERT_TRUE(QTest::qWaitFor([view] { return view->wrapMap().isExact(); }));
    // A paint already asked for comes first, on its own: the marker is
    // none of the editor's, and a paint that held both would draw all it
    // was asked for.
    QCoreApplication::sendPostedEvents();
    PaintRecorder marker(view->viewport());
    view->viewport()->update(QRect(0, 0, 1, 1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return marker.region.contains(QPoint(0, 0)); }));
}

// Settles the view, then checks that the screen shows exactly what painting
// the whole view afresh draws.
void expectScreenIsFresh(pm::qt::EditorWidget* view, const std::string& after) {
    settle(view);
    const QImage shown = shownPixels(view->viewport());
    const QImage fresh = freshPixels(view->viewport());
    ASSERT_EQ(shown.size(), fresh.size());
    int wrong = 0;
    QPoint first;
    for (int y = 0; y < fresh.height(); ++y)
        for (int x = 0; x < fresh.width(); ++x)
            if (shown.pixel(x, y) != fresh.pixel(x, y) && wrong++ == 0) first = QPoint(x, y);
    EXPECT_EQ(wrong, 0) << "pixels not as a fresh paint draws them, the first at " << first.x() << "," << first.y()
                        << " after " << after;
}

// Shows the caret without blinking, so that every picture has it.
void steadyCaret(pm::qt::EditorWidget* view) {
    QApplication::setCursorFlashTime(0);
    view->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([view] { return view->hasFocus() && view->caretShown(); }));
}

}  // namespace

TEST_F(EditorViewTest, AnEditRepaintsTheRowsItChangesAndACaretMoveItsRows) {
    // Each edit is followed by a picture of the whole viewport: the screen
    // must show it, and an edit that changes one row must not repaint the
    // rows below it that stayed as they were, nor those that only moved
    // down or up with a line break.  (Rows whose text only moved along them
    // may keep their pixels, moved, rather than be painted.)
    std::u16string lines;
    for (int i = 0; i < 100; ++i) lines += u"line of text\n";
    const std::u16string wrapped = words(3000, 11) + u"\n" + lines;
    struct Case {
        const char* name;
        const std::u16string* text;
        pm::TextPos anchor, cursor;
        int key;  // Qt::Key_unknown types `typed`
        const char* typed;
        bool rowsMove;  // the rows below the edit move down or up
    };
    const pm::TextPos tenth = 10 * 13;
    const Case cases[] = {
        {"a letter in a short line", &lines, tenth, tenth, Qt::Key_unknown, "x", false},
        {"a line break", &lines, tenth + 4, tenth + 4, Qt::Key_Return, "", true},
        {"a backspace that joins two lines", &lines, tenth, tenth, Qt::Key_Backspace, "", true},
        {"letters in a wrapped line that push words down", &wrapped, 40, 40, Qt::Key_unknown, "wwwwwwwwwwww", false},
        {"a backspace that pulls a word up", &wrapped, 200, 200, Qt::Key_Backspace, "", false},
        {"a selection over rows typed over", &wrapped, 100, 700, Qt::Key_unknown, "y", false},
    };
    view()->clearFocus();  // no blinking caret in the pictures
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        put(*c.text);
        store().setSelection(c.anchor, c.cursor);
        QTest::qWait(50);
        const QImage before = view()->viewport()->grab().toImage();
        PaintRecorder recorder(view()->viewport());
        view()->takeKeptPixels();
        if (c.key == Qt::Key_unknown)
            typeText(view(), QString::fromLatin1(c.typed));
        else
            typeKey(view(), c.key);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !recorder.region.isEmpty(); }));
        QTest::qWait(20);
        // Pixels moved in the image reach the screen in the paints'
        // regions without being painted: they are left out.
        const QRegion painted = recorder.region - view()->takeKeptPixels();
        view()->viewport()->removeEventFilter(&recorder);
        const QImage after = view()->viewport()->grab().toImage();
        ASSERT_EQ(before.size(), after.size());
        // The pictures are in device pixels, the painted region in the
        // widget's own (they differ on a high-density screen).
        const qreal ratio = after.devicePixelRatio();
        int changedBottom = -1;
        for (int y = 0; y < after.height(); ++y)
            for (int x = 0; x < after.width(); ++x)
                if (before.pixel(x, y) != after.pixel(x, y)) changedBottom = int(y / ratio);
        ASSERT_GE(changedBottom, 0) << "the edit changed nothing on screen";
        EXPECT_TRUE(shownPixels(view()->viewport()) == after.convertToFormat(QImage::Format_RGB32))
            << "the screen does not show what the edit left";
        const int h = view()->cursorRect().height();
        if (c.rowsMove) {
            // They move with their pixels: what is painted is the edit's
            // rows and the one they uncover.
            qint64 area = 0;
            for (const QRect& r : painted) area += qint64{r.width()} * r.height();
            EXPECT_LE(area, 4 * qint64{view()->viewport()->width()} * h) << "rows that only moved were painted again";
        } else
            EXPECT_LT(painted.boundingRect().bottom(), changedBottom + 3 * h) << "rows that stayed were repainted";
    }

    put(lines);
    store().setSelection(tenth, tenth);
    QTest::qWait(50);
    const int rowTop = view()->cursorRect().top();
    const int h = view()->cursorRect().height();
    PaintRecorder recorder(view()->viewport());
    typeKey(view(), Qt::Key_Down);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !recorder.region.isEmpty(); }));
    EXPECT_EQ(recorder.region.boundingRect(), QRect(0, rowTop, view()->viewport()->width(), 2 * h));
}

TEST_F(EditorViewTest, AViewThatMovesByAFewRowsPaintsOnlyTheRowsThatChange) {
    // The rows that stay on screen keep their pixels, moved with the view;
    // the screen must still show what a fresh paint draws.
    std::u16string lines;
    for (int i = 0; i < 100; ++i) lines += u"line " + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)) + u" of text\n";
    const std::u16string wrapped = words(6000, 13);
    const auto atEnd = [this] { store().setSelection(store().length(), store().length()); };
    const auto onRow = [this](int row) {
        const pm::TextPos at = view()->positionAt(QPoint(3, view()->cursorRect(0).height() * row + 4));
        store().setSelection(at, at);
    };
    const auto wheel = [this](int delta) {
        QWheelEvent event(QPointF(50, 50), view()->viewport()->mapToGlobal(QPointF(50, 50)), QPoint(),
                          QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view()->viewport(), &event);
    };
    struct Case {
        const char* name;
        const std::u16string* text;
        std::function<void()> before;
        std::function<void()> act;  // repeated until the view moves
        int rows;                   // how far the view moves down (negative: up)
    };
    const Case cases[] = {
        {"letters typed at the end of wrapped words", &wrapped, atEnd,
         [this] { typeText(view(), QStringLiteral("x")); }, 1},
        {"a new line on the bottom row", &lines, atEnd, [this] { typeKey(view(), Qt::Key_Return); }, 1},
        {"a backspace that takes the last row away", &lines, atEnd,
         [this] { typeKey(view(), Qt::Key_Backspace, Qt::NoModifier, QStringLiteral("\b")); }, -1},
        {"Down on the bottom row", &lines, [&] { store().setSelection(store().lineStart(60), store().lineStart(60)); },
         [this] { typeKey(view(), Qt::Key_Down); }, 1},
        {"Up on the top row", &lines,
         [&] {
             atEnd();
             onRow(0);
         },
         [this] { typeKey(view(), Qt::Key_Up); }, -1},
        {"the wheel", &wrapped, [] {}, [&] { wheel(-120); }, 3},
        {"the scroll bar a row back", &lines, atEnd,
         [this] { view()->verticalScrollBar()->setValue(view()->verticalScrollBar()->value() - 1); }, -1},
    };
    steadyCaret(view());
    for (const bool inImage : {false, true})
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (inImage ? ", moved in the image" : ", moved by QWidget::scroll"));
        view()->setMovesInImage(inImage);
        put(*c.text);
        c.before();
        settle(view());
        const qint64 top = view()->topRow();
        PaintRecorder recorder(view()->viewport());
        for (int tries = 0; tries < 200 && view()->topRow() == top; ++tries) {
            recorder.region = QRegion();
            view()->takeKeptPixels();
            c.act();
        }
        ASSERT_EQ(view()->topRow(), top + c.rows);
        settle(view());
        EXPECT_EQ(view()->topRow(), top + c.rows) << "the view moved again once its rows were measured";
        view()->viewport()->removeEventFilter(&recorder);
        // What was painted, in rows of the view's width: the rows that came
        // into view, and the edit's and the caret's.
        // (Moves in the image stand in the paints' regions, to reach the
        // screen with them, and the paints leave them out.)
        qint64 area = 0;
        for (const QRect& r : recorder.region - QRect(0, 0, 1, 1) - view()->takeKeptPixels())
            area += qint64{r.width()} * r.height();
        expectScreenIsFresh(view(), c.name);
        const qint64 row = qint64{view()->viewport()->width()} * view()->cursorRect().height();
        EXPECT_LE(area, (std::abs(c.rows) + 3) * row) << "rows that only moved were painted again";
    }
}

TEST_F(EditorViewTest, ScreenReadersReadAndMoveThroughTheTextInterface) {
    put(u"first line here\nsecond words");
    store().setSelection(3, 3);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(view());
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::EditableText);
    EXPECT_TRUE(accessible->state().multiLine);
    QAccessibleTextInterface* text = accessible->textInterface();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->characterCount(), 28);
    EXPECT_EQ(text->cursorPosition(), 3);
    EXPECT_EQ(text->text(6, 10), QStringLiteral("line"));
    int start = 0, end = 0;
    EXPECT_EQ(text->textAtOffset(7, QAccessible::WordBoundary, &start, &end), QStringLiteral("line"));
    EXPECT_EQ(start, 6);
    EXPECT_EQ(end, 10);
    EXPECT_EQ(text->textAfterOffset(7, QAccessible::WordBoundary, &start, &end), QStringLiteral(" "));
    EXPECT_EQ(text->textAtOffset(20, QAccessible::ParagraphBoundary, &start, &end), QStringLiteral("second words"));
    EXPECT_EQ(text->textBeforeOffset(20, QAccessible::ParagraphBoundary, &start, &end),
              QStringLiteral("first line here\n"));
    text->setSelection(0, 16, 22);
    EXPECT_EQ(editorSelection(), QStringLiteral("second"));
    EXPECT_EQ(text->selectionCount(), 1);
    text->setCursorPosition(2);
    EXPECT_EQ(store().cursor(), 2);
    EXPECT_EQ(text->selectionCount(), 0);
    const QRect seventh = text->characterRect(7);
    EXPECT_EQ(text->offsetAtPoint(seventh.topLeft() + QPoint(1, seventh.height() / 2)), 7);
}

}  // namespace

namespace {

// A picture of one row of the viewport: the band of pixels at its height.
QImage rowPicture(pm::qt::EditorWidget* view, const QImage& image, pm::TextPos start) {
    const QRect caret = view->cursorRect(start);
    const qreal ratio = image.devicePixelRatio();
    const int rowHeight = view->wrapMap().rowHeight();
    return image.copy(0, static_cast<int>(caret.top() * ratio), image.width(), static_cast<int>(rowHeight * ratio));
}

}  // namespace

TEST_F(EditorViewTest, EveryRowIsDrawnOnceWhateverItsPlaceInItsLayout) {
    // One long line of the same character wraps into full rows that must
    // look alike pixel for pixel.  Rows lie in layouts of a few thousand
    // characters each; a row drawn again with its neighbours (antialiased
    // text drawn twice turns darker) would differ from a row drawn once.
    put(std::u16string(9000, u'w'));
    view()->clearFocus();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !view()->caretShown() || !view()->hasFocus(); }));
    pm::qt::WrapMap& map = view()->wrapMap();
    const qint64 rows = std::min<qint64>(map.rowsOfLine(0) - 1, view()->visibleRows() - 1);
    ASSERT_GE(rows, 6);
    const QImage image = view()->viewport()->grab().toImage();
    const QImage first = rowPicture(view(), image, map.rowAt(0, 1).start);
    for (qint64 row = 2; row < rows; ++row)
        EXPECT_TRUE(rowPicture(view(), image, map.rowAt(0, row).start) == first) << "row " << row;
}

// Selects the character after `at` in a view that showed `plain`: the
// row must change in that character's box only, and there it must.
void expectOnlyItsBoxChanges(pm::qt::EditorWidget* view, const QImage& plain, pm::TextPos at) {
    pm::TextStore& store = view->store();
    store.setSelection(at, at + 1);
    const QImage selected = view->viewport()->grab().toImage();
    store.setSelection(0, 0);
    const qreal ratio = plain.devicePixelRatio();
    const QRect a = view->cursorRect(at), b = view->cursorRect(at + 1);
    ASSERT_EQ(a.top(), b.top());
    const int boxFrom = static_cast<int>((std::min(a.left(), b.left()) - 3) * ratio);
    const int boxTo = static_cast<int>((std::max(a.left(), b.left()) + 3) * ratio);
    const int top = static_cast<int>(a.top() * ratio);
    const int bottom = static_cast<int>((a.top() + view->wrapMap().rowHeight()) * ratio);
    int differing = 0;
    for (int y = top; y < bottom; ++y)
        for (int x = 0; x < plain.width(); ++x)
            if ((x < boxFrom || x > boxTo) && plain.pixel(x, y) != selected.pixel(x, y)) ++differing;
    EXPECT_EQ(differing, 0);
    EXPECT_NE(plain.copy(boxFrom, top, boxTo - boxFrom, bottom - top),
              selected.copy(boxFrom, top, boxTo - boxFrom, bottom - top))
        << "the selection shows";
}

TEST_F(EditorViewTest, ARowLooksTheSameBesideASelectionAsWithoutOne) {
    // Selecting a character must change nothing on screen but that
    // character's box: not the glyphs beside it, nor the edges of a row
    // whose fallback font (CJK in a Latin font) is taller than the row, so
    // that the line above reaches into it.  Each case selects one
    // character in the middle of a row of its kind and compares the row
    // with and without it.
    const std::u16string cjk = u"\u65E5\u672C\u8A9E\u306E\u30C6\u30AD\u30B9\u30C8\u3001\u6F22\u5B57\u3068\u4EEE\u540D\u3002";
    std::u16string text = u"Plain words,\ttabs and caf\u00E9 \u20AC here\n";
    for (int i = 0; i < 16; ++i) text += cjk;
    text += u"\nmixed \u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD and \u0645\u0631\u062D\u0628\u0627 text\nend\n";
    // The program's own font as it comes out on a desktop without it: the
    // CJK fallback's rows are taller than its rows, and its ink reaches
    // below them.
    view()->setFont(QFont(QStringLiteral("DejaVu Sans"), 10));
    put(text);
    view()->clearFocus();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !view()->caretShown() || !view()->hasFocus(); }));
    pm::qt::WrapMap& map = view()->wrapMap();
    map.rowOf(store().lineStart(2) - 1);  // measures the CJK line
    ASSERT_GE(map.rowsOfLine(1), 3);
    const QImage plain = view()->viewport()->grab().toImage();
    struct Case {
        const char* name;
        pm::TextPos row;  // a position in the row; the character after it is selected
    };
    const pm::TextPos line2 = store().lineStart(2);
    const Case cases[] = {
        {"Latin with a tab", 8},
        {"CJK, first row", map.rowAt(1, 0).start + 4},
        {"CJK, row below another of CJK", map.rowAt(1, 1).start + 4},
        {"Hebrew", line2 + 8},
        {"Arabic", line2 + 27},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectOnlyItsBoxChanges(view(), plain, c.row);
    }
}

TEST_F(WrapMapTest, RightToLeftRowsStartAtTheRightEdgeAndLeftToRightAtTheLeft) {
    struct Case {
        const char* name;
        ULONG codepage;
        std::u16string text;
        bool fromTheRight;
    };
    const Case cases[] = {
        {"Arabic on 864", 864, u"\u0645\u0631\u062D\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645", true},
        {"Hebrew on 862", 862, u"\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD", true},
        {"Latin on 850", 850, u"hello world", false},
    };
    for (const Case& c : cases) {
        store.replace(0, -1, c.text);
        auto map = makeMap(false);
        map->setTextOption(pm::qt::textOption(c.codepage));
        measureAll(*map);
        const pm::qt::WrapMap::Row row = map->rowAt(0, 0);
        const QTextLine line = row.layout->lineAt(row.index);
        // The row's first character stands at its leading edge.
        const qreal first = line.cursorToX(0);
        if (c.fromTheRight) {
            EXPECT_GT(first, kWidth - 20) << c.name;
            EXPECT_GT(line.x() + line.naturalTextRect().left(), kWidth / 2) << c.name;
        } else {
            EXPECT_LT(first, 20) << c.name;
        }
    }
}

TEST_F(WrapMapTest, LettersThatJoinAreSetAsTheFaceSetsThemAndOthersOnWholePixels) {
    // A fixed-width face gets the letter spacing that puts its cells on
    // whole pixels.  Qt would put that spacing between joined letters too,
    // opening gaps in them, and drop the face's ligatures with it: a run of
    // such letters is set as the face sets it, and only the characters
    // around it are spaced.
    struct Case {
        const char* name;
        ULONG codepage;
        std::u16string text;
        int spaced;  // the characters that take the spacing
    };
    const Case cases[] = {
        {"Arabic, right to left", 1256, u"\u0627\u0644\u0633\u0644\u0627\u0645 \u0639\u0644\u064A\u0643\u0645", 1},
        {"Arabic with a mark and Latin around it", 1208, u"abc \u0645\u0631\u064E\u062D\u0628\u0627 def", 8},
        {"Devanagari", 1208, u"\u0928\u092E\u0938\u094D\u0924\u0947 x", 2},
        {"Latin and Cyrillic", 1208, u"hello, \u043C\u0438\u0440 1.5", 14},
    };
    QFont face(QStringLiteral("DejaVu Sans Mono"));
    face.setPointSize(10);
    font = pm::qt::onWholePixels(face);
    ASSERT_NE(font.letterSpacing(), 0) << "the face must need spacing to show the difference";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store.replace(0, -1, c.text);
        auto map = makeMap(false);
        map->setTextOption(pm::qt::textOption(c.codepage));
        const pm::qt::WrapMap::Row row = map->rowAt(0, 0);
        const pm::qt::SegmentLayout* layout = map->layoutOf(row);
        ASSERT_NE(layout, nullptr);
        // What the face draws by itself: the same glyphs, narrower only by
        // the spacing of the characters outside the runs that join.
        QTextLayout own(u16(c.text.c_str()), face);
        own.setTextOption(pm::qt::textOption(c.codepage));
        own.beginLayout();
        own.createLine().setLineWidth(kWidth);
        own.endLayout();
        const auto glyphsOf = [](const QList<QGlyphRun>& runs) {
            QList<quint32> glyphs;
            for (const QGlyphRun& run : runs) glyphs += run.glyphIndexes();
            std::sort(glyphs.begin(), glyphs.end());  // runs come font by font, in no set order
            return glyphs;
        };
        EXPECT_EQ(glyphsOf(layout->glyphRuns(row.index)), glyphsOf(own.glyphRuns()));
        EXPECT_NEAR(layout->lineAt(row.index).naturalTextWidth(),
                    own.lineAt(0).naturalTextWidth() + c.spaced * font.letterSpacing(), 0.05);
    }
}

TEST_F(WrapMapTest, EveryRowKeepsTheBaselineOfItsFontWhateverFaceFillsIn) {
    // A fallback face with a taller ascent (CJK in a Latin face) makes
    // QTextLayout put its line's baseline lower; in a row of the font's
    // height that cut the descenders off every letter beside it.
    struct Case {
        const char* name;
        std::u16string text;
    };
    const Case cases[] = {
        {"Latin", u"gjpqy " + words(400, 3)},
        {"CJK with Latin beside it", u"\u65E5\u672C\u8A9E gjpqy \u6F22\u5B57 " + words(400, 4)},
        {"Hangul, Devanagari and Latin", u"\uD55C\uAD6D\uC5B4 \u0928\u092E\u0938\u094D\u0924\u0947 gjpqy " + words(400, 5)},
    };
    const qreal ascent = QFontMetricsF(font).ascent();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store.replace(0, -1, c.text);
        auto map = makeMap(false);
        measureAll(*map);
        ASSERT_GT(map->rowsOfLine(0), 2);
        for (qint64 r = 0; r < map->rowsOfLine(0); ++r) {
            const pm::qt::WrapMap::Row row = map->rowAt(0, r);
            const pm::qt::SegmentLayout* layout = map->layoutOf(row);
            ASSERT_NE(layout, nullptr);
            // Glyph positions are on the baseline, the row's top at
            // index × height in its layout.
            for (const QGlyphRun& run : layout->glyphRuns(row.index))
                for (const QPointF& p : run.positions())
                    ASSERT_DOUBLE_EQ(p.y(), row.index * map->rowHeight() + ascent) << "row " << r;
        }
    }
}

TEST_F(EditorViewTest, AfterAnyRunOfEditsTheScreenShowsWhatAFreshPaintDraws) {
    // Rows whose characters only move along them (a run of digits below an
    // insertion, words pushed on by a re-wrap) keep their pixels, moved by
    // whole cells, and only their ends are drawn again.  Whatever the edits
    // and however many come before a paint, the screen must show exactly
    // what painting the whole view afresh draws: with no caret, and with a
    // caret that does not blink (it moves with the edits).
    struct Case {
        const char* name;
        std::u16string text;
        bool moves;  // an edit in the middle must move pixels rather than draw every row
        QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    };
    std::u16string letters = words(20000, 5);
    std::replace_if(letters.begin(), letters.end(), [](char16_t u) { return u != u' ' && (u < u'a' || u > u'z'); },
                    u'q');
    std::u16string mixed = hexDigits(6000) + u"\n" + words(3000, 6) + u"\n\n" + hexDigits(9000) + u"\n";
    // Lines of every length up to a few rows, each one segment that an edit
    // may cut in two.
    std::u16string lines;
    for (int i = 0; i < 400; ++i) lines += letters.substr(static_cast<std::size_t>(i * 41), static_cast<std::size_t>(i * 37 % 170)) + u"\n";
    // Letters and digits of which some reach into the next cell, in a face
    // and size where they do: a move must draw again the ends of a run
    // beside them.
    std::u16string reaching(30000, u'0');
    for (std::size_t i = 0; i < reaching.size(); ++i) reaching[i] = u"0123456789abcdefwWkKAXY"[(i * 7 + i / 11) % 23];
    const Case cases[] = {
        {"a run of hex digits", hexDigits(30000), true},
        {"a run of letters that reach into the next cell", reaching, true, reachingFont()},
        {"words of letters", letters, false},
        {"words with punctuation, lines and digits", mixed, false},
        {"lines of letters of many lengths", lines, false},
    };
    std::mt19937 random(77 + extraSeed());
    const int vw = view()->viewport()->width();
    const int vh = view()->viewport()->height();
    const int flash = QApplication::cursorFlashTime();
    for (const bool caret : {false, true}) {
      SCOPED_TRACE(caret ? "with the caret" : "without a caret");
      QApplication::setCursorFlashTime(caret ? 0 : flash);
      if (caret) {
          steadyCaret(view());
      } else {
          view()->clearFocus();
          ASSERT_TRUE(QTest::qWaitFor([this] { return !view()->hasFocus(); }));
      }
      for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view()->setFont(c.font);
        put(c.text);
        // An undo among the edits takes back the run's own edits, never
        // the text itself: the edits are to move that text's rows.
        store().clearUndo();
        const pm::TextPos middle = static_cast<pm::TextPos>(c.text.size() / 2);
        store().setSelection(middle, middle);
        settle(view());
        bool sawSmallRepaint = false;
        for (int step = 0; step < 40; ++step) {
            SCOPED_TRACE(step);
            view()->takeKeptPixels();
            PaintRecorder recorder(view()->viewport());
            const int edits = 1 + static_cast<int>(random() % 3);
            std::string done;  // the step's edits, for a failure's message
            // What the edits change, if anything (an undo may take the text
            // back to a short one, where a delete at its end is none).
            const auto state = [this] { return std::tuple{store().text(0, store().length()), store().anchor(), store().cursor()}; };
            const auto before = state();
            for (int e = 0; e < edits; ++e) {
                // An edit somewhere on screen: characters typed or a paste,
                // a backspace or a delete of a few, characters put in by a
                // message while the cursor stays elsewhere, a new line or
                // two lines joined, a character that is no cell (a tab, a
                // stop, an accent alone or on a letter, a CJK ideograph),
                // a letter typed or taken out at a row's end, or an undo.
                const QPoint where(static_cast<int>(random() % vw), static_cast<int>(random() % vh));
                const pm::TextPos at = view()->positionAt(where);
                const int kind = static_cast<int>(random() % 10);
                const pm::TextPos count = 1 + static_cast<pm::TextPos>(random() % (kind == 3 ? 40 : 6));
                done += "kind " + std::to_string(kind) + " at " + std::to_string(at) + "; ";
                const auto typeAt = [this](pm::TextPos pos, const std::u16string& typed) {
                    store().setSelection(pos, pos);
                    store().replace(pos, 0, typed);
                };
                if (kind == 5) {
                    typeAt(at, u"\n");
                } else if (kind == 6) {
                    const pm::TextPos line = store().lineOf(at);
                    const pm::TextPos end = store().lineEnd(line);
                    if (line + 1 < store().lineCount()) {
                        store().setSelection(end, end);
                        store().replace(end, 1, u"");
                    } else {
                        typeAt(at, u"\n");
                    }
                } else if (kind == 7) {
                    const char16_t* const others[] = {u"\t", u".", u"\u00e9", u"\u4e2d", u"e\u0301", u"\u0301"};
                    typeAt(at, others[random() % std::size(others)]);
                } else if (kind == 8) {
                    const pm::qt::WrapMap::Row row = view()->wrapMap().rowOf(at);
                    const pm::TextPos end = row.lastInLine ? row.end : std::max(row.start, row.end - 1);
                    if (random() % 2 != 0 || end == 0) {
                        typeAt(end, u"z");
                    } else {
                        store().setSelection(end, end);
                        store().replace(end - 1, 1, u"");
                    }
                } else if (kind == 9) {
                    if (!store().undo()) typeAt(at, u"z");
                } else if (kind <= 1 || kind == 4) {
                    std::u16string typed;
                    for (pm::TextPos k = 0; k < count; ++k)
                        typed += c.text[static_cast<std::size_t>((at + k * 31) % static_cast<pm::TextPos>(c.text.size()))];
                    if (kind != 4) store().setSelection(at, at);
                    store().replace(at, 0, typed);
                } else {
                    const pm::TextPos from = std::max<pm::TextPos>(0, kind == 2 ? at - count : at);
                    const pm::TextPos to = std::min(store().length(), from + count);
                    store().setSelection(from, from);
                    store().replace(from, to - from, u"");
                }
            }
            if (state() != before) {
                ASSERT_TRUE(QTest::qWaitFor([&] { return !recorder.region.isEmpty(); })) << "no paint after " << done;
            }
            settle(view());
            // (The fresh paint below is a paint too.)
            view()->viewport()->removeEventFilter(&recorder);
            qint64 area = 0;
            for (const QRect& r : recorder.region - view()->takeKeptPixels())
                area += static_cast<qint64>(r.width()) * r.height();
            if (edits == 1 && area < static_cast<qint64>(vw) * vh / 3) sawSmallRepaint = true;
            expectScreenIsFresh(view(), done);
            if (HasFailure()) return;
        }
        if (c.moves) {
            EXPECT_TRUE(sawSmallRepaint) << "no edit moved the rows below it";
        }
      }
    }
    QApplication::setCursorFlashTime(flash);
}

TEST_F(EditorViewTest, AnyKindOfEditBetweenScrollsAndResizesLeavesTheScreenAsAFreshPaint) {
    // Runs of edits of every kind a person makes, a few between paints:
    // typing, deleting and pasting, new lines and joined lines, stops, tabs,
    // accents alone and on letters, CJK and characters beyond the BMP, edits
    // at a row's end, and the caret moved; in one run the view also scrolls
    // by a row and the window changes its size between them.  After each
    // paint the screen must show what a fresh paint draws.  (The seeds are
    // ones that once showed rows left as they were: a row above an edit
    // laid out anew with other text before it, text after a tab placed by
    // the text before it in the whole layout, and rows below an edit that
    // broke elsewhere after a row that had not changed; the last three
    // once showed rows on screen broken from a segment that a join had cut
    // anew, before the text in front of it was laid out again.)
    struct Run {
        const char* name;
        std::u16string text;
        unsigned seed;
        bool resizes;
    };
    std::u16string letters = words(20000, 5);
    std::replace_if(letters.begin(), letters.end(), [](char16_t u) { return u != u' ' && (u < u'a' || u > u'z'); },
                    u'q');
    const std::u16string mixed = hexDigits(6000) + u"\n" + words(3000, 6) + u"\n\n" + hexDigits(9000) + u"\n";
    // Rows with Arabic in them, set partly without the cells' spacing, and
    // rows where CJK from a taller face stands on the font's baseline.
    std::u16string scripts;
    for (int k = 0; k < 120; ++k)
        scripts += words(40 + k % 70, static_cast<unsigned>(k)) + (k % 3 == 0 ? u" \u0645\u0631\u062D\u0628\u0627 " : u" ") +
                   (k % 4 == 1 ? u"\u65E5\u672C\u8A9E gjpqy " : u"") + (k % 5 == 2 ? u"\n" : u"");
    const Run runs[] = {
        {"a run of hex digits", hexDigits(30000), 1, false},
        {"words of letters, scrolled and resized", letters, 6, true},
        {"digits, words and stops, scrolled and resized", mixed, 10, true},
        {"Latin, Arabic and CJK, scrolled and resized", scripts, 3, true},
        {"a run of hex digits, other edits", hexDigits(30000), 6014, false},
        {"words of letters, other edits, scrolled and resized", letters, 6019, true},
        {"digits, words and stops, other edits, scrolled and resized", mixed, 6023, true},
    };
    const int flash = QApplication::cursorFlashTime();
    steadyCaret(view());
    const QSize windowSize = frameWindow()->size();
    const QSize viewportSize = view()->viewport()->size();
    for (const Run& run : runs) {
        SCOPED_TRACE(run.name);
        // Each run starts from the window as it was.
        frameWindow()->resize(windowSize);
        ASSERT_TRUE(QTest::qWaitFor([&] { return view()->viewport()->size() == viewportSize; }));
        std::mt19937 random(run.seed + extraSeed());
        const auto somewhereOnScreen = [&] {
            const auto vw = static_cast<unsigned>(view()->viewport()->width());
            const auto vh = static_cast<unsigned>(view()->viewport()->height());
            const QPoint where(static_cast<int>(random() % vw), static_cast<int>(random() % vh));
            return view()->positionAt(where);
        };
        const auto typeAt = [this](pm::TextPos pos, const std::u16string& typed) {
            store().setSelection(pos, pos);
            store().replace(pos, 0, typed);
            store().setSelection(pos + static_cast<pm::TextPos>(typed.size()), pos + static_cast<pm::TextPos>(typed.size()));
        };
        const auto remove = [this](pm::TextPos from, pm::TextPos count) {
            from = std::clamp<pm::TextPos>(from, 0, store().length());
            const pm::TextPos to = std::min(store().length(), from + count);
            store().setSelection(from, from);
            store().replace(from, to - from, u"");
        };
        const auto hex = [&](pm::TextPos count) {
            std::u16string digits;
            for (pm::TextPos k = 0; k < count; ++k) digits += u"0123456789abcdef"[random() % 16];
            return digits;
        };
        // One edit of a kind picked at random, and what it was.
        const auto edit = [&]() -> std::string {
            const auto kind = random() % 13;
            const pm::TextPos at = somewhereOnScreen();
            const pm::TextPos n = 1 + static_cast<pm::TextPos>(random() % 6);
            const std::string where = " at " + std::to_string(at);
            switch (kind) {
                case 0: typeAt(at, hex(n)); return "typing" + where;
                case 1: remove(at - n, n); return "backspaces" + where;
                case 2: remove(at, 1 + static_cast<pm::TextPos>(random() % 40)); return "a delete" + where;
                case 3: typeAt(at, u"\n"); return "a new line" + where;
                case 4: {
                    const pm::TextPos line = store().lineOf(at);
                    if (line + 1 >= store().lineCount()) return "nothing";
                    remove(store().lineEnd(line), 1);
                    return "a join" + where;
                }
                case 5: typeAt(at, random() % 2 != 0 ? u"." : u"-"); return "a stop or dash" + where;
                case 6: typeAt(at, u"\t"); return "a tab" + where;
                case 7: {
                    const char16_t* const others[] = {u"\u00e9", u"\u4e2d", u"\U0001F600", u"e\u0301", u"\u0301"};
                    typeAt(at, others[random() % 5]);
                    return "a character beyond ASCII" + where;
                }
                case 8: {
                    const std::u16string digits = hex(n);
                    store().replace(at, 0, digits);
                    return "text put in away from the cursor" + where;
                }
                case 9: {
                    const pm::qt::WrapMap::Row row = view()->wrapMap().rowOf(at);
                    const pm::TextPos end = row.lastInLine ? row.end : row.end - 1;
                    if (random() % 2 != 0) {
                        typeAt(end, u"z");
                        return "typing at a row's end" + where;
                    }
                    remove(end - 1, 1);
                    return "a backspace at a row's end" + where;
                }
                case 10: store().setSelection(at, at); return "the caret moved" + where;
                case 11: typeAt(at, u" "); return "a space" + where;
                default: remove(at, 1); return "a delete of one" + where;
            }
        };
        put(run.text);
        const pm::TextPos middle = static_cast<pm::TextPos>(run.text.size() / 2);
        store().setSelection(middle, middle);
        settle(view());
        for (int step = 0; step < 60; ++step) {
            std::string done = "step " + std::to_string(step) + ": ";
            const int edits = 1 + static_cast<int>(random() % 3);
            for (int e = 0; e < edits; ++e) {
                done += edit() + "; ";
                if (!run.resizes) continue;
                switch (random() % 6) {
                    case 0: {
                        QScrollBar* bar = view()->verticalScrollBar();
                        bar->setValue(bar->value() + (random() % 2 != 0 ? 1 : -1));
                        done += "a scroll; ";
                        break;
                    }
                    case 1:
                        frameWindow()->resize(640 - static_cast<int>(random() % 20), 480 - static_cast<int>(random() % 20));
                        done += "a resize; ";
                        break;
                    default: break;
                }
            }
            expectScreenIsFresh(view(), done);
            if (HasFailure()) break;
        }
        if (HasFailure()) break;
    }
    frameWindow()->resize(windowSize);
    QApplication::setCursorFlashTime(flash);
}

TEST_F(EditorViewTest, EditsThatOnceLeftOldPixelsShowWhatAFreshPaintDraws) {
    // Each case sets up a screen, then makes one change; the screen must
    // then show what a fresh paint draws.
    struct Case {
        const char* name;
        std::function<void()> before;
        std::function<void()> change;
    };
    std::u16string hexLines;
    for (int i = 0; i < 12; ++i) hexLines += hexDigits(150) + u"\n";
    std::u16string letters = words(150, 3);
    std::replace_if(letters.begin(), letters.end(), [](char16_t u) { return u != u' ' && (u < u'a' || u > u'z'); },
                    u'q');
    std::u16string shortThenLong;
    for (int i = 0; i < 5; ++i) shortThenLong += u"short line\n";
    shortThenLong += letters + u"\nlast line\n";
    // A long line of words, and a start of one of its segments (where the
    // layout of the text is cut) in the middle of it.
    std::u16string manyLetters = words(20000, 6);
    std::replace_if(manyLetters.begin(), manyLetters.end(),
                    [](char16_t u) { return u != u' ' && (u < u'a' || u > u'z'); }, u'q');
    pm::TextPos segmentStart = 0;
    const Case cases[] = {
        {"letters typed at the start of the top row, where a segment starts",
         [&] {
             put(manyLetters);
             settle(view());
             for (pm::TextPos start : view()->wrapMap().segmentStarts(0))
                 if (start > 10000) {
                     segmentStart = start;
                     break;
                 }
             ASSERT_GT(segmentStart, 0);
             view()->verticalScrollBar()->setValue(static_cast<int>(view()->wrapMap().rowOf(segmentStart).globalRow));
             ASSERT_EQ(view()->wrapMap().rowOf(segmentStart).start, segmentStart);
             // The caret a few rows down.
             const pm::TextPos caret = view()->positionAt(QPoint(100, view()->cursorRect(segmentStart).top() + 80));
             store().setSelection(caret, caret);
         },
         [&] {
             // The letters join the word the segment starts with; the
             // segment in front of it takes them in until it is measured.
             store().setSelection(segmentStart, segmentStart);
             store().replace(segmentStart, 0, u"xyz");
             store().setSelection(segmentStart + 3, segmentStart + 3);
         }},
        {"a join below a row that ends in a space that hangs, with the caret at its end",
         [&] {
             // A word as long as a row fits and a space after it: the space
             // hangs past the width, and a caret after it stands within the
             // row's last cell.  The comma has the segment laid out.
             pm::qt::WrapMap& map = view()->wrapMap();
             ASSERT_GT(map.cellAdvance(), 0);
             const auto fit = static_cast<std::size_t>(map.wrapWidth() / map.cellAdvance());
             put(u"a, bb " + std::u16string(fit, u'k') + u" \nnext words here\n");
             const pm::TextPos end = store().lineEnd(0);
             ASSERT_EQ(map.rowOf(end - 1).start, 6);
             store().setSelection(end, end);
         },
         [this] {
             const pm::TextPos end = store().lineEnd(0);
             store().replace(end, 1, u"");
         }},
        {"a backspace cuts a line of one short segment in two",
         [&] {
             put(shortThenLong);
             settle(view());
             const QRect at = view()->cursorRect(store().lineStart(5) + 65);
             QTest::mouseClick(view()->viewport(), Qt::LeftButton, Qt::NoModifier, at.center());
         },
         [this] { typeKey(view(), Qt::Key_Backspace, Qt::NoModifier, QStringLiteral("\b")); }},
        {"an accent typed two rows above a tab",
         [&] {
             put(u"pa theta zeta deltaqepsiloefc4en i lambda lambda nuq alphaa6 alpha theta lambda amu "
                 u"lambda eta zeta be nuq lambda kappa gamma eta kappa theta deltaqe8psilon lambda alp kappa xiq "
                 u"a\tlpha eta i kappa i kappa eta deltaqepsimu gamma lambda gamma de\taqepsilon\n");
             store().setSelection(36, 36);
         },
         [this] { store().replace(36, 0, u"\u0301"); }},
        {"an undo takes the caret back up from the start of a line below",
         [&] {
             put(hexLines);
             store().setSelection(10, 10);
             store().replace(10, 0, u"abc", pm::EditKind::Typing);
             settle(view());
             const pm::TextPos line5 = store().lineStart(5);
             store().setSelection(line5, line5);
         },
         [this] { ASSERT_TRUE(store().undo()); }},
    };
    const int flash = QApplication::cursorFlashTime();
    steadyCaret(view());
    for (const bool inImage : {false, true})
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (inImage ? ", moved in the image" : ", moved by QWidget::scroll"));
        view()->setMovesInImage(inImage);
        c.before();
        expectScreenIsFresh(view(), "the set-up");
        c.change();
        expectScreenIsFresh(view(), "the change");
    }
    QApplication::setCursorFlashTime(flash);
}

// A click past the end of a wrapped row puts the cursor at the end of that
// row, as QTextLine::xToCursor does, not at the start of the next.
TEST_F(EditorViewTest, AClickPastTheEndOfAWrappedRowStaysOnThatRow) {
    const std::u16string texts[] = {hexDigits(2000), words(2000, 2)};
    for (const std::u16string& text : texts) {
        put(text);
        pm::qt::WrapMap& map = view()->wrapMap();
        const pm::qt::WrapMap::Row first = map.rowAt(0);
        ASSERT_FALSE(first.lastInLine);
        const int y = view()->cursorRect(first.start).center().y();
        QTest::mouseClick(view()->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(view()->viewport()->width() - 3, y));
        EXPECT_LT(store().cursor(), first.end);
        EXPECT_EQ(map.rowOf(store().cursor()).globalRow, 0);
        EXPECT_EQ(view()->cursorRect().top(), view()->cursorRect(first.start).top());
    }
}

TEST_F(WrapMapTest, CellInkSaysWhereEachCharacterLeavesInkAsQtDrawsIt) {
    // The view leaves out the neighbours of a part of a row whose glyphs
    // keep within their cells, and a move skips the pixel rows no glyph of
    // the row reaches.  What CellInk says of each cell character must hold
    // for the character as QTextLayout draws it, alone in a cell of a
    // white row: every pixel it changes lies in its rows, and within its
    // own cell exactly when it is said to keep there.
    for (const QFont& face : {QFontDatabase::systemFont(QFontDatabase::FixedFont), reachingFont()}) {
        SCOPED_TRACE(face.family().toStdString() + " " + std::to_string(face.pixelSize()));
        font = pm::qt::onWholePixels(face);
        auto map = makeMap(false);
        const int advance = map->cellAdvance();
        const int height = map->rowHeight();
        ASSERT_GT(advance, 0);
        ASSERT_TRUE(map->cellsShaped());
        for (const int ratio : {1, 2}) {
            SCOPED_TRACE(ratio);
            pm::qt::CellInk ink;
            ink.prepare(*map, ratio, QImage::Format_ARGB32_Premultiplied);
            int keeping = 0, reaching = 0;
            for (char16_t c = 0x21; c < 0x7F; ++c) {
                if (!map->isCellChar(c)) continue;
                SCOPED_TRACE(std::string(1, static_cast<char>(c)));
                // Letters and digits are drawn from the cells; a character
                // that only a layout draws may be left unknown.
                if (std::isalnum(c)) {
                    ASSERT_TRUE(ink.known(c));
                }
                if (!ink.known(c)) continue;
                QImage row(QSize(3 * advance, height) * ratio, QImage::Format_ARGB32_Premultiplied);
                row.setDevicePixelRatio(ratio);
                row.fill(Qt::white);
                QTextLayout layout(QString(QChar(c)), map->font());
                layout.beginLayout();
                layout.createLine().setPosition(QPointF(0, 0));
                layout.endLayout();
                {
                    QPainter painter(&row);
                    painter.setPen(Qt::black);
                    layout.draw(&painter, QPointF(advance, 0));
                }
                bool outside = false;
                const auto [top, bottom] = ink.rows(c);
                for (int y = 0; y < row.height(); ++y)
                    for (int x = 0; x < row.width(); ++x) {
                        if (row.pixel(x, y) == qRgb(255, 255, 255)) continue;
                        EXPECT_TRUE(y >= top * ratio && y < bottom * ratio) << "ink at " << x << "," << y;
                        outside |= x < advance * ratio || x >= 2 * advance * ratio;
                    }
                EXPECT_EQ(ink.quiet(c), !outside);
                if (outside) {
                    ++reaching;
                } else {
                    ++keeping;
                }
            }
            EXPECT_GT(keeping, 0);
            if (face.pixelSize() == 14) {
                EXPECT_GT(reaching, 0) << "no glyph of the face reaches into the next cell";
            }
        }
    }
}

TEST_F(EditorViewTest, ARowOfCellsLooksAsQtLaysItOut) {
    // Rows of letters, digits and spaces in a fixed-pitch font are drawn
    // from the font's cells, without a layout; a row with a selection is
    // laid out and drawn by QTextLayout.  Selecting one character must
    // change nothing but that character's box: the glyphs beside it come
    // out of QTextLayout exactly as the cells drew them.
    std::u16string letters = words(4000, 9);
    std::replace_if(letters.begin(), letters.end(), [](char16_t u) { return u != u' ' && (u < u'a' || u > u'z'); },
                    u'q');
    const std::u16string texts[] = {hexDigits(4000), letters, u"Short Line 42\n" + hexDigits(3000)};
    view()->clearFocus();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !view()->hasFocus(); }));
    pm::qt::WrapMap& map = view()->wrapMap();
    ASSERT_GT(map.cellAdvance(), 0) << "the test's font has no cells";
    for (const std::u16string& text : texts) {
        put(text);
        const QImage plain = view()->viewport()->grab().toImage();
        for (const pm::TextPos at : {pm::TextPos{0}, pm::TextPos{5}, pm::TextPos{203}, pm::TextPos{777}}) {
            SCOPED_TRACE(at);
            ASSERT_TRUE(map.rowOf(at).cells) << "the row is not drawn as cells";
            expectOnlyItsBoxChanges(view(), plain, at);
        }
    }
    // A proportional font has no cells: its rows are laid out.
    view()->setFont(QFont(QStringLiteral("DejaVu Sans"), 10));
    put(hexDigits(4000));
    EXPECT_EQ(map.cellAdvance(), 0);
    EXPECT_FALSE(map.rowOf(100).cells);
}
