// The editor's text store: a persistent treap of pieces.
//
// The text lives in immutable buffers.  A paste is copied once into a buffer
// of its own (or, handed over as a string, becomes one as it is); small
// inserts (typing) go to the end of a shared append buffer, whose written
// part never changes.  The tree's nodes are pieces of
// those buffers, at most kChunkUnits long, each with the sums of its subtree
// (units, line breaks, bytes of the export form), so that positions, lines
// and byte counts are found in O(log n).
//
// Nodes are never changed once they are in a tree: an edit copies the nodes
// on its path and shares the rest.  An undo step therefore keeps the roots
// before and after the edit, which costs a few nodes and no text, however
// large the edit was.
//
// No piece boundary separates the two halves of a surrogate pair: the
// measure sees whole code points, so the byte sum of two neighbouring pieces
// is the byte count of their joined text.  An edit that would put a boundary
// inside a pair takes the neighbouring half into its own piece instead.
#include "textstore.h"

#include "exportlength.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <utility>
#include <vector>

namespace pm {
namespace {

// The longest piece.  Finding a line or a position inside a piece scans it,
// so this bounds the linear part of every lookup.
constexpr std::size_t kChunkUnits = 2048;
// Inserts up to this size go to the shared append buffer.
constexpr std::size_t kSmallInsert = 256;
constexpr std::size_t kAppendCapacity = std::size_t{1} << 16;

// Line breaks in a run of text (a piece: at most a chunk long).
std::uint32_t countBreaks(const char16_t* p, std::size_t n) {
    return static_cast<std::uint32_t>(uconv::countLineBreaks(p, n));
}

bool isHigh(char16_t u) { return (u & 0xFC00) == 0xD800; }
bool isLow(char16_t u) { return (u & 0xFC00) == 0xDC00; }

// Text the store owns: a block it allocated, or a string handed to it.
// Either way the written part never changes and never moves.
struct Buffer {
    explicit Buffer(std::size_t units)
        : block(std::make_unique_for_overwrite<char16_t[]>(units)), data(block.get()), capacity(units) {}
    explicit Buffer(std::u16string&& text)
        : adopted(std::move(text)), data(adopted.data()), size(adopted.size()), capacity(size) {}
    std::unique_ptr<char16_t[]> block;
    std::u16string adopted;
    char16_t* data;
    std::size_t size = 0;
    std::size_t capacity;
};

struct Piece {
    std::shared_ptr<Buffer> buffer;
    const char16_t* data = nullptr;
    std::uint32_t len = 0;
    std::uint32_t breaks = 0;
    std::uint64_t bytes = 0;

    std::u16string_view view() const { return {data, len}; }
};

struct Node;
using NodePtr = std::shared_ptr<const Node>;

struct Node {
    NodePtr left;
    NodePtr right;
    Piece piece;
    std::uint32_t prio = 0;
    TextPos units = 0;
    TextPos breaks = 0;
    std::uint64_t bytes = 0;

    void sum() {
        units = piece.len;
        breaks = piece.breaks;
        bytes = piece.bytes;
        if (left) {
            units += left->units;
            breaks += left->breaks;
            bytes += left->bytes;
        }
        if (right) {
            units += right->units;
            breaks += right->breaks;
            bytes += right->bytes;
        }
    }
};

TextPos unitsOf(const NodePtr& n) { return n ? n->units : 0; }
TextPos breaksOf(const NodePtr& n) { return n ? n->breaks : 0; }

NodePtr make(NodePtr left, Piece piece, NodePtr right, std::uint32_t prio) {
    auto n = std::make_shared<Node>();
    n->left = std::move(left);
    n->right = std::move(right);
    n->piece = std::move(piece);
    n->prio = prio;
    n->sum();
    return n;
}

NodePtr merge(const NodePtr& a, const NodePtr& b) {
    if (!a) return b;
    if (!b) return a;
    if (a->prio > b->prio) return make(a->left, a->piece, merge(a->right, b), a->prio);
    return make(merge(a, b->left), b->piece, b->right, b->prio);
}

// Replaces the last piece of a non-empty tree.
NodePtr replaceLast(const NodePtr& t, Piece piece) {
    if (t->right) return make(t->left, t->piece, replaceLast(t->right, std::move(piece)), t->prio);
    return make(t->left, std::move(piece), nullptr, t->prio);
}

const Piece& lastPiece(const NodePtr& t) {
    const Node* n = t.get();
    while (n->right) n = n->right.get();
    return n->piece;
}

}  // namespace

std::function<std::uint64_t(std::u16string_view)> exportMeasure(std::uint32_t codepage) {
    return uconv::ExportLength(codepage);
}

struct TextStore::Impl {
    struct Step {
        NodePtr before;
        NodePtr after;
        TextPos start = 0;
        TextPos removed = 0;
        TextPos inserted = 0;
        TextPos anchorBefore = 0;
        TextPos cursorBefore = 0;
        TextPos units = 0;
        EditKind kind = EditKind::Other;
    };

