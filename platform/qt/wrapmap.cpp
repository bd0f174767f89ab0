#include "wrapmap.h"

#include "codec.h"

#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QStyle>
#include <QTextCharFormat>
#include <QTextOption>

#include <algorithm>
#include <iterator>
#include <cmath>

namespace pm::qt {

namespace {

// Segment sizes in UTF-16 units.  A segment is cut near kTarget, split
// when an edit makes it longer than kMax and joined to a neighbour when it
// falls below kMin.  The look ahead past a segment's end shows where the
// row that crosses the boundary ends; when it is shorter than that row,
// the boundary simply moves back to the row's start, so a look ahead of
// about a row is enough.  A key press lays out the segment it is in again,
// with its look ahead, so the sizes keep that to a few hundred characters
// while a screen still takes only a dozen segments.
constexpr TextPos kTarget = 256;
constexpr TextPos kMax = 512;
constexpr TextPos kMin = 64;
constexpr TextPos kLookahead = 128;
// A cut looks this far back for a space to cut after.
constexpr TextPos kCutSearch = 128;
// The width of a row when nothing wraps: beyond any segment's text.
constexpr qreal kNoWrapWidth = 1 << 22;
// The layout cache holds the segments on screen and a little more: about
// 200,000 characters, more than a 4K screen shows in a small font.
constexpr std::size_t kMaxLayouts = 512;

bool isHigh(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }

// The last space in [begin, end), or null.  The units are read forward,
// as the memory's prefetch expects, in blocks of sixteen tested whole, so
// that a run without spaces (hex digits, a hash) costs a few compares per
// block instead of a branch per unit.
const char16_t* lastSpace(const char16_t* begin, const char16_t* end) {
    constexpr std::ptrdiff_t kBlock = 16;
    const char16_t* found = nullptr;
    const char16_t* k = begin;
    for (; end - k >= kBlock; k += kBlock) {
        bool any = false;
        for (std::ptrdiff_t j = 0; j < kBlock; ++j) any |= k[j] == u' ';
        if (any) found = k;
    }
    for (const char16_t* q = end; q > k; --q)
        if (q[-1] == u' ') return q - 1;
    if (found) {
        for (const char16_t* q = found + kBlock; q > found; --q)
            if (q[-1] == u' ') return q - 1;
    }
    return nullptr;
}

// Scripts whose letters join their neighbours, or hang from a headline
// drawn across the whole word: space put between their letters breaks the
// stroke that runs through them.
bool lettersJoin(char32_t c) {
    switch (QChar::script(c)) {
    case QChar::Script_Arabic:
    case QChar::Script_Syriac:
    case QChar::Script_Nko:
    case QChar::Script_Mandaic:
    case QChar::Script_Mongolian:
    case QChar::Script_PhagsPa:
    case QChar::Script_Manichaean:
    case QChar::Script_PsalterPahlavi:
    case QChar::Script_Adlam:
    case QChar::Script_HanifiRohingya:
    case QChar::Script_Sogdian:
    case QChar::Script_OldUyghur:
    case QChar::Script_Chorasmian:
    case QChar::Script_Devanagari:
    case QChar::Script_Bengali:
    case QChar::Script_Gurmukhi: return true;
    default: return false;
    }
}

// Each run of letters that join in `text`, with the marks and joiners that
// go with them, as a range set without the font's letter spacing: Qt puts
// that spacing after every letter, which opens gaps in the stroke through
// them, and it turns the face's ligatures (lam-alef among them) off along
// with it.  Whether a character is set so follows from the text around it
// alone, so a row breaks alike in whatever stretch of text it is laid out.
QList<QTextLayout::FormatRange> unspacedRuns(QStringView text) {
    QList<QTextLayout::FormatRange> runs;
    QTextCharFormat unspaced;
    unspaced.setFontLetterSpacingType(QFont::AbsoluteSpacing);
    unspaced.setFontLetterSpacing(0);
    const qsizetype n = text.size();
    qsizetype runStart = -1;
    for (qsizetype i = 0; i < n;) {
        const char16_t u = text[i].unicode();
        char32_t c = u;
        qsizetype next = i + 1;
        if (isHigh(u) && next < n && QChar::isLowSurrogate(text[next].unicode()))
            c = QChar::surrogateToUcs4(u, text[next++].unicode());
        // No script of that kind has a letter below Hebrew.
        const bool joins = u >= 0x0590 && lettersJoin(c);
        const bool goesWith = runStart >= 0 && u >= 0x0300 && QChar::script(c) == QChar::Script_Inherited;
        if (joins || goesWith) {
            if (runStart < 0) runStart = i;
        } else if (runStart >= 0) {
            runs.append({static_cast<int>(runStart), static_cast<int>(i - runStart), unspaced});
            runStart = -1;
        }
        i = next;
    }
    if (runStart >= 0) runs.append({static_cast<int>(runStart), static_cast<int>(n - runStart), unspaced});
    return runs;
}

}  // namespace

// ---- The list of lines -----------------------------------------------------------

namespace {
// Lines per block: a block is cut near kBlock, split above kBlockMax and
// joined to a neighbour below kBlockMin.
constexpr std::size_t kBlock = 512;
constexpr std::size_t kBlockMax = 1024;
constexpr std::size_t kBlockMin = 128;
}  // namespace

std::pair<std::size_t, std::size_t> WrapMap::LineList::locate(std::size_t i) const {
    std::size_t b = m_lastBlock;
    if (b >= m_blocks.size() || i < m_firstLine[b] || i >= m_firstLine[b + 1]) {
        b = static_cast<std::size_t>(std::upper_bound(m_firstLine.begin(), m_firstLine.end(), i) - m_firstLine.begin());
        b = std::min(b - 1, m_blocks.size() - 1);
        m_lastBlock = b;
    }
    return {b, i - m_firstLine[b]};
}

WrapMap::Line& WrapMap::LineList::operator[](std::size_t i) {
    const auto [b, k] = locate(i);
    return m_blocks[b].lines[k];
}

const WrapMap::Line& WrapMap::LineList::operator[](std::size_t i) const {
    const auto [b, k] = locate(i);
    return m_blocks[b].lines[k];
}

qint64 WrapMap::LineList::prefix(std::size_t line) const {
    if (line >= m_size) return m_total;
    const auto [b, k] = locate(line);
    qint64 sum = 0;
    for (std::size_t i = b; i > 0; i -= i & (~i + 1)) sum += m_tree[i];
    const std::vector<Line>& lines = m_blocks[b].lines;
    for (std::size_t j = 0; j < k; ++j) sum += lines[j].rows;
    return sum;
}

std::size_t WrapMap::LineList::find(qint64 row) const {
    // Descends the tree to the last block whose rows before it are <= row,
    // then walks its lines.
    std::size_t pos = 0;
    std::size_t step = 1;
    while (step * 2 < m_tree.size()) step *= 2;
    for (; step > 0; step /= 2) {
        if (pos + step < m_tree.size() && m_tree[pos + step] <= row) {
            pos += step;
            row -= m_tree[pos];
        }
    }
    const std::size_t b = std::min(pos, m_blocks.size() - 1);
    const std::vector<Line>& lines = m_blocks[b].lines;
    std::size_t k = 0;
    while (k + 1 < lines.size() && lines[k].rows <= row) row -= lines[k++].rows;
    m_lastBlock = b;
    return m_firstLine[b] + k;
}

void WrapMap::LineList::addRows(std::size_t i, qint64 delta) {
    const auto [b, k] = locate(i);
    m_blocks[b].lines[k].rows += static_cast<std::int32_t>(delta);
    m_blocks[b].rows += delta;
    m_total += delta;
    for (std::size_t t = b + 1; t < m_tree.size(); t += t & (~t + 1)) m_tree[t] += delta;
}

void WrapMap::LineList::replace(std::size_t first, std::size_t count, std::vector<Line>&& fresh) {
    for (Line& line : fresh) line.rows = static_cast<std::int32_t>(sumRows(line));
    if (fresh.size() == count) {
        // No line comes or goes: the lines change in place.
        for (std::size_t k = 0; k < count; ++k) {
            Line& line = (*this)[first + k];
            const qint64 delta = fresh[k].rows - line.rows;
            line = std::move(fresh[k]);
            line.rows -= static_cast<std::int32_t>(delta);
            addRows(first + k, delta);
        }
        return;
    }
    const auto [b, o] = first < m_size ? locate(first) : std::pair{m_blocks.size() - 1, m_blocks.back().lines.size()};
    // The lines go from the blocks they are in, the new ones come into the
    // first of them; the blocks touched are cut and joined to their sizes.
    std::size_t last = b, offset = o, remaining = count;
    while (remaining > 0 && last < m_blocks.size()) {
        std::vector<Line>& lines = m_blocks[last].lines;
        const std::size_t take = std::min(remaining, lines.size() - offset);
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(offset),
                    lines.begin() + static_cast<std::ptrdiff_t>(offset + take));
        remaining -= take;
        if (remaining > 0) {
            ++last;
            offset = 0;
        }
    }
    last = std::min(last, m_blocks.size() - 1);
    std::vector<Line>& into = m_blocks[b].lines;
    into.insert(into.begin() + static_cast<std::ptrdiff_t>(o), std::make_move_iterator(fresh.begin()),
                std::make_move_iterator(fresh.end()));
    std::vector<Block> out;
    for (std::size_t i = b; i <= last; ++i) {
        std::vector<Line>& lines = m_blocks[i].lines;
        if (lines.empty()) continue;
        if (!out.empty() && (lines.size() < kBlockMin || out.back().lines.size() < kBlockMin) &&
            out.back().lines.size() + lines.size() <= kBlockMax) {
            out.back().lines.insert(out.back().lines.end(), std::make_move_iterator(lines.begin()),
                                    std::make_move_iterator(lines.end()));
            continue;
        }
        if (lines.size() <= kBlockMax) {
            out.push_back(Block{std::move(lines), 0});
            continue;
        }
        std::size_t from = 0;
        while (from < lines.size()) {
            // Pieces of kBlock lines; the last one takes a short rest.
            const std::size_t to = lines.size() - from < kBlock + kBlockMin ? lines.size() : from + kBlock;
            Block piece;
            piece.lines.assign(std::make_move_iterator(lines.begin() + static_cast<std::ptrdiff_t>(from)),
                               std::make_move_iterator(lines.begin() + static_cast<std::ptrdiff_t>(to)));
            out.push_back(std::move(piece));
            from = to;
        }
    }
    // A small block left at the end joins the block after the range.
    if (!out.empty() && last + 1 < m_blocks.size() && out.back().lines.size() < kBlockMin &&
        out.back().lines.size() + m_blocks[last + 1].lines.size() <= kBlockMax) {
        std::vector<Line>& next = m_blocks[last + 1].lines;
        out.back().lines.insert(out.back().lines.end(), std::make_move_iterator(next.begin()),
                                std::make_move_iterator(next.end()));
        ++last;
    }
    for (Block& block : out) {
        block.rows = 0;
        for (const Line& line : block.lines) block.rows += line.rows;
    }
    m_blocks.erase(m_blocks.begin() + static_cast<std::ptrdiff_t>(b),
                   m_blocks.begin() + static_cast<std::ptrdiff_t>(last + 1));
    m_blocks.insert(m_blocks.begin() + static_cast<std::ptrdiff_t>(b), std::make_move_iterator(out.begin()),
                    std::make_move_iterator(out.end()));
    if (m_blocks.empty()) m_blocks.emplace_back();
    rebuild();
}

