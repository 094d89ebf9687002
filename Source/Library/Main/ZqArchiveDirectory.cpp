// ZqArchiveDirectory.cpp
// The archive-as-directory layer: the default file-access set, which serves
// a path from a member of an archive named after one of the path's
// directories, and the cache of the archives it opened.

#include "ZqArchive_.h"

#include "ZqChar.h"
#include "ZqLog.h"
#include "ZqMemory.h"
#include "ZqThread.h"

#include <string.h>

// ===========================================================================
// Archive-as-directory layer.

namespace
{

constexpr int FullPathUnits = 3072 / sizeof(wchar_t);
constexpr int InnerPathBytes = 1536;
constexpr int CachePathUnits = 520;
constexpr int OwnExtensionUnits = 64;
constexpr uintptr_t HandleIndexMask = 0x0FFFFFFF;

// An open file: a member of a cached archive, or a plain file.
struct ArchiveDirFileRecord
{
	int32_t InArchive;
	FileAccessHandle PlainFile;
	int32_t ArchiveIndex;
	ArchiveStream Stream;
};

struct ArchiveCacheEntry
{
	int32_t UseCount;  // the open files and searches that hold the archive
	int32_t Orphaned;  // outlived the layer's end: freed when its last user lets go
	ArchiveContext Context;
	wchar_t Path[CachePathUnits]; // as it was looked up
};

// What the layer's FindFirst returns.
struct ArchiveDirSearch
{
	int32_t InArchive;
	int32_t ArchiveIndex;
	intptr_t FindHandle; // an archive search, or the plain set's
};

struct ArchiveDirState
{
	ArchiveDirFileRecord *Files[ZQ_ARCHIVEDIR_MAX_FILES];
	int32_t FileCount;
	int32_t FreeFileHint;  // no slot below it is free
	ArchiveCacheEntry *Archives[ZQ_ARCHIVEDIR_MAX_ARCHIVES];
	int32_t ArchiveCount;
	// The last archive found: its path, the length of its directory part
	// (the path without the extension; 0 = none) and its cache slot.
	wchar_t RememberedPath[FullPathUnits];
	int32_t RememberedDirLength;
	int32_t RememberedIndex;
	LockRecord Lock;
	int32_t LockExists;
	int32_t Started;
	// Settings; nothing in the library changes them.
	int32_t PlainFilesFirst;
	int32_t KeepLetterCase;  // else paths are upper-cased and the extension is "ZQA"
	int32_t UseOwnExtension;
	wchar_t OwnExtension[OwnExtensionUnits];
	int32_t UseOwnKeyString;
	char OwnKeyString[ZQ_ARCHIVE_KEY_STRING_MAX + 1];
	int32_t LoadWholeArchive;
};

ArchiveDirState DirLayer;

const wchar_t TooManyFilesMessage[] = L"同時に開けるファイルの数が限界を超えました\n";
const wchar_t FileRecordMessage[] = L"ファイルの情報を格納するメモリの確保に失敗しました\n";

void LockLayer(void)
{
	Thread_LockCriticalSection(&DirLayer.Lock, __FILE__, __LINE__);
}

void UnlockLayer(void)
{
	Thread_UnlockCriticalSection(&DirLayer.Lock);
}

// Starts the layer on first use when the library start has not.
void EnsureLayerStarted(void)
{
	if (DirLayer.LockExists)
		return;
	Thread_InitCriticalSection(&DirLayer.Lock);
	DirLayer.LockExists = 1;
	ArchiveDir_DropCachedArchives(0);
	DirLayer.Started = 1;
}

// The record of a file handle, or NULL for a handle that is not one of the
// layer's or names an empty slot.
ArchiveDirFileRecord *FileRecord(FileAccessHandle file, int *indexOut)
{
	uintptr_t handle = (uintptr_t)file;
	uintptr_t index = handle & HandleIndexMask;
	if (((uint32_t)handle & ~(uint32_t)HandleIndexMask) != ZQ_ARCHIVEDIR_HANDLE_TAG || index >= ZQ_ARCHIVEDIR_MAX_FILES)
		return NULL;
	if (indexOut != NULL)
		*indexOut = (int)index;
	return DirLayer.Files[index];
}

bool SameText(const wchar_t *a, const wchar_t *b)
{
	for (; *a != 0 && *a == *b; a++, b++)
	{
	}
	return *a == *b;
}

// Compares two paths with ASCII letters in either case equal.
bool SamePathIgnoringCase(const wchar_t *a, const wchar_t *b)
{
	auto fold = [](wchar_t c) { return c >= L'a' && c <= L'z' ? (wchar_t)(c - L'a' + L'A') : c; };
	for (; *a != 0 && fold(*a) == fold(*b); a++, b++)
	{
	}
	return fold(*a) == fold(*b);
}

// Copies text into a buffer of units units; false when it does not fit.
bool CopyWhole(wchar_t *out, int units, const wchar_t *text)
{
	int i = 0;
	for (; text[i] != 0; i++)
		if (i + 1 >= units)
			return false;
	memcpy(out, text, (i + 1) * sizeof(wchar_t));
	return true;
}

// Whether text begins with the first length units of prefix.
bool StartsWith(const wchar_t *text, const wchar_t *prefix, int length)
{
	for (int i = 0; i < length; i++)
		if (text[i] != prefix[i] || text[i] == 0)
			return false;
	return true;
}

inline bool IsWideSeparator(wchar_t c)
{
	return c == L'\\' || c == L'/';
}

// Closes a cached archive and clears its slot; the layer's lock is held.
void FreeCacheEntry(int index)
{
	ArchiveCacheEntry *entry = DirLayer.Archives[index];
	Archive_Close(&entry->Context);
	Mem_Free(entry);
	DirLayer.Archives[index] = NULL;
	DirLayer.ArchiveCount--;
}

int OpenArchiveMember(ArchiveDirFileRecord *record, const wchar_t *path, int asyncRead)
{
	int index;
	uint8_t inner[InnerPathBytes];
	if (ArchiveDir_FindArchiveForPath(path, &index, inner, sizeof(inner)) != 0)
		return -1;
	if (Archive_StreamOpen(&record->Stream, &DirLayer.Archives[index]->Context, inner, asyncRead) != 0)
	{
		ArchiveDir_ReleaseArchive(index);
		return -1;
	}
	record->InArchive = 1;
	record->ArchiveIndex = index;
	return 0;
}

int OpenPlainFile(ArchiveDirFileRecord *record, const wchar_t *path, int useReadAhead, int asyncRead)
{
	record->PlainFile = File_PlainOpen(path, useReadAhead, 1, asyncRead);
	if (record->PlainFile == 0)
		return -1;
	record->InArchive = 0;
	return 0;
}

} // namespace

