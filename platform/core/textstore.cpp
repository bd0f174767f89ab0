// The editor's text store.  This first form keeps the text in one string;
// its interface is the one the editor's view and messages build on.
#include "textstore.h"

#include <algorithm>
#include <deque>

namespace pm {

namespace {

struct Step {
    TextPos start = 0;
    std::u16string removed;
    std::u16string inserted;
    TextPos anchorBefore = 0;
    TextPos cursorBefore = 0;
    EditKind kind = EditKind::Other;
};

}  // namespace

struct TextStore::Impl {
    std::function<std::uint64_t(std::u16string_view)> measure;
    std::u16string text;
    TextPos anchor = 0;
    TextPos cursor = 0;
    std::deque<Step> undo;
    std::deque<Step> redo;
    TextPos undoUnits = 0;
    bool mergeable = false;
    std::function<void(const Change&)> observer;
    std::uint64_t revision = 0;

    std::uint64_t bytes(std::u16string_view s) const {
        if (measure) return measure(s);
        return s.size() + static_cast<std::uint64_t>(std::count(s.begin(), s.end(), u'\n'));
    }
    void notify(const Change& c) {
        if (observer) observer(c);
    }
    void apply(TextPos start, TextPos removed, std::u16string_view inserted) {
        text.replace(static_cast<std::size_t>(start), static_cast<std::size_t>(removed), inserted);
        ++revision;
    }
    void trim() {
        while (undo.size() > 1 && (undo.size() > kMaxUndoSteps || undoUnits > kMaxUndoUnits)) {
            undoUnits -= static_cast<TextPos>(undo.front().removed.size() + undo.front().inserted.size());
            undo.pop_front();
        }
    }
};

TextStore::TextStore(std::function<std::uint64_t(std::u16string_view)> measure) : m_impl(std::make_unique<Impl>()) {
    m_impl->measure = std::move(measure);
}

TextStore::~TextStore() = default;

TextPos TextStore::length() const { return static_cast<TextPos>(m_impl->text.size()); }

TextPos TextStore::lineCount() const {
    return 1 + static_cast<TextPos>(std::count(m_impl->text.begin(), m_impl->text.end(), u'\n'));
}

TextPos TextStore::lineStart(TextPos line) const {
    if (line <= 0) return 0;
    const std::u16string& t = m_impl->text;
    std::size_t pos = 0;
    for (TextPos l = 0; l < line; ++l) {
        std::size_t nl = t.find(u'\n', pos);
        if (nl == std::u16string::npos) return length();
        pos = nl + 1;
    }
    return static_cast<TextPos>(pos);
}

TextPos TextStore::lineEnd(TextPos line) const {
    std::size_t nl = m_impl->text.find(u'\n', static_cast<std::size_t>(lineStart(line)));
    return nl == std::u16string::npos ? length() : static_cast<TextPos>(nl);
}

TextPos TextStore::lineOf(TextPos pos) const {
    pos = std::clamp<TextPos>(pos, 0, length());
    return static_cast<TextPos>(std::count(m_impl->text.begin(), m_impl->text.begin() + pos, u'\n'));
}

char16_t TextStore::at(TextPos pos) const {
    if (pos < 0 || pos >= length()) return 0;
    return m_impl->text[static_cast<std::size_t>(pos)];
}

std::u16string TextStore::text(TextPos start, TextPos count) const {
    start = std::clamp<TextPos>(start, 0, length());
    count = std::clamp<TextPos>(count, 0, length() - start);
    return m_impl->text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(count));
}

void TextStore::chunks(TextPos start, TextPos count, const std::function<bool(std::u16string_view)>& visit) const {
    start = std::clamp<TextPos>(start, 0, length());
    count = std::clamp<TextPos>(count, 0, length() - start);
    if (count > 0) visit(std::u16string_view(m_impl->text).substr(static_cast<std::size_t>(start), static_cast<std::size_t>(count)));
}

std::uint64_t TextStore::exportBytes(TextPos start, TextPos count) const {
    start = std::clamp<TextPos>(start, 0, length());
    count = std::clamp<TextPos>(count, 0, length() - start);
    return m_impl->bytes(std::u16string_view(m_impl->text).substr(static_cast<std::size_t>(start), static_cast<std::size_t>(count)));
}

void TextStore::replace(TextPos start, TextPos count, std::u16string_view text, EditKind kind) {
    Impl& d = *m_impl;
    start = std::clamp<TextPos>(start, 0, length());
    count = count < 0 ? length() - start : std::min(count, length() - start);
    if (count == 0 && text.empty()) return;
    std::u16string removed = d.text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(count));
    Step* last = d.mergeable && !d.undo.empty() ? &d.undo.back() : nullptr;
    bool merged = false;
    if (last && kind == last->kind && kind == EditKind::Typing && count == 0 &&
        start == last->start + static_cast<TextPos>(last->inserted.size())) {
        last->inserted += text;
        merged = true;
    } else if (last && kind == last->kind && kind == EditKind::Deleting && text.empty() && last->inserted.empty()) {
        if (start + count == last->start) {
            last->removed.insert(0, removed);
            last->start = start;
            merged = true;
        } else if (start == last->start) {
            last->removed += removed;
            merged = true;
        }
    }
    d.undoUnits += static_cast<TextPos>(removed.size() + text.size());
    if (!merged) d.undo.push_back(Step{start, removed, std::u16string(text), d.anchor, d.cursor, kind});
    d.redo.clear();
    d.apply(start, count, text);
    d.trim();
    d.anchor = d.cursor = start + static_cast<TextPos>(text.size());
    d.mergeable = kind != EditKind::Other;
    d.notify({start, count, static_cast<TextPos>(text.size()), true});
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
    Step step = std::move(d.undo.back());
    d.undo.pop_back();
    d.undoUnits -= static_cast<TextPos>(step.removed.size() + step.inserted.size());
    d.apply(step.start, static_cast<TextPos>(step.inserted.size()), step.removed);
    d.anchor = step.anchorBefore;
    d.cursor = step.cursorBefore;
    d.mergeable = false;
    Change c{step.start, static_cast<TextPos>(step.inserted.size()), static_cast<TextPos>(step.removed.size()), true};
    d.redo.push_back(std::move(step));
    d.notify(c);
    return true;
}

bool TextStore::redo() {
    Impl& d = *m_impl;
    if (d.redo.empty()) return false;
    Step step = std::move(d.redo.back());
    d.redo.pop_back();
    d.apply(step.start, static_cast<TextPos>(step.removed.size()), step.inserted);
    d.anchor = d.cursor = step.start + static_cast<TextPos>(step.inserted.size());
    d.mergeable = false;
    Change c{step.start, static_cast<TextPos>(step.removed.size()), static_cast<TextPos>(step.inserted.size()), true};
    d.undoUnits += static_cast<TextPos>(step.removed.size() + step.inserted.size());
    d.undo.push_back(std::move(step));
    d.trim();
    d.notify(c);
    return true;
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
