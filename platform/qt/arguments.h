// The command line QApplication is given: the program's name and the Qt
// options of the process's own command line, which the program's start-up
// (startup.cpp) hands over.  A process without that start-up, a test of the
// driver, gives Qt the name alone.
#pragma once

#include <string>
#include <vector>

namespace pm::qt {

// Sets Qt's arguments; the program's name goes first.  Called before the
// driver makes its QApplication.
void setApplicationArguments(std::vector<std::string> arguments);

// The arguments as QApplication takes them, for the life of the process:
// Qt keeps both and takes out what it has read.
int& applicationArgc();
char** applicationArgv();

}  // namespace pm::qt
