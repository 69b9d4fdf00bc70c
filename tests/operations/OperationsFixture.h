#pragma once
// A reader operations object wired to in-memory doubles, in a temporary
// current directory (where secours.log goes), with recorded dialogs and a
// fixed clock: Sunday 24 December 2023 14:30:05.

#include "crypto/SiteCodes.h"
#include "operations/OperationsDoubles.h"
#include "operations/ReaderOperations.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brindor::test {

// Names parameterised cases after the `name` field of their table row.
// Runs `operation` as the window's handlers do: an escaping Exception
// becomes the error box's message, returned here (empty when none).
template <typename Operation> std::string ErrorOf(Operation operation)
{
    try {
        operation();
    } catch (const Exception& e) {
        return e.Message();
    }
    return {};
}

struct CaseName {
    template <typename Case> std::string operator()(const ::testing::TestParamInfo<Case>& info) const
    {
        return info.param.name;
    }
};

class OperationsTest : public ::testing::Test {
protected:
    OperationsTest()
    {
        for (auto& entry : SiteCodeTable)
            entry.clear();
    }
    ~OperationsTest() override
    {
        for (auto& entry : SiteCodeTable)
            entry.clear();
    }

    // A reader whose answer to IR carries `version`; a shorter version is a
    // reply that stops early.
    void SetVersion(const std::string& version)
    {
        port.replies[ReaderFrame("IR")] = "\x02IR0" + version + (version.size() == 2 ? "\x03" : "");
    }
    void SetListing(const std::string& bytes) { port.replies[ReaderFrame("W")] = bytes; }

    // The memo without the readout's first line and its two closing lines,
    // after checking they are there (a listing that is not complete has its
    // warning line after them, left out too).
    std::vector<std::string> PassageLines() const
    {
        auto memo = view.memo;
        if (!memo.empty() && memo.back().rfind(kListingWarningPrefix, 0) == 0)
            memo.pop_back();
        EXPECT_GE(memo.size(), 3u);
        if (memo.size() < 3)
            return memo;
        EXPECT_EQ(memo.front(), kBeginLine);
        EXPECT_EQ(memo[memo.size() - 2], "");
        EXPECT_EQ(memo.back(), kEndLine);
        return {memo.begin() + 1, memo.end() - 2};
    }

    TempDir dir;
    CurrentDirGuard cwd{dir.Path()};
    RecordingDialogs dialogs;
    FakeClock clock;
    ScriptedReaderPort port;
    TReaderSession session{port};
    FakeMainView view;
    int siteLoads = 0;
    std::string sitePayload = "1000234567000000";
    TReaderOperations ops{session, view, [this] {
                              ++siteLoads;
                              return sitePayload;
                          }};
    // The scripted reader's silences are immediate: a listing without its
    // end byte ends at the first silence, as a paced one does after the
    // pause bound.
    bool pauseBoundShort = (ops.SetPauseBound(std::chrono::milliseconds(0)), true);
};

} // namespace brindor::test