    std::function<std::uint64_t(std::u16string_view)> measure;
    NodePtr root;
    std::shared_ptr<Buffer> append;
    std::uint64_t seed = 0x9E3779B97F4A7C15ull;
    TextPos anchor = 0;
    TextPos cursor = 0;
    std::deque<Step> undo;
    std::deque<Step> redo;
    TextPos undoUnits = 0;
    bool mergeable = false;
    std::function<void(const Change&)> observer;
    std::uint64_t revision = 0;

    std::uint32_t random() {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return static_cast<std::uint32_t>(seed >> 16);
    }

    std::uint64_t bytes(std::u16string_view s) const {
        if (measure) return measure(s);
        return s.size() + uconv::countLineBreaks(s.data(), s.size());
    }

    Piece piece(std::shared_ptr<Buffer> buffer, const char16_t* data, std::size_t len) const {
        Piece p;
        p.buffer = std::move(buffer);
        p.data = data;
        p.len = static_cast<std::uint32_t>(len);
        p.breaks = countBreaks(data, len);
        p.bytes = bytes(p.view());
        return p;
    }

    // Splits a piece at `at` (0 < at < len), measuring only the shorter half.
    std::pair<Piece, Piece> cut(const Piece& p, std::uint32_t at) const {
        Piece a = p, b = p;
        a.len = at;
        b.data = p.data + at;
        b.len = p.len - at;
        if (a.len <= b.len) {
            a.breaks = countBreaks(a.data, a.len);
            a.bytes = bytes(a.view());
            b.breaks = p.breaks - a.breaks;
            b.bytes = p.bytes - a.bytes;
        } else {
            b.breaks = countBreaks(b.data, b.len);
            b.bytes = bytes(b.view());
            a.breaks = p.breaks - b.breaks;
            a.bytes = p.bytes - b.bytes;
        }
        return {std::move(a), std::move(b)};
    }

    // The first `pos` units and the rest.
    std::pair<NodePtr, NodePtr> split(const NodePtr& t, TextPos pos) const {
        if (!t) return {};
        if (pos <= 0) return {nullptr, t};
        if (pos >= t->units) return {t, nullptr};
        const TextPos lu = unitsOf(t->left);
        if (pos <= lu) {
            auto [l, r] = split(t->left, pos);
            return {std::move(l), make(std::move(r), t->piece, t->right, t->prio)};
        }
        if (pos >= lu + t->piece.len) {
            auto [l, r] = split(t->right, pos - lu - t->piece.len);
            return {make(t->left, t->piece, std::move(l), t->prio), std::move(r)};
        }
        auto [a, b] = cut(t->piece, static_cast<std::uint32_t>(pos - lu));
        return {make(t->left, std::move(a), nullptr, t->prio), make(nullptr, std::move(b), t->right, t->prio)};
    }

    // A treap of the pieces, in order, built in linear time (the Cartesian
    // tree of random priorities, on a stack).
    NodePtr build(std::vector<Piece>& pieces) {
        std::vector<std::shared_ptr<Node>> stack;
        auto pop = [&stack]() {
            std::shared_ptr<Node> n = std::move(stack.back());
            stack.pop_back();
            n->sum();
            return n;
        };
        for (Piece& p : pieces) {
            auto n = std::make_shared<Node>();
            n->piece = std::move(p);
            n->prio = random();
            std::shared_ptr<Node> last;
            while (!stack.empty() && stack.back()->prio < n->prio) {
                last = pop();
            }
            n->left = std::move(last);
            if (!stack.empty()) stack.back()->right = n;
            stack.push_back(std::move(n));
        }
        // Each node on the stack is the right child of the one below it; the
        // sums are made from the top down, children first.
        std::shared_ptr<Node> top;
        while (!stack.empty()) top = pop();
        return top;
    }

