// The system atom table: one number per name, counted.
//
// String atoms are numbered from 0xC001 upwards.  Adding a name that is
// already there returns its number and counts one more use; deleting counts
// one use down and frees the number when none is left.  A name "#<number>"
// is the integer atom of that number, which is never counted or freed.

#include "core.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>

namespace pm::core {
namespace {

constexpr ATOM kFirstStringAtom = 0xC001;
constexpr ATOM kLastStringAtom = 0xFFFF;

struct AtomEntry {
    std::string name;
    ULONG uses = 0;
};

struct AtomTable {
    std::map<ATOM, AtomEntry> byAtom;
    std::map<std::string, ATOM, std::less<>> byName;
};

AtomTable& table() {
    static AtomTable t;
    return t;
}

// "#123" names the integer atom 123.
std::optional<ATOM> integerAtom(std::string_view name) {
    if (name.size() < 2 || name[0] != '#') return std::nullopt;
    ATOM value = 0;
    auto [end, ec] = std::from_chars(name.data() + 1, name.data() + name.size(), value, 10);
    if (ec != std::errc() || end != name.data() + name.size()) return std::nullopt;
    if (value == 0 || value >= kFirstStringAtom) return std::nullopt;
    return value;
}

bool isIntegerAtom(ATOM atom) { return atom != 0 && atom < kFirstStringAtom; }

ATOM addAtom(std::string_view name) {
    if (auto value = integerAtom(name)) return *value;
    AtomTable& t = table();
    if (auto it = t.byName.find(name); it != t.byName.end()) {
        ++t.byAtom[it->second].uses;
        return it->second;
    }
    // The lowest free number, so that numbers freed by deletion come back.
    ATOM atom = kFirstStringAtom;
    for (const auto& [used, entry] : t.byAtom) {
        if (used != atom) break;
        ++atom;
    }
    if (atom > kLastStringAtom) return 0;
    t.byAtom[atom] = AtomEntry{std::string(name), 1};
    t.byName.emplace(std::string(name), atom);
    return atom;
}

ATOM findAtom(std::string_view name) {
    if (auto value = integerAtom(name)) return *value;
    AtomTable& t = table();
    auto it = t.byName.find(name);
    return it == t.byName.end() ? 0 : it->second;
}

// True when `atom` was in the table (and is now one use less).
bool deleteAtom(ATOM atom) {
    if (isIntegerAtom(atom)) return true;
    AtomTable& t = table();
    auto it = t.byAtom.find(atom);
    if (it == t.byAtom.end()) return false;
    if (--it->second.uses == 0) {
        t.byName.erase(it->second.name);
        t.byAtom.erase(it);
    }
    return true;
}

bool validTable(HATOMTBL tbl) { return tbl == kSystemAtomTable; }

}  // namespace

std::string atomName(ATOM atom) {
    AtomTable& t = table();
    auto it = t.byAtom.find(atom);
    return it == t.byAtom.end() ? std::string() : it->second.name;
}

void resetAtoms() {
    table().byAtom.clear();
    table().byName.clear();
}

}  // namespace pm::core

using namespace pm;
using namespace pm::core;

/* WinQuerySystemAtomTable: the handle of the system atom table. */
HATOMTBL WinQuerySystemAtomTable(void) {
    diag::TraceCall call("WinQuerySystemAtomTable", {});
    if (auto code = call.failPoint()) {
        setError(*code);
        return call.result(HATOMTBL{0});
    }
    return call.result(kSystemAtomTable);
}

/* WinAddAtom: the number of a name, added or counted once more. */
ATOM WinAddAtom(HATOMTBL hAtomTbl, PCSZ pszAtomName) {
    diag::TraceCall call("WinAddAtom", {hex(hAtomTbl), str(pszAtomName)});
    if (!validTable(hAtomTbl) || !pszAtomName || !*pszAtomName) {
        setError(PMERR_INVALID_PARAMETER);
        return call.result(ATOM{0});
    }
    if (auto code = call.failPoint()) {
        setError(*code);
        return call.result(ATOM{0});
    }
    ATOM atom = addAtom(pszAtomName);
    if (!atom) setError(PMERR_NOT_ENOUGH_MEMORY);
    return call.result(atom);
}

/* WinFindAtom: the number of a name that is in the table, or 0. */
ATOM WinFindAtom(HATOMTBL hAtomTbl, PCSZ pszAtomName) {
    diag::TraceCall call("WinFindAtom", {hex(hAtomTbl), str(pszAtomName)});
    if (!validTable(hAtomTbl) || !pszAtomName || !*pszAtomName) {
        setError(PMERR_INVALID_PARAMETER);
        return call.result(ATOM{0});
    }
    if (auto code = call.failPoint()) {
        setError(*code);
        return call.result(ATOM{0});
    }
    return call.result(findAtom(pszAtomName));
}

/* WinDeleteAtom: counts a use of the atom down; 0 on success, else the atom. */
ATOM WinDeleteAtom(HATOMTBL hAtomTbl, ATOM atom) {
    diag::TraceCall call("WinDeleteAtom", {hex(hAtomTbl), hex(atom)});
    if (!validTable(hAtomTbl)) {
        setError(PMERR_INVALID_PARAMETER);
        return call.result(atom);
    }
    if (auto code = call.failPoint()) {
        setError(*code);
        return call.result(atom);
    }
    if (!deleteAtom(atom)) {
        setError(PMERR_INVALID_ATOM);
        return call.result(atom);
    }
    return call.result(ATOM{0});
}

/* WinQueryAtomName: copies an atom's name; returns its length without the zero. */
ULONG WinQueryAtomName(HATOMTBL hAtomTbl, ATOM atom, PSZ pchBuffer, ULONG cchBufferMax) {
    diag::TraceCall call("WinQueryAtomName", {hex(hAtomTbl), hex(atom), hexp(pchBuffer), hex(cchBufferMax)});
    if (!validTable(hAtomTbl) || !pchBuffer || cchBufferMax == 0) {
        setError(PMERR_INVALID_PARAMETER);
        return call.result(ULONG{0});
    }
    if (auto code = call.failPoint()) {
        setError(*code);
        return call.result(ULONG{0});
    }
    std::string name = isIntegerAtom(atom) ? "#" + std::to_string(atom) : atomName(atom);
    if (name.empty()) {
        setError(PMERR_INVALID_ATOM);
        return call.result(ULONG{0});
    }
    std::size_t n = std::min<std::size_t>(name.size(), cchBufferMax - 1);
    std::memcpy(pchBuffer, name.data(), n);
    pchBuffer[n] = '\0';
    return call.result(static_cast<ULONG>(n));
}
