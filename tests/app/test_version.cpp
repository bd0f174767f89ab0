// The version stands once, in the top CMakeLists.  The product information
// box keeps the text the program has; this holds it, and what --version
// prints, to that one version.
#include "program_fixture.h"

#include "cmdline.h"

#include <gtest/gtest.h>

namespace {

class Version : public program_test::ProgramTest {};

TEST_F(Version, ProductBoxAndVersionOptionShowTheBuildsVersion) {
    start("850");
    WinSendMsg(client, WM_COMMAND, MPFROMSHORT(IDM_PRODUCTINFO), MPFROM2SHORT(CMDSRC_MENU, FALSE));
    ASSERT_EQ(boxes.size(), 1u);
    const std::string title = "Brantisel (v" BRANTISEL_VERSION ")\n";
    EXPECT_EQ(boxes[0].text.rfind(title, 0), 0u)
        << "the product information box does not show version " BRANTISEL_VERSION ":\n" << boxes[0].text;
    EXPECT_EQ(pm::cmdline::productVersion(), BRANTISEL_VERSION);
}

}  // namespace
