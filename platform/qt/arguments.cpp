/*
 * Keeps one argument list for the whole process, first holding the command name alone; replacing
 * it rebuilds the count and pointers that Qt is given.
 */
#include "arguments.h"

#include "cmdline.h"

namespace pm::qt {
namespace {

struct Arguments {
    std::vector<std::string> strings{std::string(pm::cmdline::kCommand)};
    std::vector<char*> pointers;
    int count = 0;

    // The pointers lead into the strings' own buffers, so this must follow every change to them.
    void point() {
        pointers.clear();
        for (std::string& s : strings) pointers.push_back(s.data());
        // The closing null is not counted: one string gives two pointers and a count of 1.
        pointers.push_back(nullptr);
        count = static_cast<int>(strings.size());
    }
};

// Never destroyed: QApplication may still read them while the process ends.
Arguments& arguments() {
    static auto* held = [] {
        auto* a = new Arguments;
        a->point();
        return a;
    }();
    return *held;
}

}  // namespace

void setApplicationArguments(std::vector<std::string> strings) {
    Arguments& a = arguments();
    a.strings = std::move(strings);
    a.point();
}

int& applicationArgc() { return arguments().count; }

char** applicationArgv() { return arguments().pointers.data(); }

}  // namespace pm::qt
