// ZqFileWin.cpp
// Plain files on Windows: reads in the calling thread or through a reader
// thread with its read-ahead cache, directory searches, the current
// directory, write-only files and temporary files.

#include "ZqFileWin.h"

#include "ZqChar.h"
#include "ZqFile.h"
#include "ZqLog.h"
#include "ZqMath.h"
#include "ZqMemory.h"
#include "ZqSystemWin.h"

namespace
{

// The largest piece one ReadFile call is given.
const uint64_t ReadPieceBytes = 0x40000000;
// Buffer sizes of the temporary-file names.
const int TempFolderUnits = 1536;
// Counted in bytes: the wide path holds 3072 / 2 = 1536 units, and the narrow path halves it to
// the same 1536 characters.
const int TempPathBytes = 3072;
const int TempExtensionBytes = 64;

// Shared by all reader threads and read again before each wait. NULL selects the plain system
// wait.
FileReaderWaitFunction ReaderWait = NULL;

DWORD SystemReaderWait(HANDLE commandEvent, DWORD milliseconds)
{
	return SystemApiTable.WaitForSingleObject(commandEvent, milliseconds);
}

// Reads bytes from the file's current position, in pieces one ReadFile can
// take; stops at the first short or failed read. Returns the bytes read.
uint64_t ReadWhole(HANDLE file, unsigned char *destination, uint64_t bytes)
{
	uint64_t done = 0;
	while (done < bytes)
	{
		// A request of 0xA0000000 bytes goes out as two pieces of 0x40000000 and one of
		// 0x20000000. A short piece means the end of the file, so no further call is made.
		uint64_t rest = bytes - done;
		DWORD piece = (DWORD)(rest < ReadPieceBytes ? rest : ReadPieceBytes);
		DWORD got = 0;
		if (!SystemApiTable.ReadFile(file, destination + done, piece, &got, NULL))
			break;
		done += got;
		if (got < piece)
			break;
	}
	return done;
}

// Whether a file or search handle from the wrappers is one: they give
// INVALID_HANDLE_VALUE when the system fails and 0 when the narrow copy of
// the name could not be made.
bool IsOpenHandle(HANDLE handle)
{
	return handle != INVALID_HANDLE_VALUE && handle != NULL;
}

// A file opened for reading, or INVALID_HANDLE_VALUE.
HANDLE OpenForReading(const wchar_t *path)
{
	HANDLE file =
		Api_CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
	return IsOpenHandle(file) ? file : INVALID_HANDLE_VALUE;
}

// DoneEvent is manual-reset and stays set while the reader is idle, so this returns at once then
// and can be called repeatedly. The calling thread must pass it before changing the reader's
// request fields or reading its results.
void WaitDone(FileReaderState *reader)
{
	SystemApiTable.WaitForSingleObject(reader->DoneEvent, INFINITE);
}

// Hands a command to the reader thread, which must be idle.
void SendCommand(FileReaderState *reader, int32_t command)
{
	// The order matters. The command has to be stored before the thread is woken, and DoneEvent
	// cleared before CommandEvent is set; otherwise a quick thread could finish first and have its
	// completion wiped out, leaving the caller waiting forever.
	reader->Command = command;
	SystemApiTable.ResetEvent(reader->DoneEvent);
	SystemApiTable.SetEvent(reader->CommandEvent);
}

// Polls the exit code, sleeping for the given milliseconds between looks. A pause of 0 just gives
// up the rest of the time slice.
void WaitForThreadEnd(HANDLE thread, DWORD pause)
{
	DWORD code = STILL_ACTIVE;
	while (SystemApiTable.GetExitCodeThread(thread, &code) && code == STILL_ACTIVE)
		SystemApiTable.Sleep(pause);
}

// To be called once the thread has ended, since it waits on one of these events and sets the
// other.
void CloseEvents(FileReaderState *reader)
{
	SystemApiTable.CloseHandle(reader->CommandEvent);
	SystemApiTable.CloseHandle(reader->DoneEvent);
	reader->CommandEvent = NULL;
	reader->DoneEvent = NULL;
}

// Runs on the reader thread when no command arrived in time, and appends to what is already
// cached. With 200 bytes cached from position 1000 it continues at 1200. A full cache or a failed
// seek leaves everything as it was.
void ReaderFillCache(FileReaderState *reader)
{
	if (reader->File == 0 || reader->CacheCount >= ZQ_FILE_READ_AHEAD_SIZE)
		return;
	if (File_PlatformSetPosition(reader->File, reader->CachePosition + reader->CacheCount) != 0)
		return;
	reader->CacheCount += ReadWhole(reader->File, reader->Cache + reader->CacheCount,
	                                ZQ_FILE_READ_AHEAD_SIZE - reader->CacheCount);
}

// Serves the front of the request from the cache and the rest from the file. With 200 bytes cached
// at 1000, a read of 300 from 1000 takes those 200, reads 100 at 1200, delivers 300 and leaves an
// empty cache starting at 1300.
void ReaderRead(FileReaderState *reader)
{
	unsigned char *destination = reader->ReadDestination;
	reader->Delivered = 0;
	if (reader->Cache != NULL && reader->CachePosition == reader->ReadPosition && reader->CacheCount != 0)
	{
		uint64_t n = reader->ReadCount < reader->CacheCount ? reader->ReadCount : reader->CacheCount;
		Mem_Copy(destination, reader->Cache, (uint32_t)n);
		destination += n;
		reader->ReadPosition += n;
		reader->ReadCount -= n;
		reader->Delivered += n;
		reader->CachePosition += n;
		reader->CacheCount -= n;
		// The remaining bytes move to the front, because the cache's first byte must correspond to
		// CachePosition. The ranges can overlap.
		if (reader->CacheCount != 0)
			Mem_MoveBytes(reader->Cache, reader->Cache + n, (uint32_t)reader->CacheCount);
	}
	if (reader->ReadCount != 0)
	{
		// Read nothing rather than from the wrong place.
		uint64_t got = 0;
		if (File_PlatformSetPosition(reader->File, reader->ReadPosition) == 0)
			got = ReadWhole(reader->File, destination, reader->ReadCount);
		reader->ReadCount = got;
		reader->Delivered += got;
		if (reader->Cache != NULL)
		{
			// The file was read past the cached range or somewhere else entirely, so the cache
			// restarts where this read ended, ready for the next sequential one.
			reader->CachePosition = reader->ReadPosition + got;
			reader->CacheCount = 0;
		}
	}
}

// ExitThread does not return, so the SetEvent at the end of the thread's loop is never reached and
// the event is set here. The state is still written after that, which is why the other side also
// waits for the thread to end before freeing anything.
void ReaderEnd(FileReaderState *reader)
{
	SystemApiTable.SetEvent(reader->DoneEvent);
	reader->Ended = 1;
	SystemApiTable.ExitThread(0);
}

// Copies a wide text into out (capacity in bytes), cut to fit.
void CopyWide(wchar_t *out, int outSize, const wchar_t *text)
{
	// The capacity is converted from bytes to units with one kept for the terminator: 8 bytes hold
	// three characters and the zero.
	int capacity = outSize / (int)sizeof(wchar_t);
	if (capacity <= 0)
		return;
	int i = 0;
	for (; i < capacity - 1 && text[i] != 0; i++)
		out[i] = text[i];
	out[i] = 0;
}

// The buffer must already be terminated. What follows its text is passed on as the remaining size,
// so the result is cut rather than overrun.
void AppendWide(wchar_t *out, int outSize, const wchar_t *text)
{
	int length = 0;
	while (out[length] != 0)
		length++;
	CopyWide(out + length, outSize - length * (int)sizeof(wchar_t), text);
}

// Whether the CHAR-encoding text ends in a backslash that is a character of
// its own, not the second byte of a double-byte character.
bool EndsWithBackslashA(const char *text)
{
	bool last = false;
	for (int i = 0; text[i] != 0;)
	{
		unsigned char lead = (unsigned char)text[i];
		// These are the Shift-JIS lead-byte ranges. In 0x83 0x5C the second byte equals a
		// backslash but belongs to one character, so the answer is false. The test for a following
		// zero keeps a stray lead byte from stepping over the terminator.
		int units = ((lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xFC)) && text[i + 1] != 0 ? 2 : 1;
		last = units == 1 && lead == '\\';
		i += units;
	}
	return last;
}

// The system picks a unique name and creates an empty file for it; that placeholder is removed and
// the final name created anew. The extension is given without its dot and appended to the full
// name, so "tmp1A.tmp" with "wav" becomes "tmp1A.tmp.wav". Returns 0 on failure, not
// INVALID_HANDLE_VALUE.
HANDLE CreateTempFileWide(wchar_t *pathOut, int pathOutSize, const wchar_t *extension)
{
	wchar_t folder[TempFolderUnits];
	if (Api_GetTempPathW(TempFolderUnits, folder) == 0)
		return 0;
	int length = 0;
	while (folder[length] != 0)
		length++;
	if (length == 0 || folder[length - 1] != '\\')
		AppendWide(folder, sizeof(folder), L"\\");
	wchar_t unique[MAX_PATH];
	if (Api_GetTempFileNameW(folder, L"tmp", 0, unique) == 0)
		return 0;
	wchar_t path[TempPathBytes / sizeof(wchar_t)];
	File_BuildFullPathW(unique, path, sizeof(path), NULL);
	if (extension != NULL)
	{
		AppendWide(path, sizeof(path), L".");
		AppendWide(path, sizeof(path), extension);
		// The unique name itself is not the file: remove its placeholder.
		Api_DeleteFileW(unique);
	}
	// CREATE_NEW fails on an existing file, so whatever has this name is deleted first. Without an
	// extension that is the placeholder itself.
	Api_DeleteFileW(path);
	HANDLE file = Api_CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
	if (!IsOpenHandle(file))
		return 0;
	if (pathOut != NULL)
		CopyWide(pathOut, pathOutSize, path);
	return file;
}

// The same steps for systems without usable wide calls. Names are built in the CHAR encoding, and
// the extension and the resulting path are converted on the way in and out.
HANDLE CreateTempFileNarrow(wchar_t *pathOut, int pathOutSize, const wchar_t *extension)
{
	EnsureDefaultEncodings();
	int32_t charEncoding = Text_GetCharEncoding();
	int32_t wideEncoding = Text_GetWideEncoding();
	char folder[TempFolderUnits];
	if (SystemApiTable.GetTempPathA(sizeof(folder), folder) == 0)
		return 0;
	if (!EndsWithBackslashA(folder))
		Str_AppendBoundedA(folder, sizeof(folder), "\\");
	char unique[MAX_PATH];
	if (SystemApiTable.GetTempFileNameA(folder, "tmp", 0, unique) == 0)
		return 0;
	char path[TempPathBytes / 2];
	File_BuildFullPath(unique, path, sizeof(path), NULL);
	if (extension != NULL)
	{
		char narrowExtension[TempExtensionBytes];
		ConvertText(extension, -1, wideEncoding, narrowExtension, sizeof(narrowExtension), charEncoding);
		Str_AppendBoundedA(path, sizeof(path), ".");
		Str_AppendBoundedA(path, sizeof(path), narrowExtension);
		SystemApiTable.DeleteFileA(unique);
	}
	SystemApiTable.DeleteFileA(path);
	HANDLE file = SystemApiTable.CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
	if (file == INVALID_HANDLE_VALUE)
		return 0;
	if (pathOut != NULL)
		ConvertText(path, -1, charEncoding, pathOut, pathOutSize, wideEncoding);
	return file;
}

} // namespace

