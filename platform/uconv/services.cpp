// The conversion object services of pmuni.h: UniMapCpToUcsCp,
// UniCreateUconvObject, UniFreeUconvObject, UniStrToUcs, UniStrFromUcs.
//
// A conversion object owns one ICU converter, borrowed from the pool of its
// codepage for the object's lifetime.  Objects are kept in a registry so that
// a handle that is not (or no longer) an object is recognised without being
// dereferenced.

#include "pmuni.h"
#include "trace.h"
#include "uconv_internal.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>

namespace detail = pm::uconv::detail;
using pm::diag::hex;
using pm::diag::hexp;

struct _UconvObject {
    const detail::Table* table;
    detail::Path path;
    detail::ConverterPtr converter;

    ~_UconvObject() {
        if (converter) detail::releaseConverter(*table, path, std::move(converter));
    }
};

namespace {

// Longest name (with modifiers) that UniCreateUconvObject reads; anything
// longer is malformed.
constexpr std::size_t kMaxNameUnits = 256;

class Registry {
public:
    _UconvObject* add(std::unique_ptr<_UconvObject> object) {
        std::lock_guard lock(m_mutex);
        _UconvObject* handle = object.get();
        m_objects.emplace(handle, std::move(object));
        return handle;
    }
    _UconvObject* find(UconvObject handle) {
        std::lock_guard lock(m_mutex);
        auto it = m_objects.find(handle);
        return it == m_objects.end() ? nullptr : it->second.get();
    }
    std::unique_ptr<_UconvObject> take(UconvObject handle) {
        std::lock_guard lock(m_mutex);
        auto it = m_objects.find(handle);
        if (it == m_objects.end()) return nullptr;
        std::unique_ptr<_UconvObject> object = std::move(it->second);
        m_objects.erase(it);
        return object;
    }

private:
    std::mutex m_mutex;
    std::unordered_map<const _UconvObject*, std::unique_ptr<_UconvObject>> m_objects;
};

// Never destroyed, like the converter pools it hands converters back to.
Registry& registry() {
    static Registry* instance = new Registry;
    return *instance;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

bool isWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

struct Request {
    const detail::Table* table = nullptr;
    // Without a path modifier 0x5C and 0x7E are path characters, which keeps
    // file names intact.
    detail::Path path = detail::Path::Yes;
};

// Reads one "key=value" modifier into the request.
int applyModifier(std::string_view item, Request& request) {
    const auto eq = item.find('=');
    if (eq == std::string_view::npos || eq == 0 || eq + 1 == item.size()) return ULS_INVALID;
    const std::string_view key = item.substr(0, eq);
    const std::string_view value = item.substr(eq + 1);
    for (char c : key)
        if (!isWordChar(c)) return ULS_INVALID;
    for (char c : value)
        if (!isWordChar(c)) return ULS_INVALID;
    if (equalsNoCase(key, "map")) {
        // IBM's CDRA tables are the only mapping there is.
        return equalsNoCase(value, "cdra") ? ULS_SUCCESS : ULS_UNSUPPORTED;
    }
    if (equalsNoCase(key, "path")) {
        if (equalsNoCase(value, "yes")) {
            request.path = detail::Path::Yes;
        } else if (equalsNoCase(value, "no")) {
            request.path = detail::Path::No;
        } else {
            return ULS_UNSUPPORTED;
        }
        return ULS_SUCCESS;
    }
    return ULS_UNSUPPORTED;
}

// Parses "IBM-<n>" followed by an optional "@modifier,modifier...".
int parseName(const UniChar* name, Request& request) {
    std::string text;
    for (std::size_t i = 0; name[i]; ++i) {
        if (i == kMaxNameUnits) return ULS_INVALID;
        // Names and modifiers are ASCII; anything else cannot name a codepage.
        text += name[i] < 0x80 ? static_cast<char>(name[i]) : '\x7f';
    }
    std::string_view rest(text);
    const auto at = rest.find('@');
    const std::string_view base = rest.substr(0, at);
    if (base.empty()) return ULS_INVALID;

    // The codepage: "IBM-" and a decimal number.
    constexpr std::string_view kPrefix = "IBM-";
    if (base.size() <= kPrefix.size() || base.size() > kPrefix.size() + 10 ||
        !equalsNoCase(base.substr(0, kPrefix.size()), kPrefix))
        return ULS_UNSUPPORTED;
    std::uint64_t number = 0;
    for (char c : base.substr(kPrefix.size())) {
        if (c < '0' || c > '9') return ULS_UNSUPPORTED;
        number = number * 10 + static_cast<unsigned>(c - '0');
    }
    if (number > 0xFFFFFFFFu) return ULS_UNSUPPORTED;
    request.table = detail::findTable(static_cast<ULONG>(number));
    if (!request.table) return ULS_UNSUPPORTED;

    if (at == std::string_view::npos) return ULS_SUCCESS;
    std::string_view modifiers = rest.substr(at + 1);
    if (modifiers.empty()) return ULS_INVALID;
    // A malformed modifier anywhere makes the name malformed, even behind an
    // unknown one, so the syntax is checked on every item before the
    // unknown ones are reported.
    int unknown = ULS_SUCCESS;
    for (;;) {
        const auto comma = modifiers.find(',');
        const int rc = applyModifier(modifiers.substr(0, comma), request);
        if (rc == ULS_INVALID) return rc;
        if (rc != ULS_SUCCESS) unknown = rc;
        if (comma == std::string_view::npos) break;
        modifiers.remove_prefix(comma + 1);
    }
    return unknown;
}

_UconvObject* lookup(UconvObject handle) { return handle ? registry().find(handle) : nullptr; }

bool needsPathFixup(const _UconvObject& object) {
    return object.path == detail::Path::Yes && object.table->pathFixup;
}

}  // namespace

/* ---- UniMapCpToUcsCp ------------------------------------------------------ */
int UniMapCpToUcsCp(ULONG ulCodepage, UniChar* ucsCodepage, size_t size) {
    pm::diag::TraceCall call("UniMapCpToUcsCp", {hex(ulCodepage), hexp(ucsCodepage), hex(size)});
    if (!ucsCodepage) return call.result(ULS_INVALID);
    if (auto code = call.failPoint()) return call.result(static_cast<int>(*code));
    char name[16];
    const int length = std::snprintf(name, sizeof name, "IBM-%lu", static_cast<unsigned long>(ulCodepage));
    if (static_cast<size_t>(length) + 1 > size) return call.result(ULS_BUFFERFULL);
    for (int i = 0; i <= length; ++i) ucsCodepage[i] = static_cast<unsigned char>(name[i]);
    return call.result(ULS_SUCCESS);
}

/* ---- UniCreateUconvObject ------------------------------------------------- */
int UniCreateUconvObject(UniChar* cpname, UconvObject* uobj) {
    pm::diag::TraceCall call("UniCreateUconvObject", {pm::diag::UStr{cpname}, hexp(uobj)});
    if (!cpname || !uobj) return call.result(ULS_INVALID);
    if (auto code = call.failPoint()) return call.result(static_cast<int>(*code));
    *uobj = nullptr;
    Request request;
    if (const int rc = parseName(cpname, request); rc != ULS_SUCCESS) return call.result(rc);

    auto object = std::unique_ptr<_UconvObject>(new (std::nothrow)
                                                    _UconvObject{request.table, request.path, nullptr});
    if (!object) return call.result(ULS_NOMEMORY);
    object->converter = detail::acquireConverter(*request.table, request.path);
    if (!object->converter) return call.result(ULS_NOMEMORY);
    *uobj = registry().add(std::move(object));
    return call.result(ULS_SUCCESS);
}

/* ---- UniFreeUconvObject --------------------------------------------------- */
int UniFreeUconvObject(UconvObject uobj) {
    pm::diag::TraceCall call("UniFreeUconvObject", {hexp(uobj)});
    if (!lookup(uobj)) return call.result(ULS_BADOBJECT);
    if (auto code = call.failPoint()) return call.result(static_cast<int>(*code));
    registry().take(uobj);  // the object hands its converter back to the pool
    return call.result(ULS_SUCCESS);
}

/* ---- UniStrToUcs ---------------------------------------------------------- */
int UniStrToUcs(UconvObject uobj, UniChar* ucsOut, char* inbuf, size_t size) {
    pm::diag::TraceCall call("UniStrToUcs",
                             {hexp(uobj), hexp(ucsOut), pm::diag::Str{inbuf}, hex(size)});
    _UconvObject* object = lookup(uobj);
    if (!object) return call.result(ULS_BADOBJECT);
    if (!ucsOut || !inbuf) return call.result(ULS_INVALID);
    if (auto code = call.failPoint()) return call.result(static_cast<int>(*code));
    if (size == 0) return call.result(ULS_BUFFERFULL);

    // One unit stays free for the terminator, so that a result that fits
    // exactly is told apart from one that does not.
    std::size_t produced = 0;
    const auto outcome = detail::toUnicode(object->converter.get(), inbuf, std::strlen(inbuf),
                                           reinterpret_cast<UChar*>(ucsOut), size - 1, produced,
                                           /*prefault=*/true);
    ucsOut[produced] = 0;
    if (outcome == detail::Outcome::Overflow) return call.result(ULS_BUFFERFULL);
    if (outcome == detail::Outcome::Failed) return call.result(ULS_ILLEGALSEQUENCE);
    if (needsPathFixup(*object)) detail::fixPathCharacters(ucsOut, produced);
    return call.result(ULS_SUCCESS);
}

/* ---- UniStrFromUcs -------------------------------------------------------- */
int UniStrFromUcs(UconvObject uobj, char* outbuf, UniChar* inbuf, size_t size) {
    pm::diag::TraceCall call("UniStrFromUcs",
                             {hexp(uobj), hexp(outbuf), pm::diag::UStr{inbuf}, hex(size)});
    _UconvObject* object = lookup(uobj);
    if (!object) return call.result(ULS_BADOBJECT);
    if (!outbuf || !inbuf) return call.result(ULS_INVALID);
    if (auto code = call.failPoint()) return call.result(static_cast<int>(*code));
    if (size == 0) return call.result(ULS_BUFFERFULL);

    std::size_t produced = 0;
    const auto outcome =
        detail::fromUnicode(object->converter.get(), reinterpret_cast<const UChar*>(inbuf),
                            detail::unitLength(inbuf), outbuf, size - 1, produced,
                            /*prefault=*/true);
    outbuf[produced] = 0;
    if (outcome == detail::Outcome::Overflow) return call.result(ULS_BUFFERFULL);
    if (outcome == detail::Outcome::Failed) return call.result(ULS_ILLEGALSEQUENCE);
    return call.result(ULS_SUCCESS);
}