void WrapMap::LineList::clear() {
    m_blocks.clear();
    m_size = 0;
    m_total = 0;
    rebuild();
}

void WrapMap::LineList::pushBack(Line&& line) {
    if (m_blocks.empty() || m_blocks.back().lines.size() >= kBlock) {
        m_blocks.emplace_back();
        m_blocks.back().lines.reserve(kBlock);
    }
    m_blocks.back().lines.push_back(std::move(line));
}

void WrapMap::LineList::finish() {
    for (Block& block : m_blocks) {
        block.rows = 0;
        for (Line& line : block.lines) {
            line.rows = static_cast<std::int32_t>(sumRows(line));
            block.rows += line.rows;
        }
    }
    rebuild();
}

void WrapMap::LineList::rebuild() {
    const std::size_t n = m_blocks.size();
    m_firstLine.assign(n + 1, 0);
    m_tree.assign(n + 1, 0);
    m_total = 0;
    for (std::size_t i = 0; i < n; ++i) {
        m_firstLine[i + 1] = m_firstLine[i] + m_blocks[i].lines.size();
        m_total += m_blocks[i].rows;
        m_tree[i + 1] += m_blocks[i].rows;
        const std::size_t parent = (i + 1) + ((i + 1) & (~(i + 1) + 1));
        if (parent <= n) m_tree[parent] += m_tree[i + 1];
    }
    m_size = m_firstLine[n];
    m_lastBlock = 0;
}

// ---- Lines and segments -----------------------------------------------------------

std::span<WrapMap::Seg> WrapMap::segs(Line& line) {
    if (line.many) return std::span<Seg>(*line.many);
    return std::span<Seg>(&line.one, 1);
}

std::span<const WrapMap::Seg> WrapMap::segs(const Line& line) {
    if (line.many) return std::span<const Seg>(*line.many);
    return std::span<const Seg>(&line.one, 1);
}

void WrapMap::setSegs(Line& line, std::vector<Seg> list) {
    if (list.empty()) list.push_back(Seg{0, 1, false});
    if (list.size() == 1) {
        line.one = list.front();
        line.many.reset();
    } else {
        line.many = std::make_unique<std::vector<Seg>>(std::move(list));
    }
}

TextPos WrapMap::lengthOf(const Line& line) {
    TextPos n = 0;
    for (const Seg& s : segs(line)) n += s.length;
    return n;
}

qint64 WrapMap::sumRows(const Line& line) {
    qint64 n = 0;
    for (const Seg& s : segs(line)) n += s.rows;
    return n;
}

WrapMap::WrapMap(const TextStore& store) : m_store(store) {
    setFont(QFont());
    reset();
}

WrapMap::~WrapMap() = default;

void WrapMap::setFont(const QFont& font) {
    m_font = font;
    const QFontMetricsF metrics(font);
    m_rowHeight = std::max(1, static_cast<int>(std::ceil(metrics.height())));
    m_ascent = metrics.ascent();
    m_averageAdvance = std::max<qreal>(1, metrics.averageCharWidth());
    // A character's advance as a layout spaces it: QFontMetricsF leaves
    // the font's letter spacing out of a single QChar's advance, not out
    // of a string's.
    const auto advance = [&metrics](int c) { return metrics.horizontalAdvance(QString(QChar(c))); };
    for (int c = 0; c < 128; ++c) m_asciiAdvance[c] = c >= 0x20 && c < 0x7F ? advance(c) : -1;
    // Letters, digits and the space, where they all advance by the same
    // amount.  A glyph whose ink reaches past its advance (a negative right
    // bearing) needs that much room more at the end of a row, as
    // QTextLayout counts it.
    m_fixedAdvance64 = std::llround(advance(' ') * 64);
    for (int c = 0; c < 128; ++c) {
        const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == ' ';
        m_fixedChar[c] = alnum && m_fixedAdvance64 > 0 &&
                         std::llround(advance(c) * 64) == m_fixedAdvance64;
        m_fixedOverhang64[c] = c == ' ' ? 0 : std::max<qint64>(0, -std::llround(metrics.rightBearing(QChar(c)) * 64));
    }
    m_widestOverhang64 = *std::max_element(std::begin(m_fixedOverhang64), std::end(m_fixedOverhang64));
    m_cellsChecked = false;
    invalidateAll();
}

