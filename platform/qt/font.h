// Fonts named the classic way, "size.face".
#pragma once

#include "pmtypes.h"

#include <QFont>

#include <string>

namespace pm::qt {

// The font for a presentation parameter such as "10.Monotype Sans Duospace
// WT J".  A face that is not installed is replaced by a monospace face
// that covers the codepage's characters.
QFont fontForPresParam(const std::string& sizeDotFace, ULONG codepage);

// The monospace face used in place of a missing one.
QString fallbackFamily(ULONG codepage);

}  // namespace pm::qt