// ---------------------------------------------------------------------------
// Reading

int File_PlatformOpen(PlainFileRecord *record, const wchar_t *path, int useReadAhead, int blockRead)
{
	(void)blockRead;
	// The record has to arrive zeroed: Cache is assigned here just for read-ahead, and Error is
	// set by the thread but never cleared.
	EnsureSystemApisBound();
	PlainFilePlatform *platform = &record->Platform;
	// Asynchronous reading needs the thread even without read-ahead; in that case no cache is
	// allocated.
	platform->Threaded = useReadAhead != 0 || record->AsyncRead != 0 ? 1 : 0;
	platform->ReadAhead = useReadAhead;

	HANDLE file = OpenForReading(path);
	if (file == INVALID_HANDLE_VALUE)
		return -1;
	DWORD high = 0;
	DWORD low = SystemApiTable.GetFileSize(file, &high);
	record->Size = ((uint64_t)high << 32) | low;
	if (!platform->Threaded)
	{
		platform->File = file;
		return 0;
	}
	// The reader thread opens the file again on its own.
	SystemApiTable.CloseHandle(file);

	FileReaderState *reader = &platform->Reader;
	int pathUnits = 0;
	while (path[pathUnits] != 0)
		pathUnits++;
	// A path cut to fit would name another file.
	if (pathUnits >= ZQ_FILE_READER_PATH_UNITS)
		return -1;
	if (useReadAhead)
	{
		reader->Cache = (unsigned char *)Mem_Allocate(ZQ_FILE_READ_AHEAD_SIZE, __FILE__, __LINE__);
		if (reader->Cache == NULL)
		{
			Log_AddTextUtf16(L"ファイル読み込みキャッシュ用メモリの確保に失敗しました\n");
			return -1;
		}
	}
	reader->File = 0;
	reader->Thread = NULL;
	// Both events are manual-reset. CommandEvent starts clear, so the new thread sleeps, and
	// DoneEvent starts set, meaning idle.
	reader->CommandEvent = SystemApiTable.CreateEventA(NULL, TRUE, FALSE, NULL);
	reader->DoneEvent = SystemApiTable.CreateEventA(NULL, TRUE, TRUE, NULL);
	if (reader->CommandEvent != NULL && reader->DoneEvent != NULL)
		reader->Thread = SystemApiTable.CreateThread(NULL, 0, File_ReaderThread, reader, 0, &reader->ThreadId);
	if (reader->Thread == NULL)
	{
		Mem_Free(reader->Cache);
		reader->Cache = NULL;
		if (reader->CommandEvent != NULL)
			SystemApiTable.CloseHandle(reader->CommandEvent);
		if (reader->DoneEvent != NULL)
			SystemApiTable.CloseHandle(reader->DoneEvent);
		Log_AddTextUtf16(L"ファイルアクセス専用スレッドの作成に失敗しました\n");
		return -1;
	}
	SystemApiTable.SetThreadPriority(reader->Thread, THREAD_PRIORITY_LOWEST);

	// The thread is still waiting for its first command, so the path can be written without a
	// lock. The extra unit is the terminator.
	Mem_Copy(reader->Path, path, (uint32_t)((pathUnits + 1) * sizeof(wchar_t)));
	SendCommand(reader, ZQ_FILE_READER_OPEN);
	// Waited for even in asynchronous mode, so that a failed open is reported by this call.
	WaitDone(reader);
	if (reader->Error == 1)
	{
		Mem_Free(reader->Cache);
		reader->Cache = NULL;
		// After a failed open the thread ends by itself, so no END command is sent, but its
		// handles are closed only once it is gone.
		WaitForThreadEnd(reader->Thread, 0);
		CloseEvents(reader);
		SystemApiTable.CloseHandle(reader->Thread);
		reader->Thread = NULL;
		Log_AddTextUtf16(L"ファイルのオープンに失敗しました\n");
		return -1;
	}
	return 0;
}