void WrapMap::setWrapWidth(int width) {
    width = std::max(width, 0);
    if (width == m_width) return;
    m_width = width;
    invalidateAll();
}

void WrapMap::setTextOption(const QTextOption& option) {
    m_option = option;
    m_cellsChecked = false;
    invalidateAll();
}

int WrapMap::estimateRows(TextPos units) const {
    if (m_width <= 0 || units <= 0) return 1;
    const qreal rows = std::ceil(static_cast<qreal>(units) * m_averageAdvance / m_width);
    return static_cast<int>(std::clamp<qreal>(rows, 1, 1 << 30));
}

void WrapMap::invalidateAll() {
    m_walk = Walk{};
    m_fixedState = 0;
    // Boundaries stay where they are; every segment is measured again at
    // the new geometry, its old count of rows scaled as the estimate.
    m_layouts.clear();
    m_lines.forEach([this](Line& line) {
        for (Seg& s : segs(line)) {
            s.exact = false;
            s.rows = estimateRows(s.length);
        }
    });
    m_measureFrom = 0;
}

void WrapMap::cut(TextPos lineStart, TextPos from, TextPos to, std::vector<Seg>& out) const {
    if (to - from > kMax) {
        // The stretch's chunks are gathered in one walk of the store and the
        // search windows read in place: a line of many megabytes is cut into
        // hundreds of thousands of segments, and a walk and a copy for each
        // window cost more than all the rest of an insert.
        struct Piece {
            TextPos start;  // within the line
            std::u16string_view text;
        };
        std::vector<Piece> pieces;
        TextPos pos = from;
        m_store.chunks(lineStart + from, to - from, [&](std::u16string_view piece) {
            pieces.push_back(Piece{pos, piece});
            pos += static_cast<TextPos>(piece.size());
            return true;
        });
        if (pos != to) pieces.clear();  // the map and the store disagree: cut at the target
        std::size_t p = 0;  // the piece that holds the unit before the cut
        while (to - from > kMax) {
            TextPos at = from + kTarget;
            // After a space where there is one near, so that a segment
            // measured before the one in front of it still starts where a
            // row may.
            if (!pieces.empty()) {
                while (p + 1 < pieces.size() && pieces[p + 1].start <= at - 1) ++p;
                const TextPos low = at - kCutSearch;
                TextPos high = at, found = -1;
                for (std::size_t q = p;; --q) {
                    const Piece& piece = pieces[q];
                    const TextPos begin = std::max(low, piece.start);
                    const char16_t* data = piece.text.data();
                    if (const char16_t* space = lastSpace(data + (begin - piece.start), data + (high - piece.start))) {
                        found = piece.start + (space - data) + 1;
                        break;
                    }
                    high = begin;
                    if (begin == low || q == 0) break;
                }
                if (found > from) {
                    at = found;
                } else if (isHigh(pieces[p].text[static_cast<std::size_t>(at - 1 - pieces[p].start)])) {
                    --at;  // a surrogate pair stays whole
                }
            }
            out.push_back(Seg{static_cast<std::int32_t>(at - from), estimateRows(at - from), false});
            from = at;
        }
    }
    out.push_back(Seg{static_cast<std::int32_t>(to - from), estimateRows(to - from), false});
}

void WrapMap::normalize(TextPos lineStart, std::vector<Seg>& list) const {
    std::vector<Seg> out;
    out.reserve(list.size() + 2);
    TextPos offset = 0;
    for (const Seg& s : list) {
        if (s.length > kMax) {
            cut(lineStart, offset, offset + s.length, out);
        } else if (s.length > 0 || list.size() == 1) {
            out.push_back(s);
        }
        offset += s.length;
    }
    // A short segment joins the one after it (the last one the one before).
    for (std::size_t i = 0; out.size() > 1 && i < out.size();) {
        if (out[i].length >= kMin) {
            ++i;
            continue;
        }
        const std::size_t other = i + 1 < out.size() ? i + 1 : i - 1;
        if (out[i].length + out[other].length > kMax) {
            ++i;
            continue;
        }
        const std::size_t keep = std::min(i, other);
        out[keep].length += out[std::max(i, other)].length;
        out[keep].exact = false;
        out[keep].rows = estimateRows(out[keep].length);
        out.erase(out.begin() + static_cast<std::ptrdiff_t>(std::max(i, other)));
        i = keep;
    }
    if (out.empty()) out.push_back(Seg{0, 1, false});
    list = std::move(out);
}

WrapMap::Line WrapMap::freshLine(TextPos lineStart, TextPos length) const {
    Line line;
    if (length <= kMax) {
        line.one = Seg{static_cast<std::int32_t>(length), estimateRows(length), false};
        return line;
    }
    std::vector<Seg> list;
    cut(lineStart, 0, length, list);
    setSegs(line, std::move(list));
    return line;
}

void WrapMap::reset() {
    m_walk = Walk{};
    m_layouts.clear();
    m_lines.clear();
    // One pass over the text finds every line's length.
    TextPos lineStart = 0;
    TextPos pos = 0;
    m_store.chunks(0, m_store.length(), [&](std::u16string_view piece) {
        for (std::size_t i = 0; i < piece.size(); ++i) {
            if (piece[i] != u'\n') continue;
            const TextPos at = pos + static_cast<TextPos>(i);
            m_lines.pushBack(freshLine(lineStart, at - lineStart));
            lineStart = at + 1;
        }
        pos += static_cast<TextPos>(piece.size());
        return true;
    });
    m_lines.pushBack(freshLine(lineStart, m_store.length() - lineStart));
    m_lines.finish();
    m_measureFrom = 0;
}

