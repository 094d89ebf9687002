// ZqFile.h
// Files and streams. Every file the library reads goes through one global
// table of fourteen file-system operations, the FileAccessTable. On top of
// it sit two stream tables: one that forwards to the file-access table and
// one that reads a block of memory. Decoders read only through a
// StreamSource, so they never know whether they read a plain file, an
// archive member or memory. This module also holds handle type 17 "File",
// the full-path builders, the splitting of paths and the current directory.

#ifndef ZQ_FILE_H
#define ZQ_FILE_H

#include "ZqFileWin.h"
#include "ZqHandle.h"
#include "ZqSystemWin.h"

#include <stdint.h>
#include <wchar.h>

// A file or find handle of the file-access table; its meaning belongs to
// the set installed. A file handle of 0 and a find handle of -1 mean none.
typedef intptr_t FileAccessHandle;

// Origins of a seek.
enum
{
	ZQ_SEEK_SET = 0,
	ZQ_SEEK_CUR = 1,
	ZQ_SEEK_END = 2
};

// The operations of a stream; data is what the stream works on.
struct StreamFunctions
{
	int64_t (*Tell)(void *data);
	int (*Seek)(void *data, int64_t offset, int origin); // 0, or -1
	uint32_t (*Read)(void *buffer, uint32_t elementSize, uint32_t count, void *data); // elements read
	int (*Eof)(void *data);                              // non-zero once a read has met the end
	int (*IdleCheck)(void *data);                        // 1 idle, 0 busy
	int (*Close)(void *data);
};

// A stream table copied by value, and the data it works on.
struct StreamSource
{
	StreamFunctions Functions;
	void *Data;
};

// A read-only stream over a block the caller owns and keeps alive.
struct MemoryStream
{
	const unsigned char *Data;
	uint32_t Size;
	uint32_t Position; // 0..Size
	int32_t EndFlag;   // 1 after a read found no byte left
};

// One search result. The CHAR form has the name in the CHAR encoding.
struct FileFindEntry
{
	wchar_t Name[260];
	int32_t IsDirectory;
	uint64_t Size;
	DateTimeRecord CreationTime;
	DateTimeRecord LastWriteTime;
};

struct FileFindEntryA
{
	char Name[260];
	int32_t IsDirectory;
	uint64_t Size;
	DateTimeRecord CreationTime;
	DateTimeRecord LastWriteTime;
};

// The file-system operations. Paths are in the WCHAR_T encoding.
struct FileAccessTable
{
	FileAccessHandle (*Open)(const wchar_t *path, int useReadAhead, int blockRead, int asyncRead); // 0 on failure
	int (*Close)(FileAccessHandle file);
	int64_t (*Tell)(FileAccessHandle file);
	int (*Seek)(FileAccessHandle file, int64_t offset, int origin);
	uint32_t (*Read)(void *buffer, uint32_t elementSize, uint32_t count, FileAccessHandle file);
	int (*Eof)(FileAccessHandle file);
	int (*IdleCheck)(FileAccessHandle file);
	int (*IsInArchive)(FileAccessHandle file); // 1 member, 0 plain file, -1 bad handle
	int (*ChDir)(const wchar_t *path);
	int (*GetDir)(wchar_t *buffer);
	int (*GetDirWithSize)(wchar_t *buffer, int sizeInBytes);
	FileAccessHandle (*FindFirst)(const wchar_t *pattern, FileFindEntry *entry); // -1 when nothing is found
	int (*FindNext)(FileAccessHandle find, FileFindEntry *entry);                 // 0 found, -1 no more
	int (*FindClose)(FileAccessHandle find);
};

// A caller's table in the CHAR form: the same operations without
// IsInArchive, with CHAR-encoding paths and search results.
struct FileAccessTableA
{
	FileAccessHandle (*Open)(const char *path, int useReadAhead, int blockRead, int asyncRead);
	int (*Close)(FileAccessHandle file);
	int64_t (*Tell)(FileAccessHandle file);
	int (*Seek)(FileAccessHandle file, int64_t offset, int origin);
	uint32_t (*Read)(void *buffer, uint32_t elementSize, uint32_t count, FileAccessHandle file);
	int (*Eof)(FileAccessHandle file);
	int (*IdleCheck)(FileAccessHandle file);
	int (*ChDir)(const char *path);
	int (*GetDir)(char *buffer);
	int (*GetDirWithSize)(char *buffer, int sizeInBytes);
	FileAccessHandle (*FindFirst)(const char *pattern, FileFindEntryA *entry);
	int (*FindNext)(FileAccessHandle find, FileFindEntryA *entry);
	int (*FindClose)(FileAccessHandle find);
};

// The record behind a plain-set file handle.
struct PlainFileRecord
{
	int32_t EndFlag;   // 1 after a read at the end
	uint64_t Position;
	uint64_t Size;
	int32_t AsyncRead; // the asynchronous-read argument of the open
	PlainFilePlatform Platform;
};

