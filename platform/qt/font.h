// Fonts named the classic way, "size.face", and what the editor's view
// needs to show a codepage's text: a face that has its characters and the
// direction its text reads in.
#pragma once

#include "pmtypes.h"

#include <QFont>
#include <QTextOption>

#include <string>

namespace pm::qt {

// The font for a presentation parameter such as "10.Monotype Sans Duospace
// WT J".  A face that is not installed is replaced by the face chosen for
// the codepage's script (fallbackFamily).
QFont fontForPresParam(const std::string& sizeDotFace, ULONG codepage);

// The face used in place of a missing one: for each script the first
// installed of a short list, fixed-width faces first where the script has
// one (see font.cpp), else a fixed-pitch face that covers the script.  The
// characters the face lacks come from Qt's fallback faces.
QString fallbackFamily(ULONG codepage);

// The base direction of the codepage's text: right to left for the Arabic
// and Hebrew codepages, left to right for all others.
Qt::LayoutDirection textDirection(ULONG codepage);

// The text option a view lays the codepage's text out with (QTextLayout):
// the base direction above, and lines aligned to the edge they start at
// (the right edge for right-to-left text).
QTextOption textOption(ULONG codepage);

// The font a text view draws with: a fixed-pitch font gets the letter
// spacing that makes its advance a whole number of pixels, as terminals
// space their cells, so that every character of a row stands on a pixel
// boundary.  The glyphs are drawn as before; a row of text then looks the
// same wherever it is drawn, moved by whole characters.  Any other font is
// returned as it is.
QFont onWholePixels(const QFont& font);

}  // namespace pm::qt