void WrapMap::textChanged(const TextStore::Change& change) {
    if (!change.textChanged) return;
    const Walk walk = m_walk;
    m_walk = Walk{};
    const TextPos start = change.start;
    const TextPos insertedEnd = start + change.inserted;
    const TextPos first = m_store.lineOf(start);
    const TextPos last = m_store.lineOf(insertedEnd);
    const TextPos insertedBreaks = last - first;
    const TextPos oldLines = static_cast<TextPos>(m_lines.size());
    const TextPos removedBreaks = oldLines - m_store.lineCount() + insertedBreaks;
    if (first + removedBreaks >= oldLines || removedBreaks < 0) {
        reset();  // the map had lost track of the store; start afresh
        return;
    }
    const TextPos firstStart = m_store.lineStart(first);
    const TextPos offStart = start - firstStart;
    const TextPos tail = m_store.lineEnd(last) - insertedEnd;
    const Line& oldFirst = m_lines[static_cast<std::size_t>(first)];
    const Line& oldLast = m_lines[static_cast<std::size_t>(first + removedBreaks)];
    // Where the removed text ended in the old last line.  Within one line
    // that is known at once; a line of many segments is not walked for it.
    const TextPos offEndOld = removedBreaks == 0 ? offStart + change.removed : lengthOf(oldLast) - tail;

    if (removedBreaks == 0 && insertedBreaks == 0 && oldFirst.many) {
        editLongLine(first, firstStart, offStart, offEndOld, change.inserted, walk);
        return;
    }

    // What stays of the old lines: the segments before the edit and after
    // it.  The segment the edit starts in and the one before it (whose last
    // row may take in what the edit changed) are measured again; so is the
    // one the edit ends in.
    std::vector<Seg> prefix;
    {
        TextPos offset = 0;
        for (const Seg& s : segs(oldFirst)) {
            if (offset >= offStart) break;
            Seg kept = s;
            if (offset + s.length >= offStart) {
                kept.length = static_cast<std::int32_t>(offStart - offset);
                kept.exact = false;
            }
            prefix.push_back(kept);
            offset += s.length;
        }
        if (prefix.size() >= 2) prefix[prefix.size() - 2].exact = false;
        if (!prefix.empty() && prefix.back().length == 0) prefix.pop_back();
    }
    std::vector<Seg> suffix;
    {
        TextPos offset = 0;
        for (const Seg& s : segs(oldLast)) {
            const TextPos end = offset + s.length;
            if (end > offEndOld || (end == offEndOld && s.length == 0)) {
                Seg kept = s;
                if (offset < offEndOld) {
                    kept.length = static_cast<std::int32_t>(end - offEndOld);
                    kept.exact = false;
                }
                suffix.push_back(kept);
            }
            offset = end;
        }
        if (!suffix.empty()) suffix.front().exact = false;
    }

    // The new lines' lengths, from the store; many new lines come from one
    // pass over the inserted text.
    std::vector<TextPos> lengths;
    lengths.reserve(static_cast<std::size_t>(insertedBreaks + 1));
    if (insertedBreaks == 0) {
        lengths.push_back(offStart + change.inserted + tail);
    } else {
        TextPos lineStart = firstStart;
        TextPos pos = start;
        m_store.chunks(start, change.inserted, [&](std::u16string_view piece) {
            for (std::size_t i = 0; i < piece.size(); ++i) {
                if (piece[i] != u'\n') continue;
                const TextPos at = pos + static_cast<TextPos>(i);
                lengths.push_back(at - lineStart);
                lineStart = at + 1;
            }
            pos += static_cast<TextPos>(piece.size());
            return true;
        });
        lengths.push_back(m_store.lineEnd(last) - lineStart);
    }

    std::vector<Line> fresh;
    fresh.reserve(lengths.size());
    TextPos lineStart = firstStart;
    for (std::size_t k = 0; k < lengths.size(); ++k) {
        const bool isFirst = k == 0, isLast = k + 1 == lengths.size();
        const TextPos length = lengths[k];
        if (!isFirst && !isLast) {
            fresh.push_back(freshLine(lineStart, length));
        } else {
            std::vector<Seg> list;
            const TextPos from = isFirst ? offStart : 0;
            const TextPos to = isLast ? length - tail : length;
            if (isFirst) list = prefix;
            list.push_back(Seg{static_cast<std::int32_t>(std::min<TextPos>(to - from, 1 << 30)), 1, false});
            if (to - from > kMax) {
                list.pop_back();
                cut(lineStart, from, to, list);
            } else {
                list.back().rows = estimateRows(to - from);
            }
            if (isLast) list.insert(list.end(), suffix.begin(), suffix.end());
            normalize(lineStart, list);
            Line line;
            setSegs(line, std::move(list));
            fresh.push_back(std::move(line));
        }
        lineStart += length + 1;
    }

    // Layouts of other lines stay good, those of lines after the edit
    // under their lines' new numbers.  The edited line keeps those of the
    // leading segments that kept their text, their look ahead and their
    // exact rows: normalizing may have joined a short one and moved the
    // numbers of those after it.
    int kept = 0;
    {
        const auto now = segs(fresh.front());
        const auto same = [&](std::size_t k) { return k < now.size() && now[k].length == prefix[k].length; };
        while (static_cast<std::size_t>(kept) + 2 < prefix.size() && same(static_cast<std::size_t>(kept)) &&
               same(static_cast<std::size_t>(kept) + 1) && now[static_cast<std::size_t>(kept)].exact)
            ++kept;
    }
    const TextPos shift = insertedBreaks - removedBreaks;
    std::vector<std::pair<std::pair<TextPos, int>, Shown>> after;
    for (auto it = m_layouts.lower_bound({first, kept}); it != m_layouts.end();) {
        if (it->first.first > first + removedBreaks && shift != 0)
            after.emplace_back(std::pair{it->first.first + shift, it->first.second}, std::move(it->second));
        if (it->first.first <= first + removedBreaks || shift != 0)
            it = m_layouts.erase(it);
        else
            break;
    }
    for (auto& [key, layout] : after) m_layouts.emplace(key, std::move(layout));
    m_lines.replace(static_cast<std::size_t>(first), static_cast<std::size_t>(removedBreaks + 1), std::move(fresh));
    m_measureFrom = std::min(m_measureFrom, first);
    if (m_measureFrom > static_cast<TextPos>(m_lines.size())) m_measureFrom = static_cast<TextPos>(m_lines.size());
}

