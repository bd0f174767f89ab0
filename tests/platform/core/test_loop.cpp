/*
 * Runs the smallest message loop: with nothing posted, the first WinGetMsg must end it instead of
 * blocking.
 */
#include "null_driver.h"
#include "pm.h"

#include <gtest/gtest.h>

TEST(Smoke, LoopEnds) {
    HAB hab = WinInitialize(0);
    ASSERT_EQ(hab, 1u);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    ASSERT_NE(hmq, 0u);
    ASSERT_NE(pm::nullDriver(), nullptr);
    QMSG qmsg;
    EXPECT_FALSE(WinGetMsg(hab, &qmsg, 0, 0, 0));
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
}
