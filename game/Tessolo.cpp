// Tessolo: the falling-block puzzle game on ZqLib.
//
// The library's start-up, window and drawing are still to come; until they
// are, the program binds the system API table and reports what it found.

#include "ZqLib.h"

#include <stdio.h>

namespace
{

// Counts the function entries of the bound table that are filled.
int CountBoundFunctions(int *total)
{
	const char *bytes = reinterpret_cast<const char *>(&SystemApiTable);
	int bound = 0;
	*total = 0;
	for (size_t offset = offsetof(SystemApiTableRecord, Ws2_32Dll); offset < sizeof(SystemApiTable); offset += sizeof(void *))
	{
		void *entry;
		memcpy(&entry, bytes + offset, sizeof(entry));
		(*total)++;
		if (entry != nullptr)
			bound++;
	}
	return bound;
}

} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
	EnsureSystemApisBound();

	int total = 0;
	int bound = CountBoundFunctions(&total);
	wchar_t text[256];
	swprintf(text, 256,
	         L"ZqLib: the system API table is bound (%d of %d entries filled, wide functions %ls).\n"
	         L"The game itself is not built yet.",
	         bound, total, SystemApiTable.WideApiUsable ? L"usable" : L"not usable");
	SystemApiTable.MessageBoxW(nullptr, text, L"Tessolo", MB_OK | MB_ICONINFORMATION);

	UnbindSystemApis();
	return 0;
}
