// The editor for screen readers: QAccessible's text interface on the
// store, answered from windows of text around the offsets asked about, so
// that a reader never makes the editor copy all of a large text.
#include "codec.h"
#include "editor.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <climits>

namespace pm::qt {

namespace {

// A word or a sentence is looked for this far around an offset.
constexpr TextPos kWindow = 1024;

// QAccessible counts text in int. A position past INT_MAX is reported as INT_MAX instead of
// wrapping to a negative number: 3,000,000,000 becomes 2,147,483,647.
int toInt(TextPos pos) { return static_cast<int>(std::clamp<TextPos>(pos, 0, INT_MAX)); }

// Keeps no copy of the text or the selection: answers are read from the widget's store when asked,
// so nothing here has to follow edits. The methods for the text at, before and after an offset all
// rest on span(), which must return start and exclusive end.
class EditorAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit EditorAccessible(EditorWidget* editor) : QAccessibleWidget(editor, QAccessible::EditableText) {}

    // The cast holds because the constructor accepts nothing but an EditorWidget.
    EditorWidget* editor() const { return static_cast<EditorWidget*>(widget()); }
    TextStore& store() const { return editor()->store(); }

    void* interface_cast(QAccessible::InterfaceType type) override {
        // With two base classes the text interface lies at another address than the object itself.
        // The cast makes that adjustment, which a plain conversion of this to void* would lose.
        if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        // The role given in the constructor says editable text in either case, so these two flags
        // are what tells a reader that the text cannot be changed. They must stay opposites.
        s.editable = !editor()->isReadOnly();
        s.readOnly = editor()->isReadOnly();
        s.multiLine = true;
        s.selectableText = true;
        return s;
    }

    QString text(QAccessible::Text t) const override {
        if (t != QAccessible::Value) return QAccessibleWidget::text(t);
        // The value of a very large text is its beginning; the text
        // interface reaches all of it.
        return toQString(store().text(0, std::min<TextPos>(store().length(), 1 << 20)));
    }

    // ---- QAccessibleTextInterface
    void selection(int index, int* start, int* end) const override {
        *start = *end = 0;
        // There is one selection at most, so another index, or an empty selection, leaves both
        // ends 0. The ends are reported in order even when the cursor stands before the anchor:
        // anchor 12 and cursor 5 give 5 to 12.
        if (index != 0 || !editor()->hasSelection()) return;
        *start = toInt(std::min(store().anchor(), store().cursor()));
        *end = toInt(std::max(store().anchor(), store().cursor()));
    }
    int selectionCount() const override { return editor()->hasSelection() ? 1 : 0; }
    // The store has room for one selection, so adding one replaces what was selected.
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    void removeSelection(int index) override {
        // Both ends go to the cursor, so the caret stays where it is while the selection
        // disappears.
        if (index == 0) store().setSelection(store().cursor(), store().cursor());
    }
    void setSelection(int index, int start, int end) override {
        if (index == 0) store().setSelection(start, end);
    }
    int cursorPosition() const override { return toInt(store().cursor()); }
    void setCursorPosition(int position) override { store().setSelection(position, position); }
    QString text(int start, int end) const override {
        const TextPos from = std::clamp<TextPos>(start, 0, store().length());
        // The end is clamped from the start upwards, so a reversed range yields empty text, not a
        // negative length: with 10 characters, (8, 3) becomes 8 to 8.
        const TextPos to = std::clamp<TextPos>(end, from, store().length());
        return toQString(store().text(from, to - from));
    }
    int characterCount() const override { return toInt(store().length()); }
    QRect characterRect(int offset) const override {
        const QRect caret = editor()->cursorRect(offset);
        const QRect next = editor()->cursorRect(std::min<TextPos>(offset + 1, store().length()));
        // The width is the distance to the next position, if that is drawn on the same row;
        // otherwise the caret's own width stands in. A distance of zero or less, as at the end of
        // the text, becomes 1 so that the rectangle is not empty.
        const int width = next.top() == caret.top() ? std::max(1, next.left() - caret.left()) : caret.width();
        return QRect(editor()->viewport()->mapToGlobal(caret.topLeft()), QSize(width, caret.height()));
    }
    int offsetAtPoint(const QPoint& point) const override {
        return toInt(editor()->positionAt(editor()->viewport()->mapFromGlobal(point)));
    }
    void scrollToSubstring(int start, int) override { editor()->scrollToPosition(start); }
    QString attributes(int offset, int* start, int* end) const override {
        *start = *end = offset;
        return QString();
    }

    QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int* start, int* end) const override {
        const auto [s, e] = span(offset, type);
        *start = toInt(s);
        *end = toInt(e);
        return text(*start, *end);
    }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int* start, int* end) const override {
        const auto [s, e] = span(offset, type);
        // A unit that starts the text has none before it, which -1 for both ends tells the caller.
        // Otherwise the unit holding the position just before this one is taken: in "abc def",
        // offset 5 has the word 4 to 7, so the answer is the space at 3.
        if (s <= 0) {
            *start = *end = -1;
            return QString();
        }
        return textAtOffset(toInt(s - 1), type, start, end);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int* start, int* end) const override {
        const auto [s, e] = span(offset, type);
        // The end is exclusive, so it is also the first position of the next unit, unless the text
        // stops there.
        if (e >= store().length()) {
            *start = *end = -1;
            return QString();
        }
        return textAtOffset(toInt(e), type, start, end);
    }

private:
    // The unit of `type` that holds `offset`: a character, a word or a
    // sentence found in a window of its line, a visual row, a line (a
    // paragraph), or all of the text.
    std::pair<TextPos, TextPos> span(TextPos offset, QAccessible::TextBoundaryType type) const {
        const TextPos length = store().length();
        // The length itself is allowed, since the caret can stand after the last character.
        offset = std::clamp<TextPos>(offset, 0, length);
        const TextPos line = store().lineOf(offset);
        const TextPos lineStart = store().lineStart(line), lineEnd = store().lineEnd(line);
        switch (type) {
            case QAccessible::NoBoundary: return {0, length};
            case QAccessible::LineBoundary: {
                const WrapMap::Row row = editor()->wrapMap().rowOf(offset);
                // The last row of a line takes in the line break, one position, while a wrapped
                // row ends where the next one begins. Neighbouring units thus meet without a gap,
                // which stepping before and after relies on. The last line has no break, hence the
                // limit to the length.
                return {row.start, row.lastInLine ? std::min(row.end + 1, length) : row.end};
            }
            case QAccessible::ParagraphBoundary: return {lineStart, std::min(lineEnd + 1, length)};
            case QAccessible::CharBoundary:
            case QAccessible::WordBoundary:
            case QAccessible::SentenceBoundary: {
                // At the end of a line the unit is the line break alone, and at the end of the
                // text it is empty.
                if (offset >= lineEnd) return {offset, std::min(offset + 1, length)};
                // The window stays inside the line, so a unit never crosses a line break. One that
                // reaches beyond the window is cut at its edge.
                const TextPos from = std::max(lineStart, offset - kWindow);
                const TextPos to = std::min(lineEnd, offset + kWindow);
                const QString window = toQString(store().text(from, to - from));
                const auto kind = type == QAccessible::CharBoundary   ? QTextBoundaryFinder::Grapheme
                                  : type == QAccessible::WordBoundary ? QTextBoundaryFinder::Word
                                                                      : QTextBoundaryFinder::Sentence;
                QTextBoundaryFinder finder(kind, window);
                const qsizetype local = offset - from;
                finder.setPosition(local);
                // An offset on a boundary starts its own unit. The search backwards moves the
                // finder, so it is set back to the offset before looking ahead.
                qsizetype s = finder.isAtBoundary() ? local : finder.toPreviousBoundary();
                finder.setPosition(local);
                qsizetype e = finder.toNextBoundary();
                // The finder answers -1 when it has no boundary on that side; the window's edge
                // then serves. Adding the window's start turns local positions into positions of
                // the text.
                return {from + std::max<qsizetype>(s, 0), from + (e < 0 ? window.size() : e)};
            }
        }
        return {offset, offset};
    }
};

// The class name must match with its namespaces, as Qt's meta-object reports it, and it is what
// justifies the cast. Null leaves other objects to other factories.
QAccessibleInterface* editorAccessibleFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("pm::qt::EditorWidget") && object && object->isWidgetType())
        return new EditorAccessible(static_cast<EditorWidget*>(object));
    return nullptr;
}

}  // namespace

void installEditorAccessibility() {
    // Qt forgets its factories with each application object, so each
    // driver installs it; installing one that is known already does
    // nothing.
    QAccessible::installFactory(editorAccessibleFactory);
}

// Sends the text update ahead of the selection or caret event, whose offsets refer to the new
// text. Without an active reader no event is built.
void notifyAccessibility(EditorWidget* editor, const TextStore::Change& change) {
    if (!QAccessible::isActive()) return;
    if (change.textChanged) {
        QAccessibleEvent updated(editor, QAccessible::TextUpdated);
        QAccessible::updateAccessibility(&updated);
    }
    const TextStore& store = editor->store();
    if (store.anchor() != store.cursor()) {
        QAccessibleTextSelectionEvent selection(editor, toInt(std::min(store.anchor(), store.cursor())),
                                                toInt(std::max(store.anchor(), store.cursor())));
        // The range is in ascending order and so cannot show which end the caret is on; this does.
        selection.setCursorPosition(toInt(store.cursor()));
        QAccessible::updateAccessibility(&selection);
    } else {
        QAccessibleTextCursorEvent cursor(editor, toInt(store.cursor()));
        QAccessible::updateAccessibility(&cursor);
    }
}

}  // namespace pm::qt