// Returns bytes, not elements. An asynchronous read returns the requested amount before anything
// has arrived, so the buffer must stay valid until File_PlatformIdleCheck reports idle.
uint64_t File_PlatformRead(void *buffer, uint32_t elementSize, uint32_t count, PlainFileRecord *record)
{
	EnsureSystemApisBound();
	PlainFilePlatform *platform = &record->Platform;
	uint64_t bytes = (uint64_t)elementSize * count;
	if (!platform->Threaded)
		return ReadWhole(platform->File, (unsigned char *)buffer, bytes);

	FileReaderState *reader = &platform->Reader;
	// An earlier asynchronous command may still be using the request fields.
	WaitDone(reader);
	reader->ReadDestination = (unsigned char *)buffer;
	// The threaded read starts at the record's own position, not where the last command left the
	// file.
	reader->ReadPosition = record->Position;
	reader->ReadCount = bytes;
	SendCommand(reader, ZQ_FILE_READER_READ);
	if (record->AsyncRead)
		return bytes;
	WaitDone(reader);
	return reader->Delivered;
}

// In asynchronous mode 0 means that the seek was handed over, not that it succeeded.
int File_PlatformSeek(PlainFileRecord *record, uint64_t position)
{
	EnsureSystemApisBound();
	PlainFilePlatform *platform = &record->Platform;
	if (!platform->Threaded)
		return File_PlatformSetPosition(platform->File, position);

	FileReaderState *reader = &platform->Reader;
	WaitDone(reader);
	reader->SeekPosition = position;
	SendCommand(reader, ZQ_FILE_READER_SEEK);
	if (record->AsyncRead)
		return 0;
	WaitDone(reader);
	return reader->SeekFailed ? -1 : 0;
}

