// Service-call tracing (PM_TRACE) and fail points (PM_FAILPOINTS).
//
// Every service entry point opens a TraceCall with its name and arguments
// and hands its result through result(); the line is written when the call
// returns.  Calls nest (a WinSendMsg runs a window procedure that calls
// further services), so each call reserves its line when it starts and the
// lines of a nest are written together, in call order, once the outermost
// call has returned.
//
// A fail point makes a named service fail on every call or on its N-th call
// only.  Entry points ask their TraceCall's failPoint() right after
// validating their arguments, so the service is named once, in the call.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace pm::diag {

struct Hex {
    std::uint64_t value;
};
// A byte string, quoted with C escapes; a null pointer is written as 0x0.
struct Str {
    const char* text;
};
// A zero-terminated UCS-2 string, written as u"..." with C escapes.
struct UStr {
    const std::uint16_t* text;
};
// A symbol written as it stands, such as a message name.
struct Sym {
    std::string_view name;
};

using Arg = std::variant<Hex, Str, UStr, Sym>;

inline Arg hex(std::uint64_t v) { return Hex{v}; }
inline Arg hexp(const void* p) { return Hex{reinterpret_cast<std::uintptr_t>(p)}; }

bool traceEnabled();

class TraceCall {
public:
    TraceCall(std::string_view service, std::initializer_list<Arg> args);
    ~TraceCall();
    TraceCall(const TraceCall&) = delete;
    TraceCall& operator=(const TraceCall&) = delete;

    // Returns the code this call's service must fail with, if a fail point
    // is set for it (the service is the name the call was opened with, a
    // string literal).  The code is the service's return code, or the last
    // error a failing window service leaves behind.
    std::optional<std::uint32_t> failPoint() const;

    // Records the result and hands it back, so that entry points can write
    // `return call.result(x);`.
    template <class T>
    T result(T value) {
        if (m_slot >= 0) setResult(toArg(value));
        return value;
    }

private:
    template <class T>
    static Arg toArg(T value) {
        if constexpr (std::is_pointer_v<T>) {
            return hexp(reinterpret_cast<const void*>(value));
        } else if constexpr (std::is_signed_v<T> && sizeof(T) <= 4) {
            // Signed 32-bit results are shown as their 32-bit pattern.
            return hex(static_cast<std::uint32_t>(value));
        } else {
            return hex(static_cast<std::uint64_t>(value));
        }
    }
    void setResult(Arg value);

    std::string_view m_service;
    long m_slot = -1;
};

// Where trace lines go.  By default PM_TRACE decides: a file name, or "-"
// for standard error.  A test installs its own sink (an empty function turns
// tracing back over to PM_TRACE).
void setTraceSink(std::function<void(std::string_view line)> sink);

// Formats one argument as the trace writes it (exposed for tests).
std::string formatArg(const Arg& arg);

// Replaces the fail points read from PM_FAILPOINTS by `setting`
// ("Name=CODE[@N][,...]") and restarts the call counts.  Returns false and
// keeps none when `setting` is malformed.
bool setFailPoints(std::string_view setting);

}  // namespace pm::diag