void WrapMap::editLongLine(TextPos lineIndex, TextPos lineStart, TextPos offStart, TextPos offEnd,
                           TextPos inserted, const Walk& walk) {
    // An edit inside one long line changes its segments in place: those
    // from the one before the edit to the one it ends in are cut afresh,
    // every other one keeps its length, its rows and its layout.
    Line& line = m_lines[static_cast<std::size_t>(lineIndex)];
    std::vector<Seg>& list = *line.many;
    // The search for the edited segment starts where the last walk stopped
    // when that is nearer the edit than the line's start is (typing goes on
    // where the cursor is; a paint leaves the walk at the bottom of the
    // screen), so that it does not pass every segment of the line.
    std::size_t i = 0;
    TextPos offset = 0;
    qint64 rowsBefore = 0;
    if (walk.line == lineIndex && 2 * offStart >= walk.offset && static_cast<std::size_t>(walk.seg) < list.size()) {
        i = static_cast<std::size_t>(walk.seg);
        offset = walk.offset;
        rowsBefore = walk.rowsBefore;
        while (i > 0 && offset >= offStart) {
            --i;
            offset -= list[i].length;
            rowsBefore -= list[i].rows;
        }
    }
    while (i + 1 < list.size() && offset + list[i].length < offStart) {
        rowsBefore += list[i].rows;
        offset += list[i++].length;
    }
    std::size_t j = i;
    TextPos offsetJ = offset;
    while (j + 1 < list.size() && offsetJ + list[j].length < offEnd) offsetJ += list[j++].length;

    // The common case of a key press: the segments the edit touches become
    // one of a good length, and every boundary around them stays.  The
    // segment in front is measured again only where the edit reaches into
    // its look ahead; the one after only when measuring the edited one
    // moves its start (which measureSegment takes care of).
    const TextPos joined = offsetJ + list[j].length - offset + inserted - (offEnd - offStart);
    if (joined >= kMin && joined <= kMax) {
        const bool front = i > 0 && offStart - offset < kLookahead;
        qint64 rows = 0;
        for (std::size_t k = i; k <= j; ++k) rows += list[k].rows;
        list[i] = Seg{static_cast<std::int32_t>(joined), static_cast<std::int32_t>(std::min<qint64>(rows, 1 << 30)), false};
        const qint64 oldRows = rows;
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(i + 1), list.begin() + static_cast<std::ptrdiff_t>(j + 1));
        m_lines.addRows(static_cast<std::size_t>(lineIndex), list[i].rows - oldRows);
        if (front) list[i - 1].exact = false;
        const std::size_t from = front ? i - 1 : i;
        const int shift = -static_cast<int>(j - i);
        std::vector<std::pair<int, Shown>> after;
        for (auto it = m_layouts.lower_bound({lineIndex, static_cast<int>(from)});
             it != m_layouts.end() && it->first.first == lineIndex;) {
            if (it->first.second > static_cast<int>(j)) after.emplace_back(it->first.second + shift, std::move(it->second));
            it = m_layouts.erase(it);
        }
        for (auto& [seg, layout] : after) m_layouts[{lineIndex, seg}] = std::move(layout);
        m_measureFrom = std::min(m_measureFrom, lineIndex);
        // The next walk starts at the first segment to measure.
        if (front)
            m_walk = Walk{lineIndex, static_cast<int>(i - 1), offset - list[i - 1].length, rowsBefore - list[i - 1].rows};
        else
            m_walk = Walk{lineIndex, static_cast<int>(i), offset, rowsBefore};
        if (list.size() == 1) setSegs(line, std::vector<Seg>(list));
        return;
    }

    const std::size_t from = i > 0 ? i - 1 : i;
    const std::size_t to = std::min(list.size(), j + 2);  // the one after the edit joins if it is short
    const qint64 rowsBeforeFrom = rowsBefore - (from < i ? list[from].rows : 0);
    TextPos windowStart = offset - (from < i ? list[from].length : 0);
    TextPos windowLength = 0;
    qint64 oldRows = 0;
    for (std::size_t k = from; k < to; ++k) {
        windowLength += list[k].length;
        oldRows += list[k].rows;
    }
    windowLength += inserted - (offEnd - offStart);
    // The segment in front is measured again (its last row may take in
    // what the edit changed) but keeps its length; the rest of the window
    // is cut anew.
    std::vector<Seg> window;
    TextPos rest = windowLength;
    if (from < i) {
        Seg front = list[from];
        front.exact = false;
        window.push_back(front);
        rest -= front.length;
    }
    cut(lineStart, windowStart + (windowLength - rest), windowStart + windowLength, window);
    normalize(lineStart + windowStart, window);
    qint64 newRows = 0;
    for (const Seg& seg : window) newRows += seg.rows;
    if (window.size() == to - from) {
        // The common case of a key press: as many segments as before, put
        // in place without moving the rest of the line.
        std::copy(window.begin(), window.end(), list.begin() + static_cast<std::ptrdiff_t>(from));
    } else {
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(from), list.begin() + static_cast<std::ptrdiff_t>(to));
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(from), window.begin(), window.end());
    }
    m_lines.addRows(static_cast<std::size_t>(lineIndex), newRows - oldRows);
    // The layouts of the cut window go; those after it hold the same text
    // and look ahead as before (the window ends on a whole segment), so
    // they stay, moved to their segments' new numbers.  The rows on screen
    // below an edit in the middle of a long line are not laid out again.
    const int shift = static_cast<int>(window.size()) - static_cast<int>(to - from);
    std::vector<std::pair<int, Shown>> after;
    for (auto it = m_layouts.lower_bound({lineIndex, static_cast<int>(from)});
         it != m_layouts.end() && it->first.first == lineIndex;) {
        if (it->first.second >= static_cast<int>(to) && list.size() > 1)
            after.emplace_back(it->first.second + shift, std::move(it->second));
        it = m_layouts.erase(it);
    }
    for (auto& [seg, layout] : after) m_layouts[{lineIndex, seg}] = std::move(layout);
    if (list.size() == 1) setSegs(line, std::vector<Seg>(list));
    m_measureFrom = std::min(m_measureFrom, lineIndex);
    // The next walk starts at the first segment cut anew.
    m_walk = Walk{lineIndex, static_cast<int>(from), windowStart, rowsBeforeFrom};
}

// ---- Rows ---------------------------------------------------------------------------

qint64 WrapMap::rowCount() const { return m_lines.total(); }

qint64 WrapMap::firstRowOfLine(TextPos line) const { return m_lines.prefix(static_cast<std::size_t>(line)); }

qint64 WrapMap::rowsOfLine(TextPos line) const { return rowsOf(m_lines[static_cast<std::size_t>(line)]); }

WrapMap::RowPos WrapMap::rowPosition(qint64 row) const {
    row = std::clamp<qint64>(row, 0, std::max<qint64>(0, rowCount() - 1));
    const std::size_t line = m_lines.find(row);
    const qint64 within = row - m_lines.prefix(line);
    return RowPos{static_cast<TextPos>(line), std::clamp<qint64>(within, 0, rowsOf(m_lines[line]) - 1)};
}

TextPos WrapMap::firstMismatch() const {
    if (static_cast<TextPos>(m_lines.size()) != m_store.lineCount()) return 0;
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        const auto line = static_cast<TextPos>(i);
        if (lengthOf(m_lines[i]) != m_store.lineEnd(line) - m_store.lineStart(line)) return line;
        for (const Seg& s : segs(m_lines[i]))
            if (s.length <= 0 && segs(m_lines[i]).size() > 1) return line;
    }
    return -1;
}

std::vector<TextPos> WrapMap::segmentStarts(TextPos line) const {
    std::vector<TextPos> starts;
    TextPos offset = 0;
    for (const Seg& s : segs(m_lines[static_cast<std::size_t>(line)])) {
        starts.push_back(offset);
        offset += s.length;
    }
    return starts;
}

const QList<QGlyphRun>& SegmentLayout::glyphRuns(int row) const {
    static const QList<QGlyphRun> none;
    if (row < 0 || row >= lineCount()) return none;
    if (m_runs.size() != static_cast<std::size_t>(lineCount())) m_runs.assign(static_cast<std::size_t>(lineCount()), {});
    std::optional<QList<QGlyphRun>>& runs = m_runs[static_cast<std::size_t>(row)];
    if (!runs) runs = lineAt(row).glyphRuns();
    return *runs;
}