int File_PlatformSetPosition(HANDLE file, uint64_t position)
{
	EnsureSystemApisBound();
	// SetFilePointer takes the position in two halves: 0x100000010 becomes high 1 and low 0x10.
	LONG high = (LONG)(position >> 32);
	DWORD result = SystemApiTable.SetFilePointer(file, (LONG)(uint32_t)position, &high, FILE_BEGIN);
	// 0xFFFFFFFF is also a valid low half, as in position 0x1FFFFFFFF, so the last error decides
	// whether the call failed.
	if (result == INVALID_SET_FILE_POINTER && SystemApiTable.GetLastError() != NO_ERROR)
		return -1;
	return 0;
}

int File_PlatformIdleCheck(PlainFileRecord *record)
{
	EnsureSystemApisBound();
	if (!record->Platform.Threaded)
		return 1;
	// A timeout of 0 asks without waiting. A file read in the calling thread is idle at any time.
	return SystemApiTable.WaitForSingleObject(record->Platform.Reader.DoneEvent, 0) != WAIT_TIMEOUT ? 1 : 0;
}

int File_PlatformClose(PlainFileRecord *record)
{
	EnsureSystemApisBound();
	PlainFilePlatform *platform = &record->Platform;
	if (!platform->Threaded)
		return SystemApiTable.CloseHandle(platform->File) ? 0 : -1;

	FileReaderState *reader = &platform->Reader;
	// Lets a running asynchronous read finish, since it still writes to the caller's buffer.
	WaitDone(reader);
	SendCommand(reader, ZQ_FILE_READER_END);
	WaitDone(reader);
	// DoneEvent is set shortly before the thread really ends, so the cache and handles must wait
	// for the end itself.
	WaitForThreadEnd(reader->Thread, 1);
	Mem_Free(reader->Cache);
	reader->Cache = NULL;
	SystemApiTable.CloseHandle(reader->Thread);
	reader->Thread = NULL;
	CloseEvents(reader);
	return 0;
}

