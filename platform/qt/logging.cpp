/*
 * Defines the driver's logging category, which passes warnings and worse by default.
 */
#include "logging.h"

Q_LOGGING_CATEGORY(lcQtDriver, "brantisel.qt", QtWarningMsg)
