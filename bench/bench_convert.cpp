// Throughput of the codepage converter on large texts, against ICU's own
// one-call conversion, glibc's iconv and memcpy, measured in the same run;
// and the two text rules at growing sizes, which must scale linearly.
//
// Every figure is megabytes of codepage text per second (64 MiB of it, in
// both directions), so the two directions and the baselines compare
// directly.  The ratios are printed at the end.

#include "codepage.h"

#include <benchmark/benchmark.h>
#include <iconv.h>
#include <unicode/ucnv.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

// This is 67,108,864 bytes. The ICU calls below take their lengths as int32_t, and even the
// largest buffer, four bytes a unit plus one, is 268,435,457 bytes and still fits.
constexpr std::size_t kTextBytes = 64u << 20;

struct Codepage {
    ULONG number;
    const char* icuName;    // the table the conversion services use
    const char* iconvName;  // glibc's name for the codepage
};

// These rows drive the registration in main and the lines of printRatios. makeText picks its
// characters by number on its own, and a number other than 850 and 943 gets the UTF-8 mix there,
// so a new row needs a branch in makeText too.
const Codepage kCodepages[] = {
    {850, "ibm-850_P100-1995", "IBM850"},
    {943, "ibm-943_P130-1999", "IBM943"},
    {1208, "UTF-8", "UTF-8"},
};

const Codepage& codepage(ULONG number) {
    for (const auto& cp : kCodepages)
        if (cp.number == number) return cp;
    // A number outside the table ends the program, so no baseline is ever opened with a missing
    // name.
    std::abort();
}

// Characters of a double-byte or multi-byte text, as the codepage encodes
// them, all with a mapping in both directions.
std::vector<std::string> encodedCharacters(const char* icuName, const std::u16string& candidates) {
    UErrorCode err = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(icuName, &err);
    // With the stop callback a character that the codepage lacks makes the call fail. ICU's
    // default would write a substitution byte instead, and that would pass for a real character.
    ucnv_setFromUCallBack(converter, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        // A high surrogate takes its low surrogate along: U+1F600 is D83D DE00, and D83D masked
        // with FC00 gives D800, so n is 2. The step at the loop's end then skips the second unit.
        std::size_t n = (candidates[i] & 0xFC00) == 0xD800 ? 2 : 1;
        char buf[8];
        // ICU returns at once when the error code already holds a failure. Without this reset the
        // first unmapped candidate would make every later one fail as well.
        err = U_ZERO_ERROR;
        const int32_t length = ucnv_fromUChars(converter, buf, sizeof buf, candidates.data() + i,
                                               static_cast<int32_t>(n), &err);
        if (U_SUCCESS(err) && length > 0) out.emplace_back(buf, static_cast<std::size_t>(length));
        i += n - 1;
    }
    ucnv_close(converter);
    return out;
}