DWORD WINAPI File_ReaderThread(void *parameter)
{
	FileReaderState *reader = (FileReaderState *)parameter;
	for (;;)
	{
		FileReaderWaitFunction wait = ReaderWait != NULL ? ReaderWait : SystemReaderWait;
		// Without a cache there is nothing to do when idle, so the thread sleeps until a command
		// comes. With one, each timeout triggers a fill; a command sent meanwhile keeps
		// CommandEvent set and is picked up by the next wait.
		if (wait(reader->CommandEvent, reader->Cache != NULL ? ZQ_FILE_READ_AHEAD_IDLE_MS : INFINITE) == WAIT_TIMEOUT)
		{
			ReaderFillCache(reader);
			continue;
		}
		SystemApiTable.ResetEvent(reader->CommandEvent);
		SystemApiTable.ResetEvent(reader->DoneEvent);
		switch (reader->Command)
		{
		case ZQ_FILE_READER_OPEN:
			reader->File = OpenForReading(reader->Path);
			if (reader->File == INVALID_HANDLE_VALUE)
			{
				reader->File = 0;
				reader->Error = 1;
				ReaderEnd(reader);
			}
			break;
		case ZQ_FILE_READER_CLOSE_FILE:
			SystemApiTable.CloseHandle(reader->File);
			reader->File = 0;
			break;
		case ZQ_FILE_READER_READ:
			ReaderRead(reader);
			break;
		case ZQ_FILE_READER_SEEK:
			reader->SeekFailed = File_PlatformSetPosition(reader->File, reader->SeekPosition) != 0;
			// Cached bytes belong to the old position, so they are dropped even if the seek
			// failed.
			if (reader->Cache != NULL)
			{
				reader->CachePosition = reader->SeekPosition;
				reader->CacheCount = 0;
			}
			break;
		case ZQ_FILE_READER_END:
			if (reader->File != 0)
				SystemApiTable.CloseHandle(reader->File);
			reader->File = 0;
			ReaderEnd(reader);
			break;
		default:
			break;
		}
		// Reached after unknown commands too, so that a sender waiting on DoneEvent is not left
		// hanging.
		SystemApiTable.SetEvent(reader->DoneEvent);
	}
}

// NULL restores the system wait. A replacement must return WAIT_TIMEOUT to start a cache fill; any
// other result is treated as an arrived command.
void File_SetReaderWaitFunction(FileReaderWaitFunction wait)
{
	ReaderWait = wait;
}

