// ShellTestUtil.cpp

#include <gtest/gtest.h>

#include "ShellTestUtil.h"

#include "ZqLib.h"
#include "ZqStandIn.h"
#include "ZqTestLog.h"
#include "ZqTestWindow.h"

#include <tlhelp32.h>

const char ShellTestCaption[] = "ZqShellTest";
const wchar_t ShellTestCaptionW[] = L"ZqShellTest";

int ShellTest_Start(int width, int height)
{
	TestWindow_KeepActive();
	ChangeWindowMode(1);
	Window_SetCaption(ShellTestCaption);
	Window_SetResizable(1, 1);
	Window_SetCursorVisible(1);
	SetScreenMode(width, height, 16, 60);
	return InitializeLibrary();
}

std::vector<std::string> ShellTest_StandIns(void)
{
	std::vector<std::string> names;
	for (int32_t i = 0; i < StandIn_GetCount(); i++)
		names.push_back(StandIn_GetName(i));
	return names;
}

std::vector<std::string> ShellTest_Only(const std::vector<std::string> &names,
                                        const std::vector<std::string> &kept)
{
	std::vector<std::string> result;
	for (const std::string &name : names)
		for (const std::string &wanted : kept)
			if (name == wanted)
			{
				result.push_back(name);
				// Stops at the first match, so a name listed twice in `kept` is still taken once
				// per entry.
				break;
			}
	return result;
}

std::vector<std::string> ShellTest_LogLines(size_t mark)
{
	std::string text = TestLog_Since(mark);
	std::vector<std::string> lines;
	size_t start = 0;
	while (start < text.size())
	{
		size_t end = text.find('\n', start);
		// A last line without a newline still counts, while a closing newline adds no empty line:
		// "a\n\nb\n" gives "a", "", "b".
		if (end == std::string::npos)
			end = text.size();
		lines.push_back(text.substr(start, end - start));
		start = end + 1;
	}
	return lines;
}

testing::AssertionResult ShellTest_InOrder(const std::vector<std::string> &actual,
                                           const std::vector<std::string> &expected)
{
	size_t at = 0;
	for (const std::string &wanted : expected)
	{
		while (at < actual.size() && actual[at] != wanted)
			at++;
		if (at == actual.size())
		{
			std::string all;
			for (const std::string &line : actual)
				all += "  [" + line + "]\n";
			return testing::AssertionFailure() << "not found in order: [" << wanted << "] in\n" << all;
		}
		// A match is used up, so expecting {A, A} needs two separate entries of A.
		at++;
	}
	return testing::AssertionSuccess();
}

int ShellTest_ThreadCount(void)
{
	DWORD self = GetCurrentProcessId();
	HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
	THREADENTRY32 entry;
	entry.dwSize = sizeof(entry);
	int count = 0;
	for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
	{
		// The snapshot covers the threads of the whole system.
		if (entry.th32OwnerProcessID != self)
			continue;
		// Suspending the calling thread would stop this loop for good, so it is counted untested.
		if (entry.th32ThreadID == GetCurrentThreadId())
		{
			count++;
			continue;
		}
		HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID);
		if (thread == NULL)
			continue;
		// SuspendThread returns the count before the call: 0 means the thread was running, 1 or
		// more that it was already parked. ResumeThread then restores that count.
		DWORD suspended = SuspendThread(thread);
		if (suspended != (DWORD)-1)
			ResumeThread(thread);
		if (suspended == 0)
			count++;
		CloseHandle(thread);
	}
	CloseHandle(snapshot);
	return count;
}

int ShellTest_PumpUntilEnd(int passes)
{
	int result = 0;
	for (int i = 0; i < passes && result == 0; i++)
		result = PumpMessages();
	return result;
}