// 64 MiB of text in the codepage: mostly ASCII words and line breaks with
// the codepage's own characters between them, nothing that lacks a mapping.
std::string makeText(ULONG number) {
    // Seeding with the codepage number gives the same text on every run, so figures from separate
    // runs compare.
    std::mt19937 random(number);
    std::uniform_int_distribution<int> percent(0, 99);
    std::vector<std::string> wide;
    int widePercent = 0;
    if (number == 850) {
        // Every byte from 0x80 up stands for one character here, which leaves 127 of them without
        // 0xD5. The dotless i stays out because ConvertFromUcs may change its input for it, and
        // convertFromUcs reuses one copy for all rounds.
        for (int b = 0x80; b <= 0xFF; ++b)
            if (b != 0xD5) wide.emplace_back(1, static_cast<char>(b));  // 0xD5: the dotless i
        widePercent = 12;
    } else if (number == 943) {
        std::u16string candidates;
        for (char16_t c = 0x3041; c <= 0x3093; ++c) candidates += c;  // hiragana
        for (char16_t c = 0x30A1; c <= 0x30F6; ++c) candidates += c;  // katakana
        // Every third ideograph is enough for variety: 6,966 candidates, less those that
        // encodedCharacters drops because the codepage has no code for them.
        for (char16_t c = 0x4E00; c <= 0x9FA0; c += 3) candidates += c;
        wide = encodedCharacters("ibm-943_P130-1999", candidates);
        widePercent = 60;
    } else {
        // The mix covers each multi-byte length of UTF-8: two bytes for the accented, Cyrillic and
        // Greek letters, three for the euro sign and the ideographs, four for the two emoji, which
        // become surrogate pairs in 16-bit units.
        std::u16string candidates = u"\u00e9\u00e8\u00fc\u00df\u0416\u03a9\u20ac";
        for (char16_t c = 0x4E00; c <= 0x4F00; ++c) candidates += c;
        candidates += u"\U0001F600\U0001F680";
        wide = encodedCharacters("UTF-8", candidates);
        widePercent = 35;
    }
    // The list must not be empty here, since zero minus one would wrap round to a huge upper
    // bound.
    std::uniform_int_distribution<std::size_t> pick(0, wide.size() - 1);
    const std::string ascii = "etaoinshrdlucmfwypvbgkETAOIN ,.";
    std::uniform_int_distribution<std::size_t> pickAscii(0, ascii.size() - 1);

    std::string text;
    text.reserve(kTextBytes + 8);
    while (text.size() < kTextBytes) {
        // One draw from 0 to 99 decides the kind. On 850, 0 to 11 take a character from the wide
        // list, 99 a line break, and the 87 values between them an ASCII character.
        const int p = percent(random);
        if (p < widePercent) {
            const std::string& c = wide[pick(random)];
            // A character that no longer fits ends the loop rather than being cut, so the text
            // never stops in the middle of a multi-byte sequence.
            if (text.size() + c.size() > kTextBytes) break;
            text += c;
        } else if (p == 99 && text.size() + 2 <= kTextBytes) {
            text += "\r\n";
        } else {
            text += ascii[pickAscii(random)];
        }
    }
    // Fills the few bytes that the break above may leave, at most three for UTF-8. Every text thus
    // has exactly kTextBytes bytes, which lets one memcpy figure serve all codepages.
    text.resize(kTextBytes, 'a');
    return text;
}

struct Data {
    std::string bytes;
    std::vector<UniChar> ucs;  // the same text in UCS-2, zero-terminated
};

// Builds a codepage's text on first use and keeps it. The library may call a benchmark function
// several times with growing iteration counts, so the cache saves making 64 MiB again for each
// call. The returned reference stays good because a map does not move its elements when others are
// added.
const Data& data(ULONG number) {
    static std::map<ULONG, Data> cache;
    auto it = cache.find(number);
    if (it != cache.end()) return it->second;
    Data d;
    d.bytes = makeText(number);
    CodepageConverter converter;
    UniChar* ucs = nullptr;
    // The count passed includes the terminating zero. The units come from the converter being
    // measured and are also what the ICU and iconv baselines read on the way back, so a failure
    // here leaves nothing to measure and ends the program.
    if (OpenCodepageConverter(number, &converter) != 0 ||
        ConvertToUcs(&converter, d.bytes.c_str(), static_cast<ULONG>(d.bytes.size() + 1), &ucs) != 0)
        std::abort();
    CloseCodepageConverter(&converter);
    // The converted text is as long as its units up to the zero, which on 943 and 1208 is fewer
    // than the bytes it came from. The vector keeps the zero, so its size is one more than the
    // text's length.
    std::size_t n = 0;
    while (ucs[n]) ++n;
    d.ucs.assign(ucs, ucs + n + 1);
    std::free(ucs);
    return cache.emplace(number, std::move(d)).first->second;
}

// ---- Into UCS-2 ------------------------------------------------------------

void convertToUcs(benchmark::State& state, ULONG number) {
    // Fetched before the loop, so that making the text is not part of the measured time.
    const Data& d = data(number);
    const ULONG units = static_cast<ULONG>(d.bytes.size() + 1);
    // Each round opens and closes the converter as well as converting, so the figure covers a
    // whole operation. The ICU and iconv baselines open theirs once, before the loop.
    for (auto _ : state) {
        CodepageConverter converter;
        UniChar* ucs = nullptr;
        int rc = OpenCodepageConverter(number, &converter);
        if (rc == 0) {
            rc = ConvertToUcs(&converter, d.bytes.c_str(), units, &ucs);
            CloseCodepageConverter(&converter);
        }
        benchmark::DoNotOptimize(ucs);
        // When opening fails, the pointer is still null and free does nothing.
        std::free(ucs);
        // This ends the remaining rounds and marks the run as failed; RatioReporter then leaves it
        // out.
        if (rc != 0) state.SkipWithError("ConvertToUcs failed");
    }
    // Counts codepage bytes, not the bytes of the 16-bit text, so that both directions have the
    // same measure.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.bytes.size()));
}