// ---------------------------------------------------------------------------
// Directories

int File_PlatformChDir(const wchar_t *path)
{
	EnsureSystemApisBound();
	return Api_SetCurrentDirectoryW(path);
}

int File_PlatformGetDir(wchar_t *buffer, int sizeInBytes)
{
	EnsureSystemApisBound();
	// The system call counts in wide units of 2 bytes, so the byte size is halved.
	return (int)Api_GetCurrentDirectoryW((DWORD)(sizeInBytes / 2), buffer);
}

int File_PlatformFindFirst(PlainFindRecord *find, const wchar_t *pattern, FileFindEntry *entry)
{
	EnsureSystemApisBound();
	WIN32_FIND_DATAW data;
	find->FindHandle = Api_FindFirstFileW(pattern, &data);
	if (!IsOpenHandle(find->FindHandle))
	{
		// Both failure values become one, so the record never keeps a NULL search handle.
		find->FindHandle = INVALID_HANDLE_VALUE;
		return -1;
	}
	if (entry != NULL)
		File_FindDataToEntry(&data, entry);
	return 0;
}

// The end of the matches and a real failure both give -1.
int File_PlatformFindNext(PlainFindRecord *find, FileFindEntry *entry)
{
	EnsureSystemApisBound();
	WIN32_FIND_DATAW data;
	if (!Api_FindNextFileW(find->FindHandle, &data))
		return -1;
	if (entry != NULL)
		File_FindDataToEntry(&data, entry);
	return 0;
}

int File_PlatformFindClose(PlainFindRecord *find)
{
	EnsureSystemApisBound();
	return SystemApiTable.FindClose(find->FindHandle) ? 0 : -1;
}

void File_FindDataToEntry(const WIN32_FIND_DATAW *findData, FileFindEntry *entry)
{
	CopyWide(entry->Name, sizeof(entry->Name), findData->cFileName);
	entry->IsDirectory = (findData->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? 1 : 0;
	// The size comes in two 32-bit halves: high 1 and low 0 is 4 GiB.
	entry->Size = ((uint64_t)findData->nFileSizeHigh << 32) | findData->nFileSizeLow;
	System_FileTimeToLocalDateTime(&findData->ftCreationTime, &entry->CreationTime);
	System_FileTimeToLocalDateTime(&findData->ftLastWriteTime, &entry->LastWriteTime);
}

// ---------------------------------------------------------------------------
// Writing

HANDLE File_CreateTempFile(wchar_t *pathOut, int pathOutSize, const wchar_t *extension)
{
	EnsureSystemApisBound();
	if (SystemApiTable.WideApiUsable)
		return CreateTempFileWide(pathOut, pathOutSize, extension);
	return CreateTempFileNarrow(pathOut, pathOutSize, extension);
}

int File_PlatformWriteClose(HANDLE file)
{
	EnsureSystemApisBound();
	return SystemApiTable.CloseHandle(file);
}

int File_PlatformWriteSeek(HANDLE file, int64_t offset, int origin)
{
	EnsureSystemApisBound();
	// An origin other than the current position or the end counts from the beginning.
	DWORD method = origin == ZQ_SEEK_CUR ? FILE_CURRENT : origin == ZQ_SEEK_END ? FILE_END : FILE_BEGIN;
	// The sign survives the split: -16 gives high -1 and low 0xFFFFFFF0, which moves backwards.
	LONG high = (LONG)((uint64_t)offset >> 32);
	DWORD result = SystemApiTable.SetFilePointer(file, (LONG)(uint32_t)offset, &high, method);
	if (result == INVALID_SET_FILE_POINTER && SystemApiTable.GetLastError() != NO_ERROR)
		return -1;
	return 0;
}

int File_PlatformWriteWrite(HANDLE file, const void *data, uint32_t size, uint32_t *writtenOut)
{
	EnsureSystemApisBound();
	DWORD written = 0;
	BOOL ok = SystemApiTable.WriteFile(file, data, size, &written, NULL);
	// Set on failure as well, and a short count alone is not reported as an error, so callers who
	// care must compare it with size.
	if (writtenOut != NULL)
		*writtenOut = written;
	return ok ? 0 : -1;
}

int File_PlatformInitialize(void)
{
	return 0;
}

int File_PlatformTerminate(void)
{
	return 0;
}
