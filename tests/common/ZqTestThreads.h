// ZqTestThreads.h
// The threads of this process that the platform's components named: a
// DirectSound device's mixer ("wine_dsound_mixer"), a stream to the sound
// server ("winepulse_timer_loop") and the like. A component that is still
// open keeps such a thread running; a test reads them to see that the
// library let go of what it opened.

#ifndef ZQ_TEST_THREADS_H
#define ZQ_TEST_THREADS_H

#include <windows.h>

#include <tlhelp32.h>

#include <string>
#include <vector>

// Stands in the list when the threads cannot be listed.
#define ZQ_TEST_THREADS_UNREADABLE "(the threads cannot be read)"

// The names (UTF-8) of this process's live threads that have one.
inline std::vector<std::string> TestThreads_Names(void)
{
	typedef HRESULT(WINAPI * DescriptionFunction)(HANDLE, PWSTR *);
	DescriptionFunction describe = (DescriptionFunction)(void *)GetProcAddress(GetModuleHandleW(L"kernelbase.dll"),
	                                                                           "GetThreadDescription");
	std::vector<std::string> names;
	HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
	if (describe == NULL || snapshot == INVALID_HANDLE_VALUE)
	{
		names.push_back(ZQ_TEST_THREADS_UNREADABLE);
		if (snapshot != INVALID_HANDLE_VALUE)
			CloseHandle(snapshot);
		return names;
	}
	THREADENTRY32 entry;
	entry.dwSize = sizeof(entry);
	for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
	{
		if (entry.th32OwnerProcessID != GetCurrentProcessId())
			continue;
		HANDLE thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ThreadID);
		if (thread == NULL)
			continue;
		PWSTR name = NULL;
		if (SUCCEEDED(describe(thread, &name)) && name != NULL)
		{
			char utf8[256];
			if (name[0] != 0 && WideCharToMultiByte(CP_UTF8, 0, name, -1, utf8, sizeof(utf8), NULL, NULL) > 0)
				names.push_back(utf8);
			LocalFree(name);
		}
		CloseHandle(thread);
	}
	CloseHandle(snapshot);
	return names;
}

// How many of this process's live threads carry the name.
inline int TestThreads_Count(const char *name)
{
	int count = 0;
	for (const std::string &n : TestThreads_Names())
		count += n == name;
	return count;
}

#endif
