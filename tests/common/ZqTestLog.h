// ZqTestLog.h
// Reading what the library wrote to its log file ("Log.txt" in the working
// directory) during a test.

#ifndef ZQ_TEST_LOG_H
#define ZQ_TEST_LOG_H

#include <stddef.h>
#include <string>

// The whole log as UTF-8, with CR LF turned into LF and each line's
// "<milliseconds>:" prefix removed.
std::string TestLog_Text();

// A mark of the log's current end, and the text written after a mark.
size_t TestLog_Mark();
std::string TestLog_Since(size_t mark);

#endif