// Kinds of a File handle.
enum
{
	ZQ_FILEHANDLE_NORMAL = 0,   // a stream over an open file
	ZQ_FILEHANDLE_FULLYLOAD = 1 // the whole file held in memory
};

// The record of handle type 17 "File".
struct FileHandleRecord
{
	HandleHeader Header;
	int32_t Kind;
	StreamSource Stream;
	FileAccessHandle AccessHandle; // kind 0: the handle of the table's Open
	int32_t OwnsMemory;            // kind 1: the block belongs to the handle
	void *Memory;
	int64_t Size;
};

// The target of a seek over size bytes from position: offset from the
// start (origin 0), the position (1) or the end (2), clamped to 0..size and
// computed without overflow. 0, or -1 for any other origin.
int File_SeekTarget(uint64_t position, uint64_t size, int64_t offset, int origin, uint64_t *target);

// Memory streams.
MemoryStream *File_MemStreamOpen(const void *data, uint32_t size);
int64_t File_MemStreamTell(void *stream);
int File_MemStreamSeek(void *stream, int64_t offset, int origin);
uint32_t File_MemStreamRead(void *buffer, uint32_t elementSize, uint32_t count, void *stream);
int File_MemStreamEof(void *stream);
int File_MemStreamIdleCheck(void *stream);
int File_MemStreamClose(void *stream);

// File streams: the data is a handle from the table's Open, and each
// operation forwards to the table in force at the time of the call.
FileAccessHandle File_StreamOpen(const wchar_t *path, int useReadAhead, int blockRead, int asyncRead);
int64_t File_StreamTell(void *file);
int File_StreamSeek(void *file, int64_t offset, int origin);
uint32_t File_StreamRead(void *buffer, uint32_t elementSize, uint32_t count, void *file);
int File_StreamEof(void *file);
int File_StreamIdleCheck(void *file);
int File_StreamClose(void *file);
int File_IsStreamInArchive(FileAccessHandle file);

const StreamFunctions *File_GetFileStreamTable(void);
const StreamFunctions *File_GetMemStreamTable(void);
const FileAccessTable *File_GetAccessTable(void);

// Table set-up. NULL installs the default set.
int File_SetAccessTable(const FileAccessTableA *table);
int File_SetAccessTableW(const FileAccessTable *table);
void File_ConvertFindEntryToW(const FileFindEntryA *source, FileFindEntry *destination);

// The current directory through the table.
int File_GetCurrentDir(wchar_t *buffer, int size);
int File_SetCurrentDir(const wchar_t *path);

// Paths. Sizes are buffer capacities in bytes; every copy is bounded,
// 0-terminated and cut to fit. A NULL current directory is fetched.
int File_BuildFullPathW(const wchar_t *path, wchar_t *out, int outSize, const wchar_t *currentDir);
int File_BuildFullPath(const char *path, char *out, int outSize, const char *currentDir);
int File_SplitPathW(const wchar_t *path, wchar_t *nameOut, int nameSize, wchar_t *dirOut, int dirSize);
int File_SplitNameExtW(const wchar_t *path, wchar_t *baseOut, int baseSize, wchar_t *extOut, int extSize);

// The plain set: plain files only, through the Windows half.
FileAccessHandle File_PlainOpen(const wchar_t *path, int useReadAhead, int blockRead, int asyncRead);
int File_PlainClose(FileAccessHandle file);
int64_t File_PlainTell(FileAccessHandle file);
int File_PlainSeek(FileAccessHandle file, int64_t offset, int origin);
uint32_t File_PlainRead(void *buffer, uint32_t elementSize, uint32_t count, FileAccessHandle file);
int File_PlainEof(FileAccessHandle file);
int File_PlainIdleCheck(FileAccessHandle file);
int File_PlainIsInArchive(FileAccessHandle file);
int File_PlainChDir(const wchar_t *path);
int File_PlainGetDir(wchar_t *buffer);
int File_PlainGetDirWithSize(wchar_t *buffer, int sizeInBytes);
FileAccessHandle File_PlainFindFirst(const wchar_t *pattern, FileFindEntry *entry);
int File_PlainFindNext(FileAccessHandle find, FileFindEntry *entry);
int File_PlainFindClose(FileAccessHandle find);

// Write-only files (a handle from File_CreateTempFile).
int File_WriteOnlyClose(void *file);
int File_WriteOnlySeek(void *file, int64_t offset, int origin);
int File_WriteOnlyWrite(void *file, const void *data, uint32_t size, uint32_t *writtenOut);

// Module start and end, and the File handle type's callbacks.
int File_Initialize(void);
int File_Terminate(void);
int File_HandleRelease(HandleHeader *record);
int File_HandleDump(HandleHeader *record);

#endif
