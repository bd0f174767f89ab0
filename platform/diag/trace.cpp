#include "trace.h"

#include <charconv>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pm::diag {
namespace {

constexpr std::size_t kMaxQuoted = 512;  // longer strings are cut with "..."

// Where the trace goes when PM_TRACE names a file, a FIFO or "-".
//
// The trace serves the person who asked for it and must never cost the
// program its work: a pipe whose reader has gone, a FIFO that nobody reads,
// a reader that does not keep up or a full disk each lose trace lines, not
// the user's text.  So the output is a descriptor of its own in
// non-blocking mode, every write keeps SIGPIPE away from the process, and a
// failed write ends the trace with one line on standard error saying why.
class TraceOutput {
public:
    TraceOutput() = default;
    ~TraceOutput() { close(); }
    TraceOutput(const TraceOutput&) = delete;
    TraceOutput& operator=(const TraceOutput&) = delete;

    // Opens the output that PM_TRACE names; false (with a line on standard
    // error) when there is none to write to.
    bool open(const char* where) {
        if (std::string_view(where) == "-") return openStandardError();
        // O_NONBLOCK: opening a FIFO for writing otherwise waits until a
        // reader opens it, which may be never.  Without a reader the open
        // fails with ENXIO at once.
        m_fd = ::open(where, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
        if (m_fd < 0) {
            const int error = errno;
            if (error == ENXIO)
                std::fprintf(stderr, "PM_TRACE: nobody reads the FIFO %s; running without the trace\n", where);
            else
                std::fprintf(stderr, "PM_TRACE: cannot write the trace to %s (%s); running without it\n", where,
                             std::strerror(error));
            return false;
        }
        m_owns = true;
        m_name = where;
        return true;
    }

    bool isOpen() const { return m_fd >= 0; }

    // Writes one line; drops it when the reader does not keep up, and ends
    // the trace when the output has failed.
    void writeLine(const std::string& line) {
        if (m_fd < 0) return;
        if (m_dropped) {
            // Said before the next line that gets through, so that a reader
            // of the trace knows lines are missing here.
            const std::string note = std::string(m_midLine ? "\n" : "") + "PM_TRACE: " +
                                     std::to_string(m_dropped) + " lines dropped: the trace's reader did not keep up\n";
            const Result r = writeAll(note);
            if (r != Result::Done) return afterFailure(r, 1);
            m_dropped = 0;
            m_midLine = false;
        }
        std::string out = line;
        out += '\n';
        afterFailure(writeAll(out), 1);
    }

private:
    enum class Result { Done, Full, Partial, Failed };

    bool openStandardError() {
        // A pipe or socket on standard error gets a description of its own
        // in non-blocking mode, so that the flag does not change the
        // descriptor that the program shares with whoever started it.  A
        // terminal or a file is written directly.
        struct stat st {};
        if (::fstat(STDERR_FILENO, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) {
            m_fd = ::open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (m_fd >= 0) {
                m_owns = true;
                m_name = "standard error";
                return true;
            }
        }
        m_fd = STDERR_FILENO;
        m_owns = false;
        m_name = "standard error";
        return true;
    }

    Result writeAll(const std::string& text) {
        // SIGPIPE is blocked for this thread while it writes, and one that
        // the write raised is taken off the thread again, so that a pipe
        // whose reader has gone gives EPIPE instead of ending the program.
        sigset_t pipeOnly, previous;
        sigemptyset(&pipeOnly);
        sigaddset(&pipeOnly, SIGPIPE);
        sigset_t pendingBefore;
        sigemptyset(&pendingBefore);
        sigpending(&pendingBefore);
        const bool alreadyPending = sigismember(&pendingBefore, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);

        std::size_t done = 0;
        Result result = Result::Done;
        while (done < text.size()) {
            const ssize_t n = ::write(m_fd, text.data() + done, text.size() - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                result = done == 0 ? Result::Full : Result::Partial;
            } else {
                m_error = n < 0 ? errno : EIO;
                result = Result::Failed;
            }
            break;
        }

        if (!alreadyPending) {
            sigset_t pending;
            sigemptyset(&pending);
            if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
                const timespec zero{0, 0};
                while (sigtimedwait(&pipeOnly, nullptr, &zero) < 0 && errno == EINTR) {
                }
            }
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        return result;
    }

    void afterFailure(Result result, std::size_t lines) {
        switch (result) {
        case Result::Done: return;
        case Result::Partial: m_midLine = true; [[fallthrough]];
        case Result::Full: m_dropped += lines; return;
        case Result::Failed: break;
        }
        const bool toStandardError = m_fd == STDERR_FILENO || m_name == "standard error";
        close();
        if (!toStandardError)
            std::fprintf(stderr, "PM_TRACE: the trace to %s has stopped (%s); the program goes on without it\n",
                         m_name.c_str(), m_error == EPIPE ? "its reader has gone" : std::strerror(m_error));
    }

    void close() {
        if (m_owns && m_fd >= 0) ::close(m_fd);
        m_fd = -1;
        m_owns = false;
    }

    int m_fd = -1;
    bool m_owns = false;
    std::string m_name;
    std::size_t m_dropped = 0;  // lines lost to a full output since the last that got through
    bool m_midLine = false;     // a line was cut short by a full output
    int m_error = 0;
};

struct TraceState {
    bool initialised = false;
    std::function<void(std::string_view)> sink;
    TraceOutput output;

    std::vector<std::string> pending;  // lines of the current nest of calls
    int depth = 0;

    void initFromEnvironment() {
        if (initialised) return;
        initialised = true;
        const char* where = std::getenv("PM_TRACE");
        if (!where || !*where) return;
        output.open(where);
    }

    bool enabled() {
        initFromEnvironment();
        return sink || output.isOpen();
    }

    void write(const std::string& line) {
        if (sink)
            sink(line);
        else
            output.writeLine(line);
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