void icuToUChars(benchmark::State& state, ULONG number) {
    const Data& d = data(number);
    UErrorCode err = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(codepage(number).icuName, &err);
    // No codepage byte yields more than one unit: a four-byte UTF-8 sequence gives two, a
    // double-byte character one. The extra unit is for the zero that ICU appends.
    const std::size_t units = d.bytes.size() + 1;
    for (auto _ : state) {
        // The buffer is allocated and freed inside the round because the program's converter also
        // hands out a fresh one each time.
        auto* ucs = static_cast<UChar*>(std::malloc(units * sizeof(UChar)));
        err = U_ZERO_ERROR;
        ucnv_toUChars(converter, ucs, static_cast<int32_t>(units), d.bytes.data(),
                      static_cast<int32_t>(d.bytes.size()), &err);
        benchmark::DoNotOptimize(ucs);
        std::free(ucs);
        if (U_FAILURE(err)) state.SkipWithError("ucnv_toUChars failed");
    }
    ucnv_close(converter);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.bytes.size()));
}

void iconvToUcs(benchmark::State& state, ULONG number) {
    const Data& d = data(number);
    // Naming the byte order keeps iconv from putting a byte order mark in front of the text.
    iconv_t cd = iconv_open("UTF-16LE", codepage(number).iconvName);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        state.SkipWithError("iconv_open failed");
        return;
    }
    const std::size_t bytes = (d.bytes.size() + 1) * 2;
    for (auto _ : state) {
        char* out = static_cast<char*>(std::malloc(bytes));
        char* in = const_cast<char*>(d.bytes.data());
        // iconv moves the pointers and counts forward as it works, so all four are set afresh each
        // round, and out keeps the start of the buffer for free.
        std::size_t inLeft = d.bytes.size();
        char* target = out;
        std::size_t outLeft = bytes;
        // Puts the descriptor, which all rounds share, back into its initial state before the next
        // text.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        const std::size_t rc = iconv(cd, &in, &inLeft, &target, &outLeft);
        benchmark::DoNotOptimize(out);
        std::free(out);
        if (rc == static_cast<std::size_t>(-1)) state.SkipWithError("iconv failed");
    }
    iconv_close(cd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.bytes.size()));
}

// ---- Out of UCS-2 ----------------------------------------------------------

void convertFromUcs(benchmark::State& state, ULONG number) {
    const Data& d = data(number);
    // ConvertFromUcs may change its input (the dotless i on 850); the text
    // holds none, so the same copy serves every round.
    std::vector<UniChar> ucs = d.ucs;
    for (auto _ : state) {
        CodepageConverter converter;
        char* text = nullptr;
        int rc = OpenCodepageConverter(number, &converter);
        if (rc == 0) {
            // No length goes in: the converter finds the end by the zero that the vector carries.
            rc = ConvertFromUcs(&converter, ucs.data(), &text);
            CloseCodepageConverter(&converter);
        }
        benchmark::DoNotOptimize(text);
        std::free(text);
        if (rc != 0) state.SkipWithError("ConvertFromUcs failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.bytes.size()));
}

void icuFromUChars(benchmark::State& state, ULONG number) {
    const Data& d = data(number);
    UErrorCode err = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(codepage(number).icuName, &err);
    // ICU gets the length explicitly, so the terminating zero is left out of it.
    const std::size_t n = d.ucs.size() - 1;
    // Four bytes a unit is an upper bound for all three codepages, plus one for the zero. On 850,
    // where a unit gives one byte, about a quarter of the buffer is used.
    const std::size_t size = 4 * n + 1;
    for (auto _ : state) {
        char* text = static_cast<char*>(std::malloc(size));
        err = U_ZERO_ERROR;
        ucnv_fromUChars(converter, text, static_cast<int32_t>(size),
                        reinterpret_cast<const UChar*>(d.ucs.data()), static_cast<int32_t>(n), &err);
        benchmark::DoNotOptimize(text);
        std::free(text);
        if (U_FAILURE(err)) state.SkipWithError("ucnv_fromUChars failed");
    }
    ucnv_close(converter);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.bytes.size()));
}

