// Message boxes (WinMessageBox) on QMessageBox.
#pragma once

#include "pmtypes.h"

#include <QString>

class QWidget;

namespace pm::qt {

// Shows an application-modal box and returns the MBID_* of the button the
// user chose.  Runs a nested event loop until the box is dismissed.
ULONG showMessageBox(QWidget* parent, const QString& text, const QString& title, ULONG style);

}  // namespace pm::qt