// ---------------------------------------------------------------------------
// The file-access set.

FileAccessHandle ArchiveDir_Open(const wchar_t *path, int useReadAhead, int blockRead, int asyncRead)
{
	(void)blockRead;
	EnsureLayerStarted();
	LockLayer();
	if (DirLayer.FileCount >= ZQ_ARCHIVEDIR_MAX_FILES)
	{
		UnlockLayer();
		Log_AddTextUtf16(TooManyFilesMessage);
		return 0;
	}
	int slot = DirLayer.FreeFileHint;
	while (DirLayer.Files[slot] != NULL)
		slot++;
	ArchiveDirFileRecord *record =
		(ArchiveDirFileRecord *)Mem_AllocZero(sizeof(ArchiveDirFileRecord), __FILE__, __LINE__);
	if (record == NULL)
	{
		UnlockLayer();
		Log_AddTextUtf16(FileRecordMessage);
		return 0;
	}
	DirLayer.Files[slot] = record;
	bool opened;
	if (DirLayer.PlainFilesFirst)
		opened = OpenPlainFile(record, path, useReadAhead, asyncRead) == 0 ||
			OpenArchiveMember(record, path, asyncRead) == 0;
	else
		opened = OpenArchiveMember(record, path, asyncRead) == 0 ||
			OpenPlainFile(record, path, useReadAhead, asyncRead) == 0;
	if (!opened)
	{
		Mem_Free(record);
		DirLayer.Files[slot] = NULL;
		UnlockLayer();
		return 0;
	}
	DirLayer.FileCount++;
	DirLayer.FreeFileHint = slot + 1;
	UnlockLayer();
	return (FileAccessHandle)((uintptr_t)slot | ZQ_ARCHIVEDIR_HANDLE_TAG);
}

