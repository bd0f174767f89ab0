// The system atom table and the anchor block's own services.

#include "core_fixture.h"

#include <cstdio>

namespace {

// Runs the system atom table through its public calls, then checks which codepage a new message
// queue takes and what becomes of a driver installed by hand. Each Atoms test starts a session of
// its own through the fixture, and with it an empty table, so expected numbers can be written out:
// the first name added gets 0xC001, the second 0xC002. The QueueCodepage and Session tests bypass
// the fixture, because they must set the environment or the driver before WinInitialize runs.
class Atoms : public CoreTest {
protected:
    // Set while the test object is built, before SetUp has called WinInitialize, and used
    // unchanged across the stop and start in TableStartsEmptyInEverySession. The handle must
    // therefore not depend on a running session.
    HATOMTBL table = WinQuerySystemAtomTable();
};

TEST_F(Atoms, OneNumberPerNameCountedUntilTheLastDelete) {
    ATOM unicode = WinAddAtom(table, "text/unicode");
    EXPECT_EQ(unicode, 0xC001u);
    ATOM html = WinAddAtom(table, "text/html");
    EXPECT_EQ(html, 0xC002u);
    EXPECT_EQ(WinAddAtom(table, "text/unicode"), unicode) << "another application adding the name shares it";
    EXPECT_EQ(WinFindAtom(table, "text/unicode"), unicode);

    EXPECT_EQ(WinDeleteAtom(table, unicode), 0u);
    EXPECT_EQ(WinFindAtom(table, "text/unicode"), unicode) << "one use is left";
    EXPECT_EQ(WinDeleteAtom(table, unicode), 0u);
    EXPECT_EQ(WinFindAtom(table, "text/unicode"), 0u);
    // WinDeleteAtom gives 0 for success and hands the atom back on failure. Two adds allowed two
    // deletes, so this third one fails.
    EXPECT_EQ(WinDeleteAtom(table, unicode), unicode) << "a freed atom cannot be deleted again";
    EXPECT_EQ(WinGetLastError(hab), static_cast<ERRORID>(PMERR_INVALID_ATOM));
    EXPECT_EQ(WinFindAtom(table, "text/html"), html);
}

TEST_F(Atoms, NameIsReadBackWithinTheBuffer) {
    ATOM atom = WinAddAtom(table, "text/unicode");
    char buffer[32];
    EXPECT_EQ(WinQueryAtomName(table, atom, buffer, sizeof buffer), 12u);
    EXPECT_STREQ(buffer, "text/unicode");
    char small[5];
    // Five bytes hold four characters and the closing zero; the count returned leaves the zero
    // out.
    EXPECT_EQ(WinQueryAtomName(table, atom, small, sizeof small), 4u);
    EXPECT_STREQ(small, "text");
    EXPECT_EQ(WinQueryAtomName(table, 0xC0FF, buffer, sizeof buffer), 0u);
}

TEST_F(Atoms, BadArgumentsAreRefused) {
    EXPECT_EQ(WinAddAtom(table, ""), 0u);
    EXPECT_EQ(WinAddAtom(table, nullptr), 0u);
    EXPECT_EQ(WinAddAtom(0x1234, "name"), 0u);
    EXPECT_EQ(WinGetLastError(hab), static_cast<ERRORID>(PMERR_INVALID_PARAMETER));
}

TEST_F(Atoms, IntegerAtomsNameTheirNumber) {
    EXPECT_EQ(WinAddAtom(table, "#42"), 42u);
    // Deleting an integer atom succeeds but removes nothing: the find below still gives 42.
    EXPECT_EQ(WinDeleteAtom(table, 42), 0u);
    EXPECT_EQ(WinFindAtom(table, "#42"), 42u);
    // 49153 is 0xC001, which is also the number the first ordinary name in a fresh table gets.
    EXPECT_EQ(WinAddAtom(table, "#49153"), 0xC001u) << "past the integer range it is an ordinary name";
}

TEST_F(Atoms, TableStartsEmptyInEverySession) {
    EXPECT_EQ(WinAddAtom(table, "first"), 0xC001u);
    stop();
    start(850);
    EXPECT_EQ(WinFindAtom(table, "first"), 0u);
}

// ---- The queue's codepage --------------------------------------------------

struct CodepageSetting {
    const char* value;  // PM_CODEPAGE, or null for unset
    ULONG codepage;
    bool complains;
};
// How CTest and a failure name the case.
void PrintTo(const CodepageSetting& c, std::ostream* os) {
    if (c.value)
        *os << "PM_CODEPAGE='" << c.value << "'";
    else
        *os << "PM_CODEPAGE unset";
}

class QueueCodepage : public ::testing::TestWithParam<CodepageSetting> {};

TEST_P(QueueCodepage, ComesFromTheSettingOrFallsBackTo850) {
    const CodepageSetting& c = GetParam();
    if (c.value)
        setenv("PM_CODEPAGE", c.value, 1);
    else
        unsetenv("PM_CODEPAGE");
    HAB hab = WinInitialize(0);
    ::testing::internal::CaptureStderr();
    // The setting is read and complained about here, so standard error is captured around this
    // call alone.
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(WinQueryCp(hmq), c.codepage);
    EXPECT_EQ(pm::host::codepage(), c.codepage);
    if (c.complains) {
        EXPECT_NE(err.find("PM_CODEPAGE"), std::string::npos) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << "one line: " << err;
    } else {
        EXPECT_EQ(err, "");
    }
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
    unsetenv("PM_CODEPAGE");
}

INSTANTIATE_TEST_SUITE_P(Settings, QueueCodepage,
                         ::testing::Values(CodepageSetting{nullptr, 850, false}, CodepageSetting{"943", 943, false},
                                           CodepageSetting{"1208", 1208, false}, CodepageSetting{"", 850, false},
                                           CodepageSetting{"ibm-850", 850, true},
                                           CodepageSetting{"850x", 850, true},
                                           CodepageSetting{"12345", 850, true}));

TEST(Session, DriverSetByATestIsUsedAndGoesWithWinTerminate) {
    auto driver = std::make_unique<pm::NullDriver>();
    // Ownership moves to the platform below; this pointer serves only to compare addresses while
    // the session lasts.
    pm::NullDriver* mine = driver.get();
    pm::setDriver(std::move(driver));
    HAB hab = WinInitialize(0);
    EXPECT_EQ(pm::nullDriver(), mine);
    WinTerminate(hab);
    EXPECT_FALSE(pm::hasDriver());
}

}  // namespace