    // Pieces of new text, copied once: into the append buffer when small,
    // else into a buffer of its own, cut into chunks between code points.
    std::vector<Piece> store(std::u16string_view prefix, std::u16string_view text, std::u16string_view suffix) {
        const std::size_t n = prefix.size() + text.size() + suffix.size();
        std::vector<Piece> pieces;
        if (n == 0) return pieces;
        std::shared_ptr<Buffer> buffer;
        if (n <= kSmallInsert) {
            if (!append || append->capacity - append->size < n) append = std::make_shared<Buffer>(kAppendCapacity);
            buffer = append;
        } else {
            buffer = std::make_shared<Buffer>(n);
        }
        char16_t* out = buffer->data + buffer->size;
        std::copy(prefix.begin(), prefix.end(), out);
        std::copy(text.begin(), text.end(), out + prefix.size());
        std::copy(suffix.begin(), suffix.end(), out + prefix.size() + text.size());
        buffer->size += n;
        return cut(buffer, out, n);
    }

    // Pieces of a string the store takes over, without a copy.
    std::vector<Piece> adopt(std::u16string&& text) {
        auto buffer = std::make_shared<Buffer>(std::move(text));
        return cut(buffer, buffer->data, buffer->size);
    }

    // New text cut into pieces of at most kChunkUnits, between code points.
    std::vector<Piece> cut(const std::shared_ptr<Buffer>& buffer, const char16_t* out, std::size_t n) const {
        std::vector<Piece> pieces;
        pieces.reserve(n / kChunkUnits + 1);
        std::size_t pos = 0;
        while (pos < n) {
            std::size_t end = std::min(n, pos + kChunkUnits);
            if (end < n && isHigh(out[end - 1]) && isLow(out[end])) --end;
            pieces.push_back(piece(buffer, out + pos, end - pos));
            pos = end;
        }
        return pieces;
    }

    TextPos length() const { return unitsOf(root); }

    char16_t at(TextPos pos) const {
        const Node* n = root.get();
        while (n) {
            const TextPos lu = unitsOf(n->left);
            if (pos < lu) {
                n = n->left.get();
            } else if (pos < lu + n->piece.len) {
                return n->piece.data[pos - lu];
            } else {
                pos -= lu + n->piece.len;
                n = n->right.get();
            }
        }
        return 0;
    }

    bool visit(const Node* n, TextPos start, TextPos end, const std::function<bool(std::u16string_view)>& f) const {
        if (!n || start >= end) return true;
        const TextPos lu = unitsOf(n->left);
        if (start < lu && !visit(n->left.get(), start, std::min(end, lu), f)) return false;
        const TextPos ps = std::max(start, lu) - lu;
        const TextPos pe = std::min<TextPos>(end - lu, n->piece.len);
        if (ps < pe && !f(n->piece.view().substr(static_cast<std::size_t>(ps), static_cast<std::size_t>(pe - ps))))
            return false;
        const TextPos ru = lu + n->piece.len;
        if (end > ru) return visit(n->right.get(), std::max(start, ru) - ru, end - ru, f);
        return true;
    }

    std::uint64_t rangeBytes(const Node* n, TextPos start, TextPos end) const {
        if (!n || start >= end) return 0;
        if (start == 0 && end == n->units) return n->bytes;
        std::uint64_t total = 0;
        const TextPos lu = unitsOf(n->left);
        if (start < lu) total += rangeBytes(n->left.get(), start, std::min(end, lu));
        const TextPos ps = std::max(start, lu) - lu;
        const TextPos pe = std::min<TextPos>(end - lu, n->piece.len);
        if (ps < pe) {
            total += ps == 0 && pe == n->piece.len
                         ? n->piece.bytes
                         : bytes(n->piece.view().substr(static_cast<std::size_t>(ps), static_cast<std::size_t>(pe - ps)));
        }
        const TextPos ru = lu + n->piece.len;
        if (end > ru) total += rangeBytes(n->right.get(), std::max(start, ru) - ru, end - ru);
        return total;
    }

    void notify(const Change& c) const {
        if (observer) observer(c);
    }

    void trim() {
        while (undo.size() > 1 && (undo.size() > kMaxUndoSteps || undoUnits > kMaxUndoUnits)) {
            undoUnits -= undo.front().units;
            undo.pop_front();
        }
    }

