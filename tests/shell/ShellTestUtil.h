// ShellTestUtil.h
// Shared pieces of the system-shell tests: starting the library with the
// window the tests use, and reading back the stand-in record, the log's
// lines and the process's threads.

#ifndef ZQ_SHELL_TEST_UTIL_H
#define ZQ_SHELL_TEST_UTIL_H

#include <gtest/gtest.h>

#include <stddef.h>
#include <string>
#include <vector>

// The caption (and so the window class) of every test window.
extern const char ShellTestCaption[];
extern const wchar_t ShellTestCaptionW[];

// Windowed, 1150 x 720 (or the size given) at 16 bits, resizable and
// stretched, cursor shown; then InitializeLibrary. Returns its result. From
// the first call on, the window is kept active while the library runs.
int ShellTest_Start(int width = 1150, int height = 720);

// The names in the stand-in record.
std::vector<std::string> ShellTest_StandIns(void);
// Only the names of the record that are among `kept`, in their order.
std::vector<std::string> ShellTest_Only(const std::vector<std::string> &names,
                                        const std::vector<std::string> &kept);
// The log's lines written after a mark (TestLog_Mark), tabs kept.
std::vector<std::string> ShellTest_LogLines(size_t mark);
// Whether `expected` appears in `actual` in this order, other entries
// allowed in between; otherwise the first entry not found.
testing::AssertionResult ShellTest_InOrder(const std::vector<std::string> &actual,
                                           const std::vector<std::string> &expected);
// The number of threads of this process that are not suspended: the
// loading module keeps its reserved thread parked past the library's end.
int ShellTest_ThreadCount(void);
// Pumps until the pump reports the end, at most `passes` times; the last
// result.
int ShellTest_PumpUntilEnd(int passes);

#endif
