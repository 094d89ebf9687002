// ZqFile.cpp
// File access through the file-access table.

#include "ZqFile.h"
#include "ZqChar.h"

int File_GetCurrentDir(wchar_t *buffer, int size)
{
	File_GetWorkDirW(buffer, size);
	return 0;
}