int ArchiveDir_Close(FileAccessHandle file)
{
	EnsureLayerStarted();
	LockLayer();
	int index;
	ArchiveDirFileRecord *record = FileRecord(file, &index);
	if (record == NULL)
	{
		UnlockLayer();
		return -1;
	}
	if (record->InArchive)
	{
		ArchiveDir_ReleaseArchive(record->ArchiveIndex);
		Archive_StreamClose(&record->Stream);
	}
	else
		File_PlainClose(record->PlainFile);
	Mem_Free(record);
	DirLayer.Files[index] = NULL;
	DirLayer.FileCount--;
	if (index < DirLayer.FreeFileHint)
		DirLayer.FreeFileHint = index;
	UnlockLayer();
	return 0;
}

int64_t ArchiveDir_Tell(FileAccessHandle file)
{
	ArchiveDirFileRecord *record = FileRecord(file, NULL);
	if (record == NULL)
		return -1;
	return record->InArchive ? Archive_StreamTell(&record->Stream) : File_PlainTell(record->PlainFile);
}

int ArchiveDir_Seek(FileAccessHandle file, int64_t offset, int origin)
{
	ArchiveDirFileRecord *record = FileRecord(file, NULL);
	if (record == NULL)
		return -1;
	return record->InArchive ? Archive_StreamSeek(&record->Stream, offset, origin)
							 : File_PlainSeek(record->PlainFile, offset, origin);
}

uint32_t ArchiveDir_Read(void *buffer, uint32_t elementSize, uint32_t count, FileAccessHandle file)
{
	ArchiveDirFileRecord *record = FileRecord(file, NULL);
	if (record == NULL)
		return 0; // no file: no element read
	if (!record->InArchive)
		return File_PlainRead(buffer, elementSize, count, record->PlainFile);
	if (elementSize == 0)
		return 0;
	uint64_t bytes = Archive_StreamRead(&record->Stream, buffer, (uint64_t)elementSize * count);
	return (uint32_t)(bytes / elementSize);
}

int ArchiveDir_Eof(FileAccessHandle file)
{
	ArchiveDirFileRecord *record = FileRecord(file, NULL);
	if (record == NULL)
		return -1;
	return record->InArchive ? Archive_StreamEof(&record->Stream) : File_PlainEof(record->PlainFile);
}

int ArchiveDir_IdleCheck(FileAccessHandle file)
{
	ArchiveDirFileRecord *record = FileRecord(file, NULL);
	if (record == NULL)
		return -1;
	return record->InArchive ? Archive_StreamIdleCheck(&record->Stream) : File_PlainIdleCheck(record->PlainFile);
}

int ArchiveDir_IsInArchive(FileAccessHandle file)
{
	ArchiveDirFileRecord *record = FileRecord(file, NULL);
	return record == NULL ? -1 : record->InArchive;
}

int ArchiveDir_ChDir(const wchar_t *path)
{
	return File_SetWorkDirW(path) == 0 ? 0 : -1;
}

int ArchiveDir_GetDir(wchar_t *buffer)
{
	File_GetWorkDirW(buffer, 0x7fffffff);
	return 0;
}

int ArchiveDir_GetDirWithSize(wchar_t *buffer, int sizeInBytes)
{
	File_GetWorkDirW(buffer, sizeInBytes);
	return 0;
}

FileAccessHandle ArchiveDir_FindFirst(const wchar_t *pattern, FileFindEntry *entry)
{
	EnsureLayerStarted();
	ArchiveDirSearch *search = (ArchiveDirSearch *)Mem_AllocZero(sizeof(ArchiveDirSearch), __FILE__, __LINE__);
	if (search == NULL)
		return -1;
	// The archive search runs under the lock: it moves the shared context's
	// current directory for a moment, as opening a member does.
	LockLayer();
	int index;
	uint8_t inner[InnerPathBytes];
	if (ArchiveDir_FindArchiveForPath(pattern, &index, inner, sizeof(inner)) == 0)
	{
		search->InArchive = 1;
		search->ArchiveIndex = index;
		search->FindHandle = Archive_FindFirst(&DirLayer.Archives[index]->Context, inner, entry);
	}
	UnlockLayer();
	if (!search->InArchive)
		search->FindHandle = File_PlainFindFirst(pattern, entry);
	if (search->FindHandle == -1)
	{
		if (search->InArchive)
			ArchiveDir_ReleaseArchive(search->ArchiveIndex);
		Mem_Free(search);
		return -1;
	}
	return (FileAccessHandle)search;
}

