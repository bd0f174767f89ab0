// The logging category of the Qt driver.  Enable its messages with
// QT_LOGGING_RULES="brantisel.qt.debug=true".
#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcQtDriver)
