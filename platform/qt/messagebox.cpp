/*
 * Turns a message box style word into a Qt box and the clicked button back into an id. Two lookups
 * split the style: the low four bits pick the buttons, the next four the icon. The box notes which
 * id goes with each button it adds, runs, then looks the clicked button up in those notes.
 */
#include "messagebox.h"

#include "pmwin.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>

#include <vector>

namespace pm::qt {

namespace {

struct ButtonChoice {
    QMessageBox::StandardButton button;  // NoButton: the "Enter" button
    ULONG id;
};

std::vector<ButtonChoice> buttonsFor(ULONG style) {
    using B = QMessageBox;
    // These bits hold one value, not separate flags. An unknown value gets a lone OK button, so
    // the list is never empty and added.front() stays valid.
    switch (style & 0x000F) {
    case MB_OKCANCEL: return {{B::Ok, MBID_OK}, {B::Cancel, MBID_CANCEL}};
    case MB_RETRYCANCEL: return {{B::Retry, MBID_RETRY}, {B::Cancel, MBID_CANCEL}};
    case MB_ABORTRETRYIGNORE: return {{B::Abort, MBID_ABORT}, {B::Retry, MBID_RETRY}, {B::Ignore, MBID_IGNORE}};
    case MB_YESNO: return {{B::Yes, MBID_YES}, {B::No, MBID_NO}};
    case MB_YESNOCANCEL: return {{B::Yes, MBID_YES}, {B::No, MBID_NO}, {B::Cancel, MBID_CANCEL}};
    case MB_CANCEL: return {{B::Cancel, MBID_CANCEL}};
    case MB_ENTER: return {{B::NoButton, MBID_ENTER}};
    case MB_OK:
    default: return {{B::Ok, MBID_OK}};
    }
}

QMessageBox::Icon iconFor(ULONG style) {
    switch (style & 0x00F0) {
    case MB_QUERY: return QMessageBox::Question;
    case MB_WARNING: return QMessageBox::Warning;
    case MB_INFORMATION: return QMessageBox::Information;
    case MB_ERROR: return QMessageBox::Critical;
    default: return QMessageBox::NoIcon;
    }
}

}  // namespace

ULONG showMessageBox(QWidget* parent, const QString& text, const QString& title, ULONG style) {
    QMessageBox box(parent);
    box.setWindowModality(Qt::ApplicationModal);
    box.setWindowTitle(title);
    // Left to guess the format, Qt could render text that looks like HTML as markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    box.setIcon(iconFor(style));

    struct Added {
        QAbstractButton* button;
        ULONG id;
    };
    std::vector<Added> added;
    for (const ButtonChoice& choice : buttonsFor(style)) {
        QAbstractButton* button = choice.button == QMessageBox::NoButton
                                      ? box.addButton(QMessageBox::tr("Enter"), QMessageBox::AcceptRole)
                                      : box.addButton(choice.button);
        added.push_back({button, choice.id});
    }
    // Esc answers Cancel where there is one; a box with one button takes
    // Esc as that button.
    QAbstractButton* escape = nullptr;
    for (const Added& a : added)
        if (a.id == MBID_CANCEL) escape = a.button;
    if (!escape && added.size() == 1) escape = added.front().button;
    // Yes/No and Abort/Retry/Ignore leave escape null here, so Qt's own rule decides what Esc
    // does.
    if (escape) box.setEscapeButton(escape);
    if (auto* first = qobject_cast<QPushButton*>(added.front().button)) box.setDefaultButton(first);

    box.exec();

    const QAbstractButton* clicked = box.clickedButton();
    // A box closed without a button counts as Esc. If there is no escape button either, nothing
    // matches and MBID_ERROR is returned.
    if (!clicked) clicked = escape;
    for (const Added& a : added)
        if (a.button == clicked) return a.id;
    return MBID_ERROR;
}

}  // namespace pm::qt