std::unique_ptr<SegmentLayout> WrapMap::layoutText(const QString& text) {
    auto layout = std::make_unique<SegmentLayout>(text, m_font);
    if (m_font.letterSpacing() != 0) layout->setFormats(unspacedRuns(text));
    // Every segment wraps as the whole line would.  Qt looks for a break to
    // the end of the text for every row that has none, which is quadratic
    // in a run without one (hex, a hash); in a segment's few hundred
    // characters that costs little, and a run without spaces may still
    // have other breaks (after a hyphen or a slash, between ideographs),
    // which wrapping anywhere would not keep.
    QTextOption option = m_option;
    option.setWrapMode(m_width <= 0 ? QTextOption::NoWrap : QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTabStopDistance(80);
    // A bare QTextLayout takes Qt::AlignLeft as the left edge whatever the
    // direction; right-to-left text starts at the right edge of its rows.
    // Without wrapping a row is as wide as it needs, so it stays left.
    option.setAlignment(m_width <= 0 ? Qt::AlignLeft | Qt::AlignAbsolute
                                     : QStyle::visualAlignment(option.textDirection(), option.alignment()));
    layout->setTextOption(option);
    layout->setCacheEnabled(true);
    layout->beginLayout();
    qreal y = 0;
    for (;;) {
        QTextLine row = layout->createLine();
        if (!row.isValid()) break;
        // Without wrapping a segment is one row: as wide as it needs.
        row.setLineWidth(m_width > 0 ? m_width : kNoWrapWidth);
        // Every row's baseline stands where the font puts it, as in a
        // terminal.  QTextLayout puts it lower in a line that takes glyphs
        // from a face with a taller ascent (CJK in a Latin face), which in
        // a row of the font's height cut the descenders off.
        row.setPosition(QPointF(0, y + m_ascent - row.ascent()));
        y += m_rowHeight;
    }
    layout->endLayout();
    m_unitsLaidOut += text.size();
    return layout;
}

bool WrapMap::fitsOneRow(const std::u16string& text) const {
    // Printable ASCII whose advances add up to clearly less than the width
    // is one row without asking QTextLayout: most lines of a log or a
    // listing are measured at the speed of a table lookup.
    if (m_width <= 0) return true;
    qreal width = 0;
    const qreal limit = m_width - 2 * m_averageAdvance;
    for (char16_t u : text) {
        if (u >= 128 || m_asciiAdvance[u] < 0) return false;
        width += m_asciiAdvance[u];
        if (width > limit) return false;
    }
    return true;
}

bool WrapMap::fixedPitchRowsUnchecked(std::u16string_view text, std::vector<int>& starts) const {
    if (m_width <= 0 || m_fixedAdvance64 <= 0 || m_option.textDirection() == Qt::RightToLeft) return false;
    const int n = static_cast<int>(text.size());
    for (int i = 0; i < n; ++i) {
        const char16_t u = text[static_cast<std::size_t>(i)];
        if (u >= 128 || !m_fixedChar[u]) return false;
        // A run of spaces, or spaces in front of the first word, hang or
        // count in ways this measure does not follow.
        if (u == u' ' && (i == 0 || text[static_cast<std::size_t>(i - 1)] == u' ')) return false;
    }
    // The characters that fit a row: QTextLayout takes a word while the
    // row's width with it stays within the width, in 1/64 pixel.
    const qint64 width64 = static_cast<qint64>(m_width) * 64;
    const qint64 fit = width64 / m_fixedAdvance64;
    // Whether `chars` characters ending in `last` fit a row.
    const auto fits = [&](qint64 chars, char16_t last) {
        return chars * m_fixedAdvance64 + m_fixedOverhang64[last] <= width64;
    };
    // The characters that fit a row whichever ends it.
    const qint64 safe = std::max<qint64>(0, (width64 - m_widestOverhang64) / m_fixedAdvance64);
    starts.clear();
    starts.push_back(0);
    int p = 0;
    while (p < n) {
        int next = n;
        qint64 used = -1;  // characters on the row, the space before the next word included
        int q = p;
        for (;;) {
            // A word is looked at no further than a row's width past its
            // start: one longer than that never fits, however long.
            const int limit = static_cast<int>(std::min<qint64>(n, q + fit + 1));
            int e = q;
            while (e < limit && text[static_cast<std::size_t>(e)] != u' ') ++e;
            const qint64 word = e - q;
            if (used < 0) {
                if (word > fit) {
                    // A word wider than a row breaks anywhere: as many
                    // characters as fit, at least one, up to the first
                    // that does not.  None can fail before the widest
                    // overhang could reach past the width.
                    qint64 k = std::max<qint64>(1, std::min(word, safe));
                    while (k < word && fits(k + 1, text[static_cast<std::size_t>(q + k)])) ++k;
                    next = p + static_cast<int>(k);
                    break;
                }
                used = word;
            } else if (!fits(used + 1 + word, text[static_cast<std::size_t>(e - 1)])) {
                next = q;
                break;
            } else {
                used += 1 + word;
            }
            // The space after the word stays on the row.
            if (e + 1 >= n) break;
            q = e + 1;
        }
        if (next >= n) break;
        starts.push_back(next);
        p = next;
    }
    return true;
}

bool WrapMap::fixedPitchAgrees() {
    if (m_fixedState != 0) return m_fixedState > 0;
    // A sample with words of every length up to beyond a row, and a run of
    // digits without a break: the measure is used only where it gives the
    // rows QTextLayout gives.
    std::u16string sample;
    std::uint32_t seed = 12345;
    const qint64 fit = m_fixedAdvance64 > 0 ? static_cast<qint64>(m_width) * 64 / m_fixedAdvance64 : 1;
    for (int k = 0; k < 600; ++k) {
        seed = seed * 1103515245u + 12345u;
        const int length = 1 + static_cast<int>((seed >> 16) % (k % 50 == 49 ? static_cast<std::uint32_t>(fit + 30) : 14u));
        for (int c = 0; c < length; ++c)
            sample += static_cast<char16_t>(c % 3 == 0 ? u'0' + (seed >> (c % 16)) % 10 : u'a' + (seed >> (c % 12)) % 26);
        sample += u' ';
    }
    for (int c = 0; c < 3 * fit + 7; ++c) sample += static_cast<char16_t>(u'a' + c % 16);
    std::vector<int> fast;
    m_fixedState = -1;
    if (!fixedPitchRowsUnchecked(sample, fast)) return false;
    const qint64 laidOut = m_unitsLaidOut;
    const std::unique_ptr<SegmentLayout> layout =
        layoutText(QString::fromUtf16(sample.data(), static_cast<qsizetype>(sample.size())));
    m_unitsLaidOut = laidOut;  // the check is not a segment's measure
    if (layout->lineCount() != static_cast<int>(fast.size())) return false;
    for (int k = 0; k < layout->lineCount(); ++k)
        if (layout->lineAt(k).textStart() != fast[static_cast<std::size_t>(k)]) return false;
    m_fixedState = 1;
    return true;
}

bool WrapMap::fixedPitchRows(std::u16string_view text, std::vector<int>& starts) {
    if (m_width <= 0 || m_fixedAdvance64 <= 0) return false;
    return fixedPitchAgrees() && fixedPitchRowsUnchecked(text, starts);
}

const WrapMap::Shown* WrapMap::measureSegment(TextPos lineIndex, TextPos lineStart, TextPos offset, int seg,
                                             bool keepLayout) {
    Line& line = m_lines[static_cast<std::size_t>(lineIndex)];
    m_layouts.erase({lineIndex, seg});
    // A walk that stopped past this segment counted its old rows.
    if (m_walk.line == lineIndex && m_walk.seg > seg) m_walk = Walk{};
    for (;;) {
        auto list = segs(line);
        Seg& s = list[static_cast<std::size_t>(seg)];
        const std::int32_t oldRows = s.rows;
        const bool hasNext = static_cast<std::size_t>(seg) + 1 < list.size();
        if (list.size() == 1 && !keepLayout) {
            const std::u16string text = m_store.text(lineStart, s.length);
            if (fitsOneRow(text)) {
                s.rows = 1;
                s.exact = true;
                m_lines.addRows(static_cast<std::size_t>(lineIndex), s.rows - oldRows);
                return nullptr;
            }
        }
        const TextPos look = hasNext ? std::min<TextPos>(list[static_cast<std::size_t>(seg) + 1].length, kLookahead) : 0;
        const std::u16string text = m_store.text(lineStart + offset, s.length + look);
        // Measuring alone needs only where the rows start: for words and
        // digits in a fixed-pitch font that comes from the advance table,
        // at table speed; anything else, and every segment that is shown
        // but one of cells, is laid out by QTextLayout.
        std::unique_ptr<SegmentLayout> layout;
        std::vector<int> fast;
        bool asCells = false;
        if (keepLayout && cells().shaped && fixedPitchRows(text, fast)) {
            asCells = true;
            m_unitsMeasuredFast += static_cast<qint64>(text.size());
        } else if (keepLayout || !fixedPitchRows(text, fast)) {
            layout = layoutText(toQString(text));
            fast.clear();
            for (int k = 0; k < layout->lineCount(); ++k) fast.push_back(layout->lineAt(k).textStart());
        } else {
            m_unitsMeasuredFast += static_cast<qint64>(text.size());
        }
        const int count = static_cast<int>(fast.size());
        int rows = std::max(1, count);
        if (look > 0) {
            // The first row that starts at or past the boundary; the row
            // before it may straddle the boundary.
            int k = 0;
            while (k < count && fast[static_cast<std::size_t>(k)] < s.length) ++k;
            const bool aligned = k < count && fast[static_cast<std::size_t>(k)] == s.length;
            const TextPos straddling = k > 0 ? fast[static_cast<std::size_t>(k - 1)] : 0;
            if (!aligned && k > 0) {
                Seg& next = list[static_cast<std::size_t>(seg) + 1];
                if (straddling == 0) {
                    // The whole segment is the beginning of one row: it
                    // joins the next and the two are measured as one.
                    // When nothing wraps, the row is the rest of the line:
                    // it joins all of it at once (one segment after
                    // another, a long line would be laid out again for
                    // every segment of it).
                    const std::size_t last = m_width <= 0 ? list.size() : static_cast<std::size_t>(seg) + 2;
                    std::vector<Seg> joined(list.begin(), list.end());
                    for (std::size_t j = static_cast<std::size_t>(seg) + 1; j < last; ++j) {
                        m_lines.addRows(static_cast<std::size_t>(lineIndex), -joined[j].rows);
                        joined[static_cast<std::size_t>(seg)].length += joined[j].length;
                    }
                    joined.erase(joined.begin() + seg + 1, joined.begin() + static_cast<std::ptrdiff_t>(last));
                    setSegs(line, std::move(joined));
                    m_layouts.clear();
                    continue;
                }
                // The boundary moves back to the straddling row's start;
                // the next segment starts there and is measured again.
                const auto moved = static_cast<std::int32_t>(s.length - straddling);
                s.length -= moved;
                next.length += moved;
                next.exact = false;
                m_layouts.erase({lineIndex, seg + 1});
                rows = k - 1;
            } else {
                rows = std::max(1, k);
            }
        }
        s.rows = rows;
        s.exact = true;
        m_lines.addRows(static_cast<std::size_t>(lineIndex), s.rows - oldRows);
        if (hasNext && !list[static_cast<std::size_t>(seg) + 1].exact)
            m_measureFrom = std::min(m_measureFrom, lineIndex);
        if (!keepLayout) return nullptr;
        if (m_layouts.size() >= kMaxLayouts) m_layouts.clear();
        auto& slot = m_layouts[{lineIndex, seg}];
        slot = Shown{std::move(layout), std::move(fast), static_cast<TextPos>(text.size()), asCells};
        return &slot;
    }
}

const WrapMap::Shown* WrapMap::layoutFor(TextPos line, TextPos lineStart, TextPos offset, int seg) {
    const auto it = m_layouts.find({line, seg});
    const Seg& s = segs(m_lines[static_cast<std::size_t>(line)])[static_cast<std::size_t>(seg)];
    if (it != m_layouts.end() && s.exact) return &it->second;
    return measureSegment(line, lineStart, offset, seg, true);
}

const SegmentLayout* WrapMap::layoutOf(const Row& row) {
    if (row.layout != nullptr) return row.layout;
    const auto it = m_layouts.find({row.line, row.segment});
    if (it == m_layouts.end()) return nullptr;
    Shown& shown = it->second;
    if (!shown.layout) shown.layout = layoutText(toQString(m_store.text(row.layoutStart, shown.measured)));
    return shown.layout.get();
}

const WrapMap::Cells& WrapMap::cells() const {
    if (m_cellsChecked) return m_cells;
    m_cellsChecked = true;
    m_cells = Cells{};
    if (m_fixedAdvance64 <= 0 || m_fixedAdvance64 % 64 != 0 || m_option.textDirection() == Qt::RightToLeft)
        return m_cells;
    const int advance = static_cast<int>(m_fixedAdvance64 / 64);
    Cells cells;
    cells.advance = advance;
    const QFontMetricsF metrics(m_font);
    const qreal ascent = metrics.ascent();
    for (int c = 0x20; c < 0x7F; ++c) {
        if (m_asciiAdvance[c] != advance) continue;
        const QRectF ink = metrics.boundingRect(QChar(static_cast<char16_t>(c)));
        cells.cellChar[c] = ink.isEmpty() || (ink.left() >= -advance && ink.right() <= 2 * advance &&
                                              ascent + ink.top() >= 0 && ascent + ink.bottom() <= m_rowHeight);
    }
    m_cells = cells;
    for (int c = 0; c < 128; ++c)
        if (m_fixedChar[c] && !cells.cellChar[c]) return m_cells;
    // Every pair of the characters a segment of cells holds, in one row:
    // each must come out as the same glyph wherever it stands, one advance
    // after the one before.
    QString sample;
    for (int a = 0; a < 128; ++a)
        for (int b = 0; b < 128; ++b)
            if (m_fixedChar[a] && m_fixedChar[b]) {
                sample += QChar(static_cast<char16_t>(a));
                sample += QChar(static_cast<char16_t>(b));
            }
    if (sample.isEmpty()) return m_cells;
    QTextLayout layout(sample, m_font);
    QTextOption option = m_option;
    option.setWrapMode(QTextOption::NoWrap);
    option.setAlignment(Qt::AlignLeft | Qt::AlignAbsolute);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(kNoWrapWidth);
    line.setPosition(QPointF(0, 0));
    layout.endLayout();
    const QList<QGlyphRun> runs = layout.glyphRuns();
    if (runs.size() != 1) return m_cells;
    const QList<quint32> glyphs = runs.front().glyphIndexes();
    const QList<QPointF> positions = runs.front().positions();
    if (glyphs.size() != sample.size() || positions.size() != sample.size()) return m_cells;
    cells.font = runs.front().rawFont();
    cells.baseline = positions.front().y();
    bool seen[128] = {};
    for (qsizetype i = 0; i < sample.size(); ++i) {
        const char16_t c = sample.at(i).unicode();
        if (positions[i].x() != static_cast<qreal>(i * advance) || positions[i].y() != cells.baseline) return m_cells;
        if (seen[c] && cells.glyph[c] != glyphs[i]) return m_cells;
        seen[c] = true;
        cells.glyph[c] = glyphs[i];
    }
    cells.shaped = true;
    m_cells = std::move(cells);
    return m_cells;
}

void WrapMap::cellGlyphs(TextPos start, TextPos from, TextPos to, const QPointF& origin, std::vector<quint32>& glyphs,
                         std::vector<QPointF>& positions) const {
    if (to <= from) return;
    const Cells& cells = this->cells();
    qreal x = origin.x() + static_cast<qreal>(from * cells.advance);
    const qreal y = origin.y() + cells.baseline;
    m_store.chunks(start + from, to - from, [&](std::u16string_view part) {
        for (char16_t c : part) {
            glyphs.push_back(c < 128 ? cells.glyph[c] : 0);
            positions.emplace_back(x, y);
            x += cells.advance;
        }
        return true;
    });
}

void WrapMap::startAtWalk(const Line& line, int& seg, TextPos& offset, qint64& rowsBefore) const {
    // A walk ends where it found its row; the next one starts there,
    // forwards or (when what it looks for is nearer there than the line's
    // start) backwards.
    if (static_cast<std::size_t>(m_walk.seg) >= segs(line).size()) return;
    seg = m_walk.seg;
    offset = m_walk.offset;
    rowsBefore = m_walk.rowsBefore;
}

WrapMap::Row WrapMap::rowAt(TextPos lineIndex, qint64 rowInLine) {
    lineIndex = std::clamp<TextPos>(lineIndex, 0, static_cast<TextPos>(m_lines.size()) - 1);
    return rowAtStart(lineIndex, rowInLine, m_store.lineStart(lineIndex));
}

WrapMap::Row WrapMap::rowAtStart(TextPos lineIndex, qint64 rowInLine, TextPos lineStart) {
    const Line& line = m_lines[static_cast<std::size_t>(lineIndex)];
    // Segments passed on the way count the rows they have, estimated or
    // not; only the one that holds the row is laid out.
    qint64 remaining = std::max<qint64>(rowInLine, 0);
    int seg = 0;
    TextPos offset = 0;
    qint64 rowsBefore = 0;
    if (m_walk.line == lineIndex && 2 * remaining >= m_walk.rowsBefore) {
        startAtWalk(line, seg, offset, rowsBefore);
        while (seg > 0 && rowsBefore > remaining) {
            --seg;
            offset -= segs(line)[static_cast<std::size_t>(seg)].length;
            rowsBefore -= segs(line)[static_cast<std::size_t>(seg)].rows;
        }
        remaining -= rowsBefore;
    }
    for (;;) {
        auto list = segs(line);
        bool last = static_cast<std::size_t>(seg) + 1 == list.size();
        if (remaining < list[static_cast<std::size_t>(seg)].rows || last) {
            const Shown* shown = layoutFor(lineIndex, lineStart, offset, seg);
            list = segs(line);
            last = static_cast<std::size_t>(seg) + 1 == list.size();
            const Seg& s = list[static_cast<std::size_t>(seg)];
            if (remaining >= s.rows && !last) {
                remaining -= s.rows;
                rowsBefore += s.rows;
                offset += s.length;
                ++seg;
                continue;
            }
            remaining = std::min<qint64>(remaining, s.rows - 1);
            m_walk = Walk{lineIndex, seg, offset, rowsBefore};
            Row row;
            row.line = lineIndex;
            row.segment = seg;
            row.layout = shown->layout.get();
            row.cells = shown->cells;
            row.starts = &shown->starts;
            row.layoutRows = s.rows;
            row.layoutStart = lineStart + offset;
            row.index = static_cast<int>(remaining);
            const std::vector<int>& starts = shown->starts;
            const bool valid = static_cast<std::size_t>(row.index) < starts.size();
            row.start = row.layoutStart + (valid ? starts[static_cast<std::size_t>(row.index)] : 0);
            const bool lastRowOfSeg =
                remaining + 1 == s.rows || !valid || static_cast<std::size_t>(row.index) + 1 >= starts.size();
            row.end = lastRowOfSeg ? row.layoutStart + s.length
                                   : row.layoutStart + starts[static_cast<std::size_t>(row.index) + 1];
            row.lastInLine = lastRowOfSeg && last;
            row.rowInLine = rowsBefore + remaining;
            row.globalRow = firstRowOfLine(lineIndex) + row.rowInLine;
            return row;
        }
        remaining -= list[static_cast<std::size_t>(seg)].rows;
        rowsBefore += list[static_cast<std::size_t>(seg)].rows;
        offset += list[static_cast<std::size_t>(seg)].length;
        ++seg;
    }
}

WrapMap::Row WrapMap::nextRow(const Row& row) {
    // The next line starts past the line break the row ends at.
    if (row.lastInLine) return row.line + 1 < lineCount() ? rowAtStart(row.line + 1, 0, row.end + 1) : row;
    if (row.index + 2 > row.layoutRows) return rowAt(row.line, row.rowInLine + 1);
    // The next row of the same layout: no walk over the line's segments.
    Row next = row;
    ++next.index;
    ++next.rowInLine;
    ++next.globalRow;
    const std::vector<int>& starts = *row.starts;
    next.start = row.layoutStart + starts[static_cast<std::size_t>(next.index)];
    const bool lastRowOfSeg = next.index + 1 == row.layoutRows;
    const Seg& s = segs(m_lines[static_cast<std::size_t>(row.line)])[static_cast<std::size_t>(row.segment)];
    next.end = lastRowOfSeg ? row.layoutStart + s.length
                            : row.layoutStart + starts[static_cast<std::size_t>(next.index) + 1];
    next.lastInLine = lastRowOfSeg &&
                      static_cast<std::size_t>(row.segment) + 1 == segs(m_lines[static_cast<std::size_t>(row.line)]).size();
    return next;
}

WrapMap::Row WrapMap::rowAt(qint64 globalRow) {
    const RowPos pos = rowPosition(globalRow);
    return rowAt(pos.line, pos.rowInLine);
}

WrapMap::Row WrapMap::rowOf(TextPos pos) {
    pos = std::clamp<TextPos>(pos, 0, m_store.length());
    const TextPos lineIndex = m_store.lineOf(pos);
    const TextPos lineStart = m_store.lineStart(lineIndex);
    const TextPos within = pos - lineStart;
    const Line& line = m_lines[static_cast<std::size_t>(lineIndex)];
    int seg = 0;
    TextPos offset = 0;
    qint64 rowsBefore = 0;
    if (m_walk.line == lineIndex && 2 * within >= m_walk.offset) {
        startAtWalk(line, seg, offset, rowsBefore);
        while (seg > 0 && offset > within) {
            --seg;
            offset -= segs(line)[static_cast<std::size_t>(seg)].length;
            rowsBefore -= segs(line)[static_cast<std::size_t>(seg)].rows;
        }
    }
    for (;;) {
        auto list = segs(line);
        if (within < offset + list[static_cast<std::size_t>(seg)].length ||
            static_cast<std::size_t>(seg) + 1 == list.size()) {
            const Shown* shown = layoutFor(lineIndex, lineStart, offset, seg);
            list = segs(line);
            const Seg& s = list[static_cast<std::size_t>(seg)];
            if (within >= offset + s.length && static_cast<std::size_t>(seg) + 1 < list.size()) {
                // Measuring moved the boundary in front of `pos`.
                rowsBefore += s.rows;
                offset += s.length;
                ++seg;
                continue;
            }
            m_walk = Walk{lineIndex, seg, offset, rowsBefore};
            int index = 0;
            const int local = static_cast<int>(within - offset);
            const std::vector<int>& starts = shown->starts;
            while (index + 1 < s.rows && static_cast<std::size_t>(index) + 1 < starts.size() &&
                   starts[static_cast<std::size_t>(index) + 1] <= local)
                ++index;
            return rowAt(lineIndex, rowsBefore + index);
        }
        rowsBefore += list[static_cast<std::size_t>(seg)].rows;
        offset += list[static_cast<std::size_t>(seg)].length;
        ++seg;
    }
}

bool WrapMap::measure(qint64 budgetNs) {
    QElapsedTimer clock;
    clock.start();
    while (m_measureFrom < static_cast<TextPos>(m_lines.size())) {
        const TextPos lineIndex = m_measureFrom;
        TextPos lineStart = -1;
        TextPos offset = 0;
        for (int seg = 0;; ++seg) {
            const auto list = segs(m_lines[static_cast<std::size_t>(lineIndex)]);
            if (static_cast<std::size_t>(seg) >= list.size()) break;
            if (!list[static_cast<std::size_t>(seg)].exact) {
                if (lineStart < 0) lineStart = m_store.lineStart(lineIndex);
                measureSegment(lineIndex, lineStart, offset, seg, false);
                if (clock.nsecsElapsed() >= budgetNs) {
                    m_measureFrom = std::min(m_measureFrom, lineIndex);
                    return false;
                }
            }
            offset += segs(m_lines[static_cast<std::size_t>(lineIndex)])[static_cast<std::size_t>(seg)].length;
        }
        // Measuring a line leaves no work before it.
        m_measureFrom = std::max(m_measureFrom, lineIndex + 1);
        if (clock.nsecsElapsed() >= budgetNs) break;
    }
    return isExact();
}

}  // namespace pm::qt