    // Records an edit, merging it into the last step when both belong to one
    // run of typing (or of deleting) and touch each other.
    void record(NodePtr before, TextPos start, TextPos removed, TextPos inserted, EditKind kind) {
        redo.clear();
        const TextPos units = removed + inserted;
        undoUnits += units;
        if (mergeable && !undo.empty() && kind != EditKind::Other && undo.back().kind == kind) {
            Step& last = undo.back();
            const TextPos s1 = last.start, r1 = last.removed, i1 = last.inserted;
            if (start <= s1 + i1 && start + removed >= s1) {
                // The two changes as one: from the text before the first to
                // the text after the second.
                const TextPos endMid = std::max(s1 + i1, start + removed);
                last.start = std::min(s1, start);
                last.removed = endMid - i1 + r1 - last.start;
                last.inserted = endMid + inserted - removed - last.start;
                last.after = root;
                last.units += units;
                trim();
                return;
            }
        }
        undo.push_back(Step{std::move(before), root, start, removed, inserted, anchor, cursor, units, kind});
        trim();
    }
};

TextStore::TextStore(std::function<std::uint64_t(std::u16string_view)> measure) : m_impl(std::make_unique<Impl>()) {
    m_impl->measure = std::move(measure);
}

TextStore::~TextStore() = default;

TextPos TextStore::length() const { return m_impl->length(); }

TextPos TextStore::lineCount() const { return breaksOf(m_impl->root) + 1; }

TextPos TextStore::lineStart(TextPos line) const {
    if (line <= 0) return 0;
    if (line >= lineCount()) return length();
    // The position after the line-th break.
    TextPos k = line;
    TextPos base = 0;
    const Node* n = m_impl->root.get();
    while (n) {
        const TextPos lb = breaksOf(n->left);
        if (k <= lb) {
            n = n->left.get();
            continue;
        }
        k -= lb;
        base += unitsOf(n->left);
        if (k <= n->piece.breaks) {
            const char16_t* p = n->piece.data;
            for (;; ++p) {
                if (*p == u'\n' && --k == 0) return base + (p - n->piece.data) + 1;
            }
        }
        k -= n->piece.breaks;
        base += n->piece.len;
        n = n->right.get();
    }
    return length();
}

TextPos TextStore::lineEnd(TextPos line) const {
    if (line < 0) line = 0;
    if (line + 1 >= lineCount()) return length();
    return lineStart(line + 1) - 1;
}

TextPos TextStore::lineOf(TextPos pos) const {
    pos = std::clamp<TextPos>(pos, 0, length());
    TextPos line = 0;
    const Node* n = m_impl->root.get();
    while (n) {
        const TextPos lu = unitsOf(n->left);
        if (pos <= lu) {
            n = n->left.get();
            continue;
        }
        line += breaksOf(n->left);
        pos -= lu;
        if (pos <= n->piece.len) {
            // A piece without breaks (a long line's) needs no count.
            if (n->piece.breaks == 0) return line;
            return line + countBreaks(n->piece.data, static_cast<std::size_t>(pos));
        }
        line += n->piece.breaks;
        pos -= n->piece.len;
        n = n->right.get();
    }
    return line;
}

char16_t TextStore::at(TextPos pos) const {
    if (pos < 0 || pos >= length()) return 0;
    return m_impl->at(pos);
}

std::u16string TextStore::text(TextPos start, TextPos count) const {
    start = std::clamp<TextPos>(start, 0, length());
    count = std::clamp<TextPos>(count, 0, length() - start);
    std::u16string out;
    out.reserve(static_cast<std::size_t>(count));
    m_impl->visit(m_impl->root.get(), start, start + count, [&out](std::u16string_view s) {
        out.append(s);
        return true;
    });
    return out;
}

void TextStore::chunks(TextPos start, TextPos count, const std::function<bool(std::u16string_view)>& visit) const {
    start = std::clamp<TextPos>(start, 0, length());
    count = std::clamp<TextPos>(count, 0, length() - start);
    m_impl->visit(m_impl->root.get(), start, start + count, visit);
}

std::uint64_t TextStore::exportBytes(TextPos start, TextPos count) const {
    start = std::clamp<TextPos>(start, 0, length());
    count = std::clamp<TextPos>(count, 0, length() - start);
    return m_impl->rangeBytes(m_impl->root.get(), start, start + count);
}

void TextStore::replace(TextPos start, TextPos count, std::u16string_view text, EditKind kind) {
    replaceWith(start, count, text, nullptr, kind);
}

void TextStore::replaceOwned(TextPos start, TextPos count, std::u16string&& text, EditKind kind) {
    const std::u16string_view view = text;
    replaceWith(start, count, view, &text, kind);
}

void TextStore::replaceWith(TextPos start, TextPos count, std::u16string_view text, std::u16string* owned,
                            EditKind kind) {
    Impl& d = *m_impl;
    const TextPos len = d.length();
    start = std::clamp<TextPos>(start, 0, len);
    count = count < 0 ? len - start : std::min(count, len - start);
    if (count == 0 && text.empty()) {
        setSelection(start, start);
        return;
    }
    // Keep both halves of a surrogate pair in one piece: a neighbouring half
    // is taken into the new text.
    TextPos from = start, to = start + count;
    char16_t before = 0, after = 0;
    if (from > 0 && isHigh(d.at(from - 1))) before = d.at(--from);
    if (to < len && isLow(d.at(to))) after = d.at(to++);
    const TextPos inserted = static_cast<TextPos>(text.size());
    // A large string handed over becomes a buffer of its own as it is.
    std::vector<Piece> pieces = owned && !before && !after && text.size() > kSmallInsert
                                    ? d.adopt(std::move(*owned))
                                    : d.store(std::u16string_view(&before, before ? 1 : 0), text,
                                              std::u16string_view(&after, after ? 1 : 0));

    NodePtr old = d.root;
    auto [left, rest] = d.split(old, from);
    NodePtr right = d.split(rest, to - from).second;
    NodePtr middle;
    if (pieces.size() == 1 && left) {
        // Typing: a piece that continues the last one in the append buffer
        // grows it instead of adding a node.
        const Piece& last = lastPiece(left);
        const Piece& added = pieces.front();
        if (last.buffer == added.buffer && last.data + last.len == added.data &&
            last.len + added.len <= kChunkUnits) {
            Piece grown = last;
            grown.len += added.len;
            grown.breaks += added.breaks;
            grown.bytes += added.bytes;
            left = replaceLast(left, std::move(grown));
            pieces.clear();
        }
    }
    middle = d.build(pieces);
    d.root = merge(merge(left, middle), right);
    ++d.revision;

    d.record(std::move(old), start, count, inserted, kind);
    d.anchor = d.cursor = start + inserted;
    d.mergeable = kind != EditKind::Other;
    d.notify({start, count, inserted, true});
}

TextPos TextStore::anchor() const { return m_impl->anchor; }
TextPos TextStore::cursor() const { return m_impl->cursor; }

void TextStore::setSelection(TextPos anchor, TextPos cursor) {
    Impl& d = *m_impl;
    anchor = std::clamp<TextPos>(anchor, 0, length());
    cursor = std::clamp<TextPos>(cursor, 0, length());
    if (anchor == d.anchor && cursor == d.cursor) return;
    d.anchor = anchor;
    d.cursor = cursor;
    d.mergeable = false;
    d.notify({std::min(anchor, cursor), 0, 0, false});
}

bool TextStore::canUndo() const { return !m_impl->undo.empty(); }
bool TextStore::canRedo() const { return !m_impl->redo.empty(); }

bool TextStore::undo() {
    Impl& d = *m_impl;
    if (d.undo.empty()) return false;
    Impl::Step step = std::move(d.undo.back());
    d.undo.pop_back();
    d.undoUnits -= step.units;
    d.root = step.before;
    ++d.revision;
    d.anchor = step.anchorBefore;
    d.cursor = step.cursorBefore;
    d.mergeable = false;
    const Change c{step.start, step.inserted, step.removed, true};
    d.redo.push_back(std::move(step));
    d.notify(c);
    return true;
}

bool TextStore::redo() {
    Impl& d = *m_impl;
    if (d.redo.empty()) return false;
    Impl::Step step = std::move(d.redo.back());
    d.redo.pop_back();
    d.root = step.after;
    ++d.revision;
    d.anchor = d.cursor = step.start + step.inserted;
    d.mergeable = false;
    const Change c{step.start, step.removed, step.inserted, true};
    d.undoUnits += step.units;
    d.undo.push_back(std::move(step));
    d.trim();
    d.notify(c);
    return true;
}

void TextStore::makeRoomFor(TextPos removed, TextPos inserted) {
    Impl& d = *m_impl;
    const TextPos units = std::max<TextPos>(0, removed) + std::max<TextPos>(0, inserted);
    // As trim() once the edit's step is in: the new step is one more.
    while (!d.undo.empty() && (d.undo.size() + 1 > kMaxUndoSteps || d.undoUnits + units > kMaxUndoUnits)) {
        d.undoUnits -= d.undo.front().units;
        d.undo.pop_front();
    }
}

void TextStore::clearUndo() {
    m_impl->undo.clear();
    m_impl->redo.clear();
    m_impl->undoUnits = 0;
    m_impl->mergeable = false;
}

void TextStore::setObserver(std::function<void(const Change&)> observer) { m_impl->observer = std::move(observer); }

std::uint64_t TextStore::revision() const { return m_impl->revision; }

}  // namespace pm
