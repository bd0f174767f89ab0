// Message names for the trace, so that a line reads
// `WinSendMsg(0x30002, MLM_QUERYSEL, 0x1, 0x0) = 0x5` rather than a number.

#include "core.h"

#include <algorithm>
#include <array>
#include <utility>

namespace pm::core {
namespace {

// The order of entries carries no meaning, since the lookup scans from the top and stops at the
// first equal value. A message left out is still traced, but as a number.
constexpr std::pair<ULONG, std::string_view> kMessageNames[] = {
    {WM_NULL, "WM_NULL"},
    {WM_CREATE, "WM_CREATE"},
    {WM_DESTROY, "WM_DESTROY"},
    {WM_SIZE, "WM_SIZE"},
    {WM_COMMAND, "WM_COMMAND"},
    {WM_PAINT, "WM_PAINT"},
    {WM_CLOSE, "WM_CLOSE"},
    {WM_QUIT, "WM_QUIT"},
    {WM_CHAR, "WM_CHAR"},
    {MLM_SETSEL, "MLM_SETSEL"},
    {MLM_QUERYSEL, "MLM_QUERYSEL"},
    {MLM_QUERYFORMATTEXTLENGTH, "MLM_QUERYFORMATTEXTLENGTH"},
    {MLM_QUERYSELTEXT, "MLM_QUERYSELTEXT"},
    {MLM_INSERT, "MLM_INSERT"},
    {MLM_CLEAR, "MLM_CLEAR"},
    {MLM_CUT, "MLM_CUT"},
    {MLM_COPY, "MLM_COPY"},
    {MLM_PASTE, "MLM_PASTE"},
    {MLM_QUERYTEXTLENGTH, "MLM_QUERYTEXTLENGTH"},
    {MLM_SETTEXTLIMIT, "MLM_SETTEXTLIMIT"},
    {MLM_QUERYCHANGED, "MLM_QUERYCHANGED"},
};

}  // namespace

// An empty view means the message is unknown. The views point at string literals, so a caller may
// keep one for the life of the program.
std::string_view messageName(ULONG msg) {
    auto it = std::find_if(std::begin(kMessageNames), std::end(kMessageNames),
                           [msg](const auto& entry) { return entry.first == msg; });
    return it == std::end(kMessageNames) ? std::string_view() : it->second;
}

// An empty name is the signal to fall back to hex, so no table entry may have an empty string as
// its name.
diag::Arg msgName(ULONG msg) {
    std::string_view name = messageName(msg);
    if (name.empty()) return hex(msg);
    return diag::Sym{name};
}

}  // namespace pm::core