int ArchiveDir_FindNext(FileAccessHandle find, FileFindEntry *entry)
{
	if (find == -1 || find == 0)
		return -1;
	ArchiveDirSearch *search = (ArchiveDirSearch *)find;
	if (!search->InArchive)
		return File_PlainFindNext(search->FindHandle, entry);
	ArchiveSearch *archiveSearch = (ArchiveSearch *)search->FindHandle;
	if (Archive_FindNext(archiveSearch, entry) != 0)
		return -1;
	archiveSearch->NextIndex++;
	return 0;
}

int ArchiveDir_FindClose(FileAccessHandle find)
{
	if (find == -1 || find == 0)
		return -1;
	ArchiveDirSearch *search = (ArchiveDirSearch *)find;
	if (search->InArchive)
	{
		Archive_FindClose(search->FindHandle);
		ArchiveDir_ReleaseArchive(search->ArchiveIndex);
	}
	else
		File_PlainFindClose(search->FindHandle);
	Mem_Free(search);
	return 0;
}

// ---------------------------------------------------------------------------
// Start and end.

int Archive_Initialize(void)
{
	if (DirLayer.LockExists)
		return -1;
	EnsureLayerStarted();
	return 0;
}

int Archive_Terminate(void)
{
	if (!DirLayer.Started)
		return -1;
	// Archives that open member files or searches still read from stay
	// until the last of them is closed, so that those handles keep working
	// (and their closes lower their own archive's count); the rest go now.
	ArchiveDir_DropCachedArchives(0);
	LockLayer();
	for (ArchiveCacheEntry *entry : DirLayer.Archives)
		if (entry != NULL)
			entry->Orphaned = 1;
	UnlockLayer();
	DirLayer.RememberedDirLength = 0;
	Thread_DeleteCriticalSection(&DirLayer.Lock);
	DirLayer.LockExists = 0;
	DirLayer.Started = 0;
	return 0;
}

// ---------------------------------------------------------------------------
// The archive cache.

int ArchiveDir_OpenArchive(const wchar_t *path, void *image, uint64_t imageSize, int copy, int skipUnscramble, int index,
	int loadToMemory, int leavePending)
{
	EnsureLayerStarted();
	LockLayer();
	int result = -1;
	if (index >= 0 && index < ZQ_ARCHIVEDIR_MAX_ARCHIVES && DirLayer.Archives[index] != NULL &&
		SameText(DirLayer.Archives[index]->Path, path))
		result = index;
	for (int i = 0; result < 0 && i < ZQ_ARCHIVEDIR_MAX_ARCHIVES; i++)
		if (DirLayer.Archives[i] != NULL && SamePathIgnoringCase(DirLayer.Archives[i]->Path, path))
			result = i;
	if (result >= 0)
	{
		DirLayer.Archives[result]->UseCount++;
		UnlockLayer();
		return result;
	}

	if (DirLayer.ArchiveCount >= ZQ_ARCHIVEDIR_MAX_ARCHIVES)
		ArchiveDir_DropCachedArchives(0);
	ArchiveCacheEntry *entry = NULL;
	if (DirLayer.ArchiveCount < ZQ_ARCHIVEDIR_MAX_ARCHIVES)
		entry = (ArchiveCacheEntry *)Mem_AllocZero(sizeof(ArchiveCacheEntry), __FILE__, __LINE__);
	if (entry != NULL)
	{
		const char *keyString = DirLayer.UseOwnKeyString ? DirLayer.OwnKeyString : NULL;
		int opened;
		// A path too long for the cache is not used: it could not be
		// found there again.
		if (!CopyWhole(entry->Path, CachePathUnits, path))
			opened = -1;
		else if (image != NULL)
			opened = Archive_OpenFromMemory(&entry->Context, image, imageSize, copy, skipUnscramble, keyString, path);
		else if (loadToMemory == 1)
			opened = Archive_OpenFromFileToMemory(&entry->Context, path, keyString, leavePending);
		else
			opened = Archive_OpenFromFile(&entry->Context, path, keyString);
		if (opened == 0)
		{
			int slot = 0;
			while (DirLayer.Archives[slot] != NULL)
				slot++;
			entry->UseCount = 1;
			DirLayer.Archives[slot] = entry;
			DirLayer.ArchiveCount++;
			result = slot;
		}
		else
			Mem_Free(entry);
	}
	UnlockLayer();
	return result;
}