void iconvFromUcs(benchmark::State& state, ULONG number) {
    const Data& d = data(number);
    iconv_t cd = iconv_open(codepage(number).iconvName, "UTF-16LE");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        state.SkipWithError("iconv_open failed");
        return;
    }
    const std::size_t n = d.ucs.size() - 1;
    const std::size_t size = 4 * n + 1;
    for (auto _ : state) {
        char* out = static_cast<char*>(std::malloc(size));
        char* in = reinterpret_cast<char*>(const_cast<UniChar*>(d.ucs.data()));
        // iconv counts bytes, two for each unit, and the terminating zero is not converted.
        std::size_t inLeft = n * 2;
        char* target = out;
        std::size_t outLeft = size;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        const std::size_t rc = iconv(cd, &in, &inLeft, &target, &outLeft);
        benchmark::DoNotOptimize(out);
        std::free(out);
        if (rc == static_cast<std::size_t>(-1)) state.SkipWithError("iconv failed");
    }
    iconv_close(cd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.bytes.size()));
}

// The floor: copying the codepage text into a fresh buffer.
void memcpyText(benchmark::State& state) {
    // The text for 850 stands for all codepages, since every text has the same number of bytes.
    const Data& d = data(850);
    for (auto _ : state) {
        char* out = static_cast<char*>(std::malloc(d.bytes.size()));
        std::memcpy(out, d.bytes.data(), d.bytes.size());
        benchmark::DoNotOptimize(out);
        std::free(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.bytes.size()));
}

// ---- The text rules --------------------------------------------------------

// A text of 1, 2 or 4 MiB with a hit at every tenth character, fresh for
// every round; only the rule itself is timed.
void replaceDotlessI(benchmark::State& state) {
    // The argument is in MiB: 1 gives 1,048,576 bytes, or 524,288 units of two bytes.
    const std::size_t units = (static_cast<std::size_t>(state.range(0)) << 20) / sizeof(UniChar);
    std::vector<UniChar> original(units + 1, 'a');
    for (std::size_t i = 0; i < units; i += 10) original[i] = 0x0131;
    // The rule is given no length, so this zero is what stops it.
    original[units] = 0;
    std::vector<UniChar> ucs(original.size());
    for (auto _ : state) {
        // The rule works in place and leaves no hits behind. Without a fresh copy every round
        // after the first would time a plain scan; the copy itself stays outside the clock.
        std::memcpy(ucs.data(), original.data(), original.size() * sizeof(UniChar));
        const auto start = std::chrono::steady_clock::now();
        ReplaceDotlessI(ucs.data());
        // Makes the compiler treat the changed text as read, so the writes must be done before the
        // clock is taken again.
        benchmark::ClobberMemory();
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * units * sizeof(UniChar)));
}

