#include "trace.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

namespace pm::diag {
namespace {

constexpr std::size_t kMaxQuoted = 512;  // longer strings are cut with "..."

struct TraceState {
    bool initialised = false;
    std::function<void(std::string_view)> sink;
    std::FILE* file = nullptr;
    bool ownsFile = false;

    std::vector<std::string> pending;  // lines of the current nest of calls
    int depth = 0;

    ~TraceState() {
        if (ownsFile && file) std::fclose(file);
    }

    void initFromEnvironment() {
        if (initialised) return;
        initialised = true;
        const char* where = std::getenv("PM_TRACE");
        if (!where || !*where) return;
        if (std::string_view(where) == "-") {
            file = stderr;
        } else {
            file = std::fopen(where, "w");
            if (!file) {
                std::fprintf(stderr, "PM_TRACE: cannot write the trace to %s\n", where);
                return;
            }
            ownsFile = true;
        }
    }

    bool enabled() {
        initFromEnvironment();
        return sink || file;
    }

    void write(const std::string& line) {
        if (sink) {
            sink(line);
        } else if (file) {
            std::fputs(line.c_str(), file);
            std::fputc('\n', file);
            std::fflush(file);
        }
    }
};

TraceState& trace() {
    static TraceState state;
    return state;
}

void appendEscaped(std::string& out, std::uint32_t c) {
    switch (c) {
        case '\n': out += "\\n"; return;
        case '\r': out += "\\r"; return;
        case '\t': out += "\\t"; return;
        case '\\': out += "\\\\"; return;
        case '"': out += "\\\""; return;
        default: break;
    }
    char buf[16];
    if (c >= 0x20 && c < 0x7F) {
        out += static_cast<char>(c);
    } else if (c < 0x100) {
        std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(c));
        out += buf;
    } else {
        std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
        out += buf;
    }
}

struct FailPoint {
    std::uint32_t code = 0;
    std::uint64_t onlyCall = 0;  // 0: every call
    std::uint64_t calls = 0;
};

struct FailState {
    bool initialised = false;
    std::map<std::string, FailPoint, std::less<>> points;

    void initFromEnvironment();
};

FailState& failState() {
    static FailState state;
    return state;
}

bool parseNumber(std::string_view s, std::uint64_t& out) {
    int base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        base = 16;
    }
    if (s.empty()) return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out, base);
    return ec == std::errc() && end == s.data() + s.size();
}

bool parseFailPoints(std::string_view setting, std::map<std::string, FailPoint, std::less<>>& out) {
    out.clear();
    while (!setting.empty()) {
        auto comma = setting.find(',');
        std::string_view item = setting.substr(0, comma);
        setting = comma == std::string_view::npos ? std::string_view() : setting.substr(comma + 1);
        if (item.empty()) continue;
        auto eq = item.find('=');
        if (eq == std::string_view::npos || eq == 0) return false;
        std::string_view name = item.substr(0, eq);
        std::string_view rest = item.substr(eq + 1);
        FailPoint fp;
        auto at = rest.find('@');
        std::uint64_t code = 0;
        if (!parseNumber(rest.substr(0, at), code) || code > 0xFFFFFFFFu) return false;
        fp.code = static_cast<std::uint32_t>(code);
        if (at != std::string_view::npos) {
            if (!parseNumber(rest.substr(at + 1), fp.onlyCall) || fp.onlyCall == 0) return false;
        }
        out[std::string(name)] = fp;
    }
    return true;
}

void FailState::initFromEnvironment() {
    if (initialised) return;
    initialised = true;
    const char* setting = std::getenv("PM_FAILPOINTS");
    if (!setting || !*setting) return;
    if (!parseFailPoints(setting, points)) {
        std::fprintf(stderr, "PM_FAILPOINTS: cannot read \"%s\"; expected Name=CODE[@N][,...]\n",
                     setting);
        points.clear();
    }
}

}  // namespace

bool traceEnabled() { return trace().enabled(); }

std::string formatArg(const Arg& arg) {
    std::string out;
    if (auto* h = std::get_if<Hex>(&arg)) {
        char buf[24];
        std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(h->value));
        out = buf;
    } else if (auto* s = std::get_if<Str>(&arg)) {
        if (!s->text) return "0x0";
        out += '"';
        std::size_t i = 0;
        for (; s->text[i] && i < kMaxQuoted; ++i)
            appendEscaped(out, static_cast<unsigned char>(s->text[i]));
        out += '"';
        if (s->text[i]) out += "...";
    } else if (auto* u = std::get_if<UStr>(&arg)) {
        if (!u->text) return "0x0";
        out += "u\"";
        std::size_t i = 0;
        for (; u->text[i] && i < kMaxQuoted; ++i) appendEscaped(out, u->text[i]);
        out += '"';
        if (u->text[i]) out += "...";
    } else {
        out = std::string(std::get<Sym>(arg).name);
    }
    return out;
}

TraceCall::TraceCall(std::string_view service, std::initializer_list<Arg> args) : m_service(service) {
    TraceState& t = trace();
    if (!t.enabled()) return;
    std::string line(service);
    line += '(';
    bool first = true;
    for (const Arg& a : args) {
        if (!first) line += ", ";
        first = false;
        line += formatArg(a);
    }
    line += ')';
    m_slot = static_cast<long>(t.pending.size());
    t.pending.push_back(std::move(line));
    ++t.depth;
}

void TraceCall::setResult(Arg value) {
    TraceState& t = trace();
    if (m_slot < 0 || static_cast<std::size_t>(m_slot) >= t.pending.size()) return;
    t.pending[m_slot] += " = " + formatArg(value);
}

TraceCall::~TraceCall() {
    if (m_slot < 0) return;
    TraceState& t = trace();
    if (--t.depth > 0) return;
    t.depth = 0;
    std::vector<std::string> lines;
    lines.swap(t.pending);
    for (const auto& line : lines) t.write(line);
}

void setTraceSink(std::function<void(std::string_view)> sink) {
    TraceState& t = trace();
    t.initFromEnvironment();
    t.sink = std::move(sink);
}

std::optional<std::uint32_t> TraceCall::failPoint() const {
    FailState& f = failState();
    f.initFromEnvironment();
    if (f.points.empty()) return std::nullopt;
    auto it = f.points.find(m_service);
    if (it == f.points.end()) return std::nullopt;
    FailPoint& fp = it->second;
    ++fp.calls;
    if (fp.onlyCall != 0 && fp.calls != fp.onlyCall) return std::nullopt;
    return fp.code;
}

bool setFailPoints(std::string_view setting) {
    FailState& f = failState();
    f.initialised = true;
    std::map<std::string, FailPoint, std::less<>> points;
    if (!parseFailPoints(setting, points)) {
        f.points.clear();
        return false;
    }
    f.points = std::move(points);
    return true;
}

}  // namespace pm::diag