int ArchiveDir_ReleaseArchive(int index)
{
	EnsureLayerStarted();
	LockLayer();
	int result = -1;
	if (index >= 0 && index < ZQ_ARCHIVEDIR_MAX_ARCHIVES && DirLayer.Archives[index] != NULL &&
		DirLayer.Archives[index]->UseCount > 0)
	{
		ArchiveCacheEntry *entry = DirLayer.Archives[index];
		if (--entry->UseCount == 0 && entry->Orphaned)
			FreeCacheEntry(index);
		result = 0;
	}
	UnlockLayer();
	return result;
}

int ArchiveDir_DropCachedArchives(int all)
{
	EnsureLayerStarted();
	LockLayer();
	for (int i = 0; i < ZQ_ARCHIVEDIR_MAX_ARCHIVES; i++)
	{
		ArchiveCacheEntry *entry = DirLayer.Archives[i];
		if (entry == NULL || (!all && entry->UseCount > 0))
			continue;
		FreeCacheEntry(i);
	}
	UnlockLayer();
	return 0;
}

int ArchiveDir_FindArchiveForPath(const wchar_t *path, int *indexOut, void *innerOut, int innerSize)
{
	EnsureLayerStarted();
	LockLayer();
	// The full path, and an upper-cased text the inner path is taken from.
	wchar_t full[FullPathUnits];
	wchar_t upperCopy[FullPathUnits];
	File_BuildFullPathW(path, full, sizeof(full), NULL);
	const wchar_t *upper = full;
	if (!DirLayer.KeepLetterCase)
		Str_ToUpperW(full);
	else
	{
		memcpy(upperCopy, full, sizeof(full));
		Str_ToUpperW(upperCopy);
		upper = upperCopy;
	}

	int index = -1;
	int dirLength = 0;
	bool remembered = true;
	const int rememberedLength = DirLayer.RememberedDirLength;
	if (rememberedLength > 0 && StartsWith(full, DirLayer.RememberedPath, rememberedLength) &&
		IsWideSeparator(full[rememberedLength]))
	{
		// Every path under the remembered archive's directory goes to it.
		index = ArchiveDir_OpenArchive(DirLayer.RememberedPath, NULL, 0, 0, 0, DirLayer.RememberedIndex,
			DirLayer.LoadWholeArchive, 0);
		dirLength = rememberedLength;
	}
	else
	{
		// Every level from the outermost down, as "<directory>.<extension>".
		const wchar_t *extension = DirLayer.UseOwnExtension ? DirLayer.OwnExtension
			: DirLayer.KeepLetterCase                       ? L"zqa"
															: L"ZQA";
		wchar_t candidate[FullPathUnits + OwnExtensionUnits + 2];
		int length = 0;
		int i = 0;
		if (full[0] == L'\\' && full[1] == L'\\')
		{
			candidate[0] = candidate[1] = L'\\';
			length = i = 2;
		}
		int componentLength = 0;
		for (const int start = i; full[i] != 0; i++)
		{
			if (!IsWideSeparator(full[i]) || i == start)
			{
				candidate[length++] = full[i];
				componentLength++;
				continue;
			}
			if (componentLength == 0)
				break;
			int archiveLength = length;
			candidate[archiveLength++] = L'.';
			for (const wchar_t *e = extension; *e != 0; e++)
				candidate[archiveLength++] = *e;
			candidate[archiveLength] = 0;
			index = ArchiveDir_OpenArchive(candidate, NULL, 0, 0, 0, -1, DirLayer.LoadWholeArchive, 0);
			if (index >= 0)
			{
				dirLength = length;
				remembered = CopyWhole(DirLayer.RememberedPath, FullPathUnits, candidate);
				break;
			}
			candidate[length++] = L'\\';
			componentLength = 0;
		}
	}
	if (index < 0)
	{
		UnlockLayer();
		return -1;
	}
	DirLayer.RememberedDirLength = remembered ? dirLength : 0;
	DirLayer.RememberedIndex = index;
	if (indexOut != NULL)
		*indexOut = index;
	if (innerOut != NULL)
		ConvertText(upper + dirLength + 1, -1, Text_WideEncoding(), innerOut, innerSize,
			(TextEncodingId)DirLayer.Archives[index]->Context.NameCodePage);
	UnlockLayer();
	return 0;
}
