// ZqFileWin.h
// The Windows half under the plain file set: opening, reading, positioning
// and closing files, directory searches, the current directory, write-only
// files and temporary files. A file may be served by a reader thread of its
// own, which can keep a 128 KB read-ahead cache filled whenever it has been
// idle for 100 ms.

#ifndef ZQ_FILEWIN_H
#define ZQ_FILEWIN_H

#include "ZqWinAPI.h"

#include <stdint.h>
#include <wchar.h>

struct PlainFileRecord;
struct FileFindEntry;

const uint32_t ZQ_FILE_READ_AHEAD_SIZE = 131072;
const uint32_t ZQ_FILE_READ_AHEAD_IDLE_MS = 100;
const int ZQ_FILE_READER_PATH_UNITS = 1536;

// Commands of a reader thread.
enum
{
	ZQ_FILE_READER_OPEN = 0,
	ZQ_FILE_READER_CLOSE_FILE = 1,
	ZQ_FILE_READER_READ = 2,
	ZQ_FILE_READER_SEEK = 3,
	ZQ_FILE_READER_END = 4
};

// The state a reader thread shares with its caller. The caller writes the
// command fields only while the done event is set (the reader is idle); the
// cache belongs to the reader thread alone.
struct FileReaderState
{
	DWORD ThreadId;
	HANDLE Thread;
	HANDLE File;          // the thread's own file handle, 0 while none is open
	HANDLE CommandEvent;  // manual reset, starts clear
	HANDLE DoneEvent;     // manual reset, starts set
	int32_t Command;
	volatile int32_t Ended;
	int32_t Error;        // the open command failed
	wchar_t Path[ZQ_FILE_READER_PATH_UNITS];
	// Read request: the count is replaced by the bytes read from the file,
	// and Delivered receives every byte the request got, cache included.
	unsigned char *ReadDestination;
	uint64_t ReadPosition;
	uint64_t ReadCount;
	uint64_t Delivered;
	// Seek request; SeekFailed tells whether the file pointer could be set.
	uint64_t SeekPosition;
	int32_t SeekFailed;
	// Read-ahead cache: the bytes of the file from CachePosition on, packed
	// at the start of the block; NULL when the file has none.
	unsigned char *Cache;
	uint64_t CachePosition;
	uint64_t CacheCount;
};

// The platform part of a PlainFileRecord.
struct PlainFilePlatform
{
	HANDLE File;       // used when the file has no reader thread
	int32_t Threaded;  // a reader thread serves the file
	int32_t ReadAhead; // the use-read-ahead argument of the open
	FileReaderState Reader;
};

// The record behind a plain-set find handle.
struct PlainFindRecord
{
	HANDLE FindHandle;
};

// Reading.
int File_PlatformOpen(PlainFileRecord *record, const wchar_t *path, int useReadAhead, int blockRead);
// Returns the bytes read. A file opened for asynchronous reads gets its
// read handed to the reader thread and reports the whole request at once.
uint64_t File_PlatformRead(void *buffer, uint32_t elementSize, uint32_t count, PlainFileRecord *record);
int File_PlatformSeek(PlainFileRecord *record, uint64_t position);
int File_PlatformSetPosition(HANDLE file, uint64_t position);
int File_PlatformIdleCheck(PlainFileRecord *record);
int File_PlatformClose(PlainFileRecord *record);
DWORD WINAPI File_ReaderThread(void *state);

// How the reader thread waits for its next command: the command event with
// a time-out in milliseconds (INFINITE without a cache), giving
// WAIT_OBJECT_0 or WAIT_TIMEOUT. Tests install their own to decide when the
// idle time-out happens; NULL brings back the system wait.
typedef DWORD (*FileReaderWaitFunction)(HANDLE commandEvent, DWORD milliseconds);
void File_SetReaderWaitFunction(FileReaderWaitFunction wait);

// Directories.
int File_PlatformChDir(const wchar_t *path);
int File_PlatformGetDir(wchar_t *buffer, int sizeInBytes);
int File_PlatformFindFirst(PlainFindRecord *find, const wchar_t *pattern, FileFindEntry *entry);
int File_PlatformFindNext(PlainFindRecord *find, FileFindEntry *entry);
int File_PlatformFindClose(PlainFindRecord *find);
void File_FindDataToEntry(const WIN32_FIND_DATAW *findData, FileFindEntry *entry);

// Writing.
HANDLE File_CreateTempFile(wchar_t *pathOut, int pathOutSize, const wchar_t *extension);
int File_PlatformWriteClose(HANDLE file);
int File_PlatformWriteSeek(HANDLE file, int64_t offset, int origin);
int File_PlatformWriteWrite(HANDLE file, const void *data, uint32_t size, uint32_t *writtenOut);

// The module's start and end hooks.
int File_PlatformInitialize(void);
int File_PlatformTerminate(void);

#endif
