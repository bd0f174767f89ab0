// The clipboard text formats: the blocks they place, and what a refused
// placement leaves behind.
#include "../app/program_fixture.h"
#include "cliptext.h"

#include <algorithm>

namespace {

using program_test::ClipboardText;
using program_test::ProgramTest;

// Each test runs with the clipboard open and empty: SetUp starts the program on codepage 850, then
// opens and clears the clipboard, because the Place and Query functions neither open nor close it
// themselves. Tests that look at the system calls made read them back from the trace through find
// and argument.
class ClipText : public ProgramTest {
protected:
    void SetUp() override {
        start("850");
        ASSERT_TRUE(WinOpenClipbrd(hab));
        WinEmptyClipbrd(hab);
    }
    void TearDown() override {
        WinCloseClipbrd(hab);
        ProgramTest::TearDown();
    }
    // The argument of a traced call, by position.
    static std::string argument(const std::string& line, int index) {
        std::size_t open = line.find('(');
        std::size_t start = open + 1;
        // Each pass moves start behind the next ", ", so in "F(0x1, 0x20, 0x3)" index 1 gives
        // "0x20". The line must hold that many arguments, and an argument that itself contains a
        // comma or ")" is cut short there.
        for (int i = 0; i < index; ++i) start = line.find(", ", start) + 2;
        std::size_t end = line.find_first_of(",)", start);
        return line.substr(start, end - start);
    }
    // Gives the first traced line that begins with the prefix, or null. The pointer refers into
    // trace, so it holds only while trace is unchanged.
    const std::string* find(const std::string& prefix) const {
        auto it = std::find_if(trace.begin(), trace.end(),
                               [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
        return it == trace.end() ? nullptr : &*it;
    }
};

// A text is never copied past units - 1 elements, and the block's last
// element is always zero, whatever the text holds behind that.
TEST_F(ClipText, BlocksHoldAtMostUnitsMinusOneElementsAndEndInZero) {
    const UniChar ucs[] = {'a', 'b', 'c', 'd', 'e', 'f', 0};
    ASSERT_TRUE(PlaceUnicodeText(ucs, 4));
    ASSERT_TRUE(PlacePlainText("abcdef", 4));

    auto* unicode = reinterpret_cast<const char16_t*>(QueryUnicodeText());
    const char* plain = QueryPlainText();
    ASSERT_NE(unicode, nullptr);
    ASSERT_NE(plain, nullptr);
    // The explicit length of 4 brings the terminator into the comparison: three units are copied,
    // and the fourth is the zero the block was allocated with.
    EXPECT_EQ(std::u16string(unicode, 4), (std::u16string{u'a', u'b', u'c', 0}));
    EXPECT_EQ(std::string(plain, 4), std::string("abc\0", 4));
}

TEST_F(ClipText, QueriesGiveNullWhenTheFormatIsAbsent) {
    EXPECT_EQ(QueryUnicodeText(), nullptr);
    EXPECT_EQ(QueryPlainText(), nullptr);
}

struct Refusal {
    const char* name;
    bool unicode;
    const char* box;
};

void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class RefusedBlock : public ClipText, public ::testing::WithParamInterface<Refusal> {};

// A block that the clipboard refused is still the program's: it is
// released, and the clipboard keeps the other format it held.
TEST_P(RefusedBlock, IsReleasedAndTheOtherFormatStays) {
    const Refusal& c = GetParam();
    const UniChar ucs[] = {'u', 0};
    if (c.unicode)
        ASSERT_TRUE(PlacePlainText("p", 2));
    else
        ASSERT_TRUE(PlaceUnicodeText(ucs, 2));

    // Set only after the other format is in place, so that just the second placement is refused.
    // The trace also starts late, which makes the first WinSetClipbrdData line found the refused
    // one.
    ASSERT_TRUE(pm::diag::setFailPoints("WinSetClipbrdData=0x1012"));
    startTrace();
    BOOL placed = c.unicode ? PlaceUnicodeText(ucs, 2) : PlacePlainText("p", 2);
    stopTrace();
    pm::diag::setFailPoints("");

    EXPECT_FALSE(placed);
    EXPECT_EQ(boxTexts(), std::vector<std::string>{c.box});
    const std::string* set = find("WinSetClipbrdData(");
    const std::string* freed = find("DosFreeMem(");
    ASSERT_NE(set, nullptr);
    ASSERT_NE(freed, nullptr);
    // The block's address is the second argument of WinSetClipbrdData and the first of DosFreeMem;
    // equal text means the refused block itself was released.
    EXPECT_EQ(argument(*freed, 0), argument(*set, 1)) << *freed << " after " << *set;
    EXPECT_TRUE(program_test::matches("DosFreeMem(*) = 0x0", *freed));

    if (c.unicode) {
        EXPECT_EQ(QueryUnicodeText(), nullptr);
        ASSERT_NE(QueryPlainText(), nullptr);
        EXPECT_STREQ(QueryPlainText(), "p");
    } else {
        EXPECT_EQ(QueryPlainText(), nullptr);
        ASSERT_NE(QueryUnicodeText(), nullptr);
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(QueryUnicodeText())), u"u");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, RefusedBlock,
    ::testing::Values(
        Refusal{"Unicode", true, "Error copying Unicode text: WinSetClipbrdData() failed.\nError code: 0x1012\n"},
        Refusal{"Plain", false, "Error copying plain text: WinSetClipbrdData() failed.\nError code: 0x1012\n"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

}  // namespace
