// A window system on the null driver for each test: initialised, with a
// queue in the codepage the test asks for, and taken down afterwards with
// every hook and fail point cleared.
#pragma once

#include "null_driver.h"
#include "pm.h"
#include "testhooks.h"
#include "trace.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

class CoreTest : public ::testing::Test {
protected:
    void SetUp() override { start(850); }

    void TearDown() override { stop(); }

    void start(ULONG codepage) {
        setenv("PM_CODEPAGE", std::to_string(codepage).c_str(), 1);
        hab = WinInitialize(0);
        ASSERT_EQ(hab, 1u);
        hmq = WinCreateMsgQueue(hab, 0);
        ASSERT_NE(hmq, 0u);
        null = pm::nullDriver();
        ASSERT_NE(null, nullptr);
    }

    void stop() {
        pm::diag::setFailPoints("");
        pm::diag::setTraceSink({});
        pm::test::setMessageBoxHook({});
        if (hmq) WinDestroyMsgQueue(hmq);
        if (hab) WinTerminate(hab);
        hab = hmq = 0;
        null = nullptr;
        unsetenv("PM_CODEPAGE");
    }

    // Collects the trace lines written while the returned vector is alive.
    std::vector<std::string>& traceLines() {
        pm::diag::setTraceSink([this](std::string_view line) { lines.emplace_back(line); });
        return lines;
    }

    HAB hab = 0;
    HMQ hmq = 0;
    pm::NullDriver* null = nullptr;
    std::vector<std::string> lines;
};
