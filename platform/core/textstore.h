// The editor control's text: a store of UTF-16 text with its selection and
// its bounded undo, host-independent.  The core's editor messages and the
// driver's view both work on one TextStore per editor window, so that they
// agree on the text and on the selection.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace pm {

// Positions count UTF-16 code units; a line break is one u'\n' (the only
// break the store holds).
using TextPos = std::int64_t;

enum class EditKind { Other, Typing, Deleting };  // Typing/Deleting runs merge into one undo step

// The measure of the export form in a codepage, as the control writes it
// for MLM_QUERYSELTEXT: codepage bytes, CR LF at each '\n', one '?' for each
// character the codepage lacks.  Zero for an unsupported codepage.
std::function<std::uint64_t(std::u16string_view)> exportMeasure(std::uint32_t codepage);

class TextStore {
public:
    // `measure` gives the bytes of the export form of a chunk (whole code
    // points; '\n' counts as CR LF) in the queue's codepage; the store keeps
    // those byte sums per node.  Empty: bytes = units + breaks.
    explicit TextStore(std::function<std::uint64_t(std::u16string_view)> measure = {});
    ~TextStore();
    TextStore(const TextStore&) = delete;
    TextStore& operator=(const TextStore&) = delete;

    TextPos length() const;
    TextPos lineCount() const;                // line breaks + 1
    TextPos lineStart(TextPos line) const;    // first position of a 0-based line, O(log n)
    TextPos lineEnd(TextPos line) const;      // position of its '\n', or length()
    TextPos lineOf(TextPos pos) const;        // O(log n)
    char16_t at(TextPos pos) const;           // O(log n)
    std::u16string text(TextPos start, TextPos count) const;
    // Visits the pieces of [start, start + count) in order without copying;
    // stops when visit returns false.
    void chunks(TextPos start, TextPos count, const std::function<bool(std::u16string_view)>& visit) const;
    std::uint64_t exportBytes(TextPos start, TextPos count) const;   // O(log n) plus the two end chunks

    // The one edit: replaces [start, start + count) (clamped) by `text`
    // ('\n' breaks only), records undo, and leaves the selection as an empty
    // one after the inserted text.
    void replace(TextPos start, TextPos count, std::u16string_view text, EditKind kind = EditKind::Other);
    // The same, taking the string over: a large text is kept as it is, with
    // no copy (a paste that was converted into a string of its own).
    void replaceOwned(TextPos start, TextPos count, std::u16string&& text, EditKind kind = EditKind::Other);

    // The selection lives in the store, so the control's messages and the
    // view agree on it.
    TextPos anchor() const;
    TextPos cursor() const;
    void setSelection(TextPos anchor, TextPos cursor);   // clamped to 0..length()

    // Undo, bounded: at most 32 steps and about
    // 32 Mi units of text recorded; undo keeps pieces of the store's
    // buffers, never a copy of a large paste.  A run of contiguous Typing
    // edits (or of Deleting edits) is one step.  Undo/redo restore the
    // selection of the step.
    bool canUndo() const;
    bool canRedo() const;
    bool undo();
    bool redo();
    void clearUndo();
    // Lets go now of the undo steps that recording an edit of kind Other,
    // replacing `removed` units by at least `inserted`, will push out of
    // the bounds; the edit's own trim then finds nothing more to drop.  A
    // large text cut or cleared before a large paste is then free before
    // the paste's text is made, and that one is written into the memory
    // the other held, instead of memory the process must fault in anew.
    void makeRoomFor(TextPos removed, TextPos inserted);

    // Told after every change of text (replace, undo, redo) and of the
    // selection.  For a selection-only change removed == inserted == 0 and
    // textChanged is false.
    struct Change { TextPos start; TextPos removed; TextPos inserted; bool textChanged; };
    void setObserver(std::function<void(const Change&)> observer);
    std::uint64_t revision() const;   // bumped by every change of text

    // The undo bounds.
    static constexpr int kMaxUndoSteps = 32;
    static constexpr TextPos kMaxUndoUnits = TextPos{32} << 20;

private:
    void replaceWith(TextPos start, TextPos count, std::u16string_view text, std::u16string* owned, EditKind kind);

    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace pm
