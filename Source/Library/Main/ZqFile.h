// ZqFile.h
// File access through the file-access table.
//
// Only the current-directory query the log needs stands here so far; the
// stream tables, the file-access table and file handles come with the file
// module itself.

#ifndef ZQ_FILE_H
#define ZQ_FILE_H

#include <wchar.h>

// The current directory in the WCHAR_T encoding, cut to size bytes.
int File_GetCurrentDir(wchar_t *buffer, int size);

#endif