void replaceSubstitutionBytes(benchmark::State& state) {
    const std::size_t bytes = static_cast<std::size_t>(state.range(0)) << 20;
    std::string original(bytes, 'a');
    for (std::size_t i = 0; i < bytes; i += 10) original[i] = '\x1a';
    // The string's own terminating zero ends the scan. The copy in each round covers only the text
    // and leaves that zero in place.
    std::string text = original;
    for (auto _ : state) {
        std::memcpy(text.data(), original.data(), bytes);
        const auto start = std::chrono::steady_clock::now();
        ReplaceSubstitutionBytes(text.data());
        benchmark::ClobberMemory();
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// ---- Ratios ----------------------------------------------------------------

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& reports) override {
        // The usual table is printed first; the loop below only collects figures for printRatios.
        ConsoleReporter::ReportRuns(reports);
        // With --benchmark_repetitions the medians stand for the benchmark.
        for (const auto& run : reports) {
            if (run.error_occurred) continue;
            // Single repetitions pass this test too. The median is reported after them and
            // overwrites their values, since both maps keep the last one stored under a name.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
            // The name is rebuilt from function and argument, as in "ReplaceDotlessI/2", which
            // leaves out suffixes such as the one for manual time. The lookups in printRatios
            // depend on this form.
            std::string name = run.run_name.function_name;
            if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
            auto it = run.counters.find("bytes_per_second");
            if (it != run.counters.end()) rate[name] = it->second.value;
            // The value is in the run's own time unit, which does no harm because only quotients
            // of these times are printed.
            time[name] = run.GetAdjustedRealTime();
        }
    }

    void printRatios() const {
        std::printf("\nThroughput in MB/s of codepage text (64 MiB), and ratios:\n");
        for (const auto& cp : kCodepages) {
            const std::string n = std::to_string(cp.number);
            for (const char* direction : {"ToUcs", "FromUcs"}) {
                // The pieces must add up to a name registered in main: "Convert", "ToUcs" and 850
                // give "ConvertToUcs/850".
                const double ours = get(std::string("Convert") + direction + "/" + n);
                const double icu = get(std::string("ICU_") + direction + "/" + n);
                const double iconv = get(std::string("iconv_") + direction + "/" + n);
                const double copy = get("memcpy/64MiB");
                // MB means a million bytes here, so 64 MiB in 100 ms shows as 671.1. A ratio above
                // 1 means that the program's converter is the faster one.
                std::printf("  %-7s %4s: ours %8.1f  ICU %8.1f  iconv %8.1f  memcpy %8.1f"
                            "   ours/ICU %5.2f  ours/iconv %5.2f  ours/memcpy %5.3f\n",
                            direction, n.c_str(), ours / 1e6, icu / 1e6, iconv / 1e6, copy / 1e6,
                            ours / icu, ours / iconv, ours / copy);
            }
        }
        std::printf("\nText rules, time per doubling of the text (linear: about 2):\n");
        for (const char* rule : {"ReplaceDotlessI", "ReplaceSubstitutionBytes"}) {
            const std::string base = std::string(rule) + "/";
            // Times of 2, 4 and 8 ms print as 2.00x twice; a rule whose cost grew with the square
            // of the length would show about 4.
            const double t1 = timeOf(base + "1"), t2 = timeOf(base + "2"), t4 = timeOf(base + "4");
            std::printf("  %-25s 1->2 MiB %.2fx   2->4 MiB %.2fx\n", rule, t2 / t1, t4 / t2);
        }
    }

private:
    double get(const std::string& name) const {
        auto it = rate.find(name);
        // A benchmark that was filtered out or failed counts as 0.0, so its column shows 0.0 and a
        // quotient with it as divisor is not a finite number.
        return it == rate.end() ? 0.0 : it->second;
    }
    double timeOf(const std::string& name) const {
        auto it = time.find(name);
        return it == time.end() ? 0.0 : it->second;
    }
    std::map<std::string, double> rate;
    std::map<std::string, double> time;
};

}  // namespace

int main(int argc, char** argv) {
    for (const auto& cp : kCodepages) {
        const std::string n = std::to_string(cp.number);
        const ULONG number = cp.number;
        benchmark::RegisterBenchmark(("ConvertToUcs/" + n).c_str(), convertToUcs, number)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("ICU_ToUcs/" + n).c_str(), icuToUChars, number)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("iconv_ToUcs/" + n).c_str(), iconvToUcs, number)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("ConvertFromUcs/" + n).c_str(), convertFromUcs, number)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("ICU_FromUcs/" + n).c_str(), icuFromUChars, number)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("iconv_FromUcs/" + n).c_str(), iconvFromUcs, number)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("memcpy/64MiB", memcpyText)->Unit(benchmark::kMillisecond);
    // The arguments are the sizes in MiB and end up in the names that printRatios looks for.
    // Manual time makes the report use what SetIterationTime was given, without the copying.
    benchmark::RegisterBenchmark("ReplaceDotlessI", replaceDotlessI)
        ->Arg(1)->Arg(2)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("ReplaceSubstitutionBytes", replaceSubstitutionBytes)
        ->Arg(1)->Arg(2)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    // Passing the reporter puts it in place of the library's console output; its maps are filled
    // when this call returns, so the ratios can only be printed after it.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
