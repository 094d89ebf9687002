// ZqFile.cpp
// The file-access table and its plain set, the two stream tables, the
// conversion of a caller's CHAR-form table, the path builders and the File
// handle type.

#include "ZqFile.h"

#include "ZqArchive_.h"
#include "ZqChar.h"
#include "ZqLog.h"
#include "ZqMath.h"
#include "ZqMemory.h"

namespace
{

// Sizes of the work buffers of paths, in bytes.
const int FullPathBytes = 3072;
// Holds 767 two-byte characters and the terminator, half the room that FullPathBytes gives a
// UTF-16 path.
const int CharPathBytes = 1536;
// The capacity passed where a caller gives none.
const int UnboundedSize = 0x7fffffff;

// The plain set.
constexpr FileAccessTable PlainAccessSet = {
	File_PlainOpen,     File_PlainClose,     File_PlainTell,           File_PlainSeek,
	File_PlainRead,     File_PlainEof,       File_PlainIdleCheck,      File_PlainIsInArchive,
	File_PlainChDir,    File_PlainGetDir,    File_PlainGetDirWithSize, File_PlainFindFirst,
	File_PlainFindNext, File_PlainFindClose,
};

// The set installed by default: the archive-as-directory layer, which
// serves a path from an archive standing in for one of its directories,
// else from the plain file.
constexpr FileAccessTable DefaultAccessSet = {
	ArchiveDir_Open,     ArchiveDir_Close,     ArchiveDir_Tell,           ArchiveDir_Seek,
	ArchiveDir_Read,     ArchiveDir_Eof,       ArchiveDir_IdleCheck,      ArchiveDir_IsInArchive,
	ArchiveDir_ChDir,    ArchiveDir_GetDir,    ArchiveDir_GetDirWithSize, ArchiveDir_FindFirst,
	ArchiveDir_FindNext, ArchiveDir_FindClose,
};

// These look the access table up at each call, so a newly installed table also serves streams that
// are already open. A file must therefore be used and closed under a table that understands its
// handle.
constexpr StreamFunctions FileStreamSet = {
	File_StreamTell, File_StreamSeek, File_StreamRead, File_StreamEof, File_StreamIdleCheck, File_StreamClose,
};

constexpr StreamFunctions MemStreamSet = {
	File_MemStreamTell, File_MemStreamSeek,      File_MemStreamRead,
	File_MemStreamEof,  File_MemStreamIdleCheck, File_MemStreamClose,
};

// The module's one shared state. The tables are held by value, so a caller's table need not
// outlive the call that installs it.
struct FileModuleState
{
	// Set only after the platform layer has started, and cleared by File_Terminate.
	int32_t Initialized;
	// The set that current-directory calls, file streams and the release of File handles go
	// through.
	FileAccessTable AccessTable;
	FileAccessTableA CharTable; // a caller's CHAR-form table
	StreamFunctions FileStreams;
	StreamFunctions MemStreams;
	int32_t PlainAccess;        // 1: the default set is the plain set
	int32_t RootPrefixCount;    // root prefixes the path builders recognise
	const char *const *RootPrefixes;
	int32_t LeadingSeparator;   // a leading separator names the current drive
};

// Initialised by position, so the values must follow the order of the fields. The access table is
// already filled here, and file calls reach the default set even before File_Initialize.
FileModuleState FileState = {0, DefaultAccessSet, {}, FileStreamSet, MemStreamSet, 0, 0, NULL, 1};

// A plain handle is the address of its record, so this holds only for handles that File_PlainOpen
// returned.
PlainFileRecord *PlainRecord(FileAccessHandle file)
{
	return (PlainFileRecord *)file;
}

FileAccessHandle StreamHandle(void *file)
{
	return (FileAccessHandle)file;
}

// The defaults are put in place before the query, so a conversion made before any other set-up
// still has an encoding to work with.
int32_t CharEncoding(void)
{
	EnsureDefaultEncodings();
	return Text_GetCharEncoding();
}

int32_t WideEncoding(void)
{
	EnsureDefaultEncodings();
	return Text_GetWideEncoding();
}

// ---------------------------------------------------------------------------
// Path text, over UTF-16 or the CHAR encoding: a character is one unit, a
// surrogate pair, or a Shift-JIS lead byte with the byte after it.

inline bool IsSeparator(unsigned unit)
{
	// Only meaningful at the start of a character: the second byte of a Shift-JIS character can be
	// 0x5C, the value of a backslash. Callers step with CharUnits for this reason.
	return unit == '\\' || unit == '/';
}

inline int CharUnits(const wchar_t *text)
{
	// A high surrogate right before the terminator counts as one unit, so a walk by CharUnits
	// cannot step over the terminator.
	return text[0] >= 0xD800 && text[0] <= 0xDBFF && text[1] != 0 ? 2 : 1;
}

// Uses the Shift-JIS lead ranges whatever CharEncoding returns. A lead byte before the terminator
// counts as one, as in the wide form.
inline int CharUnits(const char *text)
{
	unsigned char lead = (unsigned char)text[0];
	return ((lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xFC)) && text[1] != 0 ? 2 : 1;
}

// Goes through the unsigned type of the same width, because a plain char may be signed: the byte
// 0x83 would otherwise widen to 0xFFFFFF83 and match no comparison.
template <typename Unit> inline unsigned UnitValue(Unit unit)
{
	return sizeof(Unit) == 1 ? (unsigned char)unit : (unsigned)(uint16_t)unit;
}

// A letter, a digit or a multi-unit character: what a drive or volume name
// is made of. Returns its units, or 0.
template <typename Unit> int DriveNameChar(const Unit *text)
{
	unsigned c = UnitValue(text[0]);
	if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
		return 1;
	int units = CharUnits(text);
	return units > 1 ? units : 0;
}

// The units of a drive name and its colon at the start of text, or 0.
template <typename Unit> int DriveLength(const Unit *text)
{
	// "C:\a" gives 2. "data\x" gives 0, because the scan stops at the separator and finds no colon
	// there. A name of several characters is accepted as well as a single letter.
	int i = 0;
	for (int units; (units = DriveNameChar(text + i)) != 0;)
		i += units;
	return text[i] == ':' ? i + 1 : 0;
}

// The part of a full path that ".." never removes: a drive up to its colon,
// or the two separators of a network path.
template <typename Unit> int RootLength(const Unit *text)
{
	// Both separators must be the same one, so "\/" does not start a network path.
	if (IsSeparator(UnitValue(text[0])) && text[1] == text[0])
		return 2;
	return DriveLength(text);
}

// A bounded, 0-terminated text under construction.
template <typename Unit> struct PathWriter
{
	Unit *Out;
	int Capacity; // units, terminator included
	// Units written so far, without the terminator; it stays at or below Capacity - 1, which
	// leaves Terminate its place.
	int Length;

	void Terminate()
	{
		Out[Length] = 0;
	}

	// Appends the characters of text[0..units) that fit, whole.
	void Append(const Unit *text, int units)
	{
		for (int i = 0; i < units;)
		{
			// The last unit of the range counts as one, so the test for a pair never looks past
			// units.
			int n = i + 1 < units ? CharUnits(text + i) : 1;
			// Stops at the first character that does not fit. With Capacity 4 and Length 2, a
			// two-unit character would need 2 + 2 > 3, so it is left out whole instead of being
			// halved.
			if (Length + n > Capacity - 1)
				break;
			for (int k = 0; k < n; k++)
				Out[Length++] = text[i + k];
			i += n;
		}
		Terminate();
	}

	void AppendText(const Unit *text)
	{
		int units = 0;
		while (text[units] != 0)
			units++;
		Append(text, units);
	}

	// Where the separators lie among the characters from start on: the
	// position of the last one and of the one before it (-1 for none).
	void FindSeparators(int start, int *last, int *beforeLast) const
	{
		*last = -1;
		*beforeLast = -1;
		// Walks forward from a character boundary. A search backwards from the end could take the
		// second byte of a Shift-JIS character for a backslash.
		for (int i = start; i < Length; i += CharUnits(Out + i))
		{
			if (IsSeparator(UnitValue(Out[i])))
			{
				*beforeLast = *last;
				*last = i;
			}
		}
	}

	// Scans from the start for the same reason: the last unit alone does not show whether it is a
	// separator or a trail byte.
	bool EndsWithSeparator() const
	{
		int last, beforeLast;
		FindSeparators(0, &last, &beforeLast);
		return last >= 0 && last == Length - 1;
	}

	// "..": removes the last component and the separator before it, never
	// the root.
	void RemoveLastComponent(int root)
	{
		// With root 2, "C:\a\b" has separators at 2 and 4 and is cut at 4 to "C:\a"; a second call
		// cuts at 2 and leaves "C:".
		int last, beforeLast;
		FindSeparators(root, &last, &beforeLast);
		int end = Length;
		int cut = last;
		if (last >= 0 && last == Length - 1)
		{
			// A trailing separator does not count as a component: "C:\a\" is cut at the separator
			// before "a", giving "C:".
			end = last;
			cut = beforeLast;
		}
		// Nothing stands after the root, so any further ".." has no effect.
		if (end <= root)
			return;
		// Without a separator after the root, the cut falls back to the root itself: "\\srv" with
		// root 2 becomes "\\".
		Length = cut >= root ? cut : root;
		Terminate();
	}

	void AppendComponent(const Unit *component, int units)
	{
		// No separator goes in front of the first component of an empty text, nor after the two of
		// a network root; "C:" does get one.
		if (Length > 0 && !EndsWithSeparator())
		{
			const Unit separator = '\\';
			Append(&separator, 1);
		}
		Append(component, units);
	}
};

// Whether the root prefix matches the start of path: slash and backslash
// compare equal, everything else exactly.
template <typename Unit> bool PrefixMatches(const char *prefix, const Unit *path)
{
	int i = 0;
	for (; prefix[i] != 0; i++)
	{
		// Compared byte against unit and with case. A path shorter than the prefix fails at its
		// terminator, before anything past it is read.
		unsigned p = (unsigned char)prefix[i];
		unsigned c = UnitValue(path[i]);
		if (c == 0)
			return false;
		if (IsSeparator(p) ? !IsSeparator(c) : p != c)
			return false;
	}
	return true;
}

// Writes the root first, then adds the components one by one while resolving "." and "..". From
// "C:\a\b", the path "..\x.txt" starts as the whole directory, is cut to "C:\a" and ends as
// "C:\a\x.txt". Out is written while the inputs are still being read, so it must not overlap path
// or currentDir.
template <typename Unit> void BuildFullPath(const Unit *path, Unit *out, int outSize, const Unit *currentDir)
{
	// outSize is in bytes, the writer counts in units. With no room for even a terminator, out is
	// left untouched.
	PathWriter<Unit> writer = {out, outSize / (int)sizeof(Unit), 0};
	if (writer.Capacity <= 0)
		return;
	writer.Terminate();
	if (path == NULL)
	{
		// A null path gives the current directory as it stands, with no component resolved.
		writer.AppendText(currentDir);
		return;
	}

	// The root of the output.
	int i = 0;
	// Stays -1 unless a root prefix sets it; every other form derives the root from the text
	// written.
	int root = -1;
	if (IsSeparator(UnitValue(path[0])) && path[1] == path[0])
	{
		// Written as backslashes whichever separator the path used, so "//srv" comes out as
		// "\\srv".
		const Unit network[2] = {'\\', '\\'};
		writer.Append(network, 2);
		i = 2;
	}
	// i is the part of the path already used as its root, and a value above 0 also ends this loop.
	// The first match wins, so a longer prefix must stand before a shorter one that it begins
	// with.
	for (int p = 0; i == 0 && p < FileState.RootPrefixCount; p++)
	{
		const char *prefix = FileState.RootPrefixes[p];
		if (!PrefixMatches(prefix, path))
			continue;
		for (; prefix[i] != 0; i++)
		{
			// Each prefix byte becomes one unit unchanged, without conversion. The output takes
			// the spelling of the prefix, not that of the path.
			const Unit unit = (Unit)(unsigned char)prefix[i];
			writer.Append(&unit, 1);
		}
		// The whole prefix becomes the root, so ".." stops at its end.
		root = i;
	}
	if (i == 0)
	{
		int drive = DriveLength(path);
		if (drive > 0)
		{
			writer.Append(path, drive);
			i = drive;
			// The separator is dropped here because AppendComponent writes its own; "C:a" and
			// "C:\a" both give "C:\a".
			if (IsSeparator(UnitValue(path[i])))
				i++;
		}
		else if (FileState.LeadingSeparator == 1 && IsSeparator(UnitValue(path[0])))
		{
			// Takes up to two units, the letter and the colon: with "D:\x" as the current
			// directory, "\a" becomes "D:\a". The two tests keep an empty or one-unit directory
			// from being read past its end.
			int units = currentDir[0] == 0 ? 0 : currentDir[1] == 0 ? 1 : 2;
			writer.Append(currentDir, units);
			i = 1;
		}
		else
		{
			// A relative path continues the whole current directory. With LeadingSeparator not 1,
			// a path that starts with one separator comes here too.
			writer.AppendText(currentDir);
		}
	}
	// Read from the output, not from the path, because the root may have come from the current
	// directory.
	if (root < 0)
		root = RootLength(out);

	// The components.
	while (path[i] != 0)
	{
		// A run of separators counts as one, and separators at the end add nothing.
		while (IsSeparator(UnitValue(path[i])))
			i++;
		if (path[i] == 0)
			break;
		int start = i;
		// Steps by whole characters, so a trail byte equal to a backslash does not split a name.
		while (path[i] != 0 && !IsSeparator(UnitValue(path[i])))
			i += CharUnits(path + i);
		int units = i - start;
		if (units == 1 && path[start] == '.')
			continue;
		// The length is part of the test, so a name such as "..." or "..a" is an ordinary
		// component.
		if (units == 2 && path[start] == '.' && path[start + 1] == '.')
			writer.RemoveLastComponent(root);
		else
			writer.AppendComponent(path + start, units);
	}
}

// Copies text[0..units) into out (capacity in bytes), whole characters only.
void CopyUnits(wchar_t *out, int outSize, const wchar_t *text, int units)
{
	PathWriter<wchar_t> writer = {out, outSize / (int)sizeof(wchar_t), 0};
	if (writer.Capacity <= 0)
		return;
	writer.Append(text, units);
}

// ---------------------------------------------------------------------------
// The conversion wrappers over a caller's CHAR-form table.

void ToCharEncoding(const wchar_t *path, char (&narrow)[CharPathBytes])
{
	// The buffer is passed as a reference to its array, so sizeof gives its 1536 bytes and not the
	// size of a pointer.
	ConvertText(path, -1, WideEncoding(), narrow, sizeof(narrow), CharEncoding());
}

// The narrow path lives only for the duration of the call, so the caller's Open must copy it if it
// needs it later.
FileAccessHandle File_CharTableOpen(const wchar_t *path, int useReadAhead, int blockRead, int asyncRead)
{
	char narrow[CharPathBytes];
	ToCharEncoding(path, narrow);
	return FileState.CharTable.Open(narrow, useReadAhead, blockRead, asyncRead);
}

// Handles are the caller's own values and pass through unchanged in both directions; only path and
// directory text and find entries need converting.
int File_CharTableClose(FileAccessHandle file)
{
	return FileState.CharTable.Close(file);
}

int64_t File_CharTableTell(FileAccessHandle file)
{
	return FileState.CharTable.Tell(file);
}

int File_CharTableSeek(FileAccessHandle file, int64_t offset, int origin)
{
	return FileState.CharTable.Seek(file, offset, origin);
}

uint32_t File_CharTableRead(void *buffer, uint32_t elementSize, uint32_t count, FileAccessHandle file)
{
	return FileState.CharTable.Read(buffer, elementSize, count, file);
}

int File_CharTableEof(FileAccessHandle file)
{
	return FileState.CharTable.Eof(file);
}

int File_CharTableIdleCheck(FileAccessHandle file)
{
	return FileState.CharTable.IdleCheck(file);
}

int File_CharTableChDir(const wchar_t *path)
{
	char narrow[CharPathBytes];
	ToCharEncoding(path, narrow);
	return FileState.CharTable.ChDir(narrow);
}

// Fetches the caller's directory into a local buffer and converts it into
// buffer (size bytes). The caller's with-size form is told the local
// buffer's real size, never more.
int CharTableGetDir(wchar_t *buffer, int size)
{
	char narrow[CharPathBytes];
	// If the callback writes nothing, the conversion then sees an empty text instead of stray
	// bytes.
	narrow[0] = 0;
	int result;
	if (FileState.CharTable.GetDirWithSize != NULL)
		result = FileState.CharTable.GetDirWithSize(narrow, size < (int)sizeof(narrow) ? size : (int)sizeof(narrow));
	else
		result = FileState.CharTable.GetDir(narrow);
	// Runs whatever the callback returned; the result handed back is the callback's own.
	ConvertText(narrow, -1, CharEncoding(), buffer, size, WideEncoding());
	return result;
}

int File_CharTableGetDir(wchar_t *buffer)
{
	// This form carries no size, so the conversion gets no real limit and the buffer must be large
	// enough for the directory.
	return CharTableGetDir(buffer, UnboundedSize);
}

int File_CharTableGetDirWithSize(wchar_t *buffer, int sizeInBytes)
{
	return CharTableGetDir(buffer, sizeInBytes);
}

FileAccessHandle File_CharTableFindFirst(const wchar_t *pattern, FileFindEntry *entry)
{
	char narrow[CharPathBytes];
	ToCharEncoding(pattern, narrow);
	FileFindEntryA local;
	// The entry is converted even when the search finds nothing, and zeroing makes that an empty
	// name with zero fields unless the callback fills it.
	Mem_Fill(&local, 0, sizeof(local));
	FileAccessHandle find = FileState.CharTable.FindFirst(narrow, &local);
	if (entry != NULL)
		File_ConvertFindEntryToW(&local, entry);
	return find;
}

int File_CharTableFindNext(FileAccessHandle find, FileFindEntry *entry)
{
	FileFindEntryA local;
	Mem_Fill(&local, 0, sizeof(local));
	// The local entry is cleared for each step, so nothing of the previous entry carries over.
	int result = FileState.CharTable.FindNext(find, &local);
	if (entry != NULL)
		File_ConvertFindEntryToW(&local, entry);
	return result;
}

int File_CharTableFindClose(FileAccessHandle find)
{
	return FileState.CharTable.FindClose(find);
}

// The conversion wrappers as a set; slot 7 keeps what the table held.
constexpr FileAccessTable CharTableSet = {
	File_CharTableOpen,     File_CharTableClose,     File_CharTableTell,           File_CharTableSeek,
	File_CharTableRead,     File_CharTableEof,       File_CharTableIdleCheck,      NULL,
	File_CharTableChDir,    File_CharTableGetDir,    File_CharTableGetDirWithSize, File_CharTableFindFirst,
	File_CharTableFindNext, File_CharTableFindClose,
};

int File_HandleCreate(HandleHeader *record)
{
	(void)record;
	return 0;
}

} // namespace

// ---------------------------------------------------------------------------
// Seeking

// The target of a seek over size bytes from position, clamped to 0..size.
// Returns 0, or -1 for an origin other than 0, 1 and 2.
int File_SeekTarget(uint64_t position, uint64_t size, int64_t offset, int origin, uint64_t *target)
{
	// Clamps instead of failing: from position 10 of 100 bytes, an offset of -30 gives 0 and one
	// of 95 gives 100. The target is not written when the origin is unknown, so callers must check
	// the result first.
	uint64_t base;
	switch (origin)
	{
	case ZQ_SEEK_SET: base = 0; break;
	case ZQ_SEEK_CUR: base = position; break;
	case ZQ_SEEK_END: base = size; break;
	default: return -1;
	}
	// Computed without overflow: the magnitude of any offset fits 64 bits.
	uint64_t distance = offset < 0 ? 0 - (uint64_t)offset : (uint64_t)offset;
	// The limits are compared before the sum or difference is formed, so neither can wrap around.
	if (offset < 0)
		*target = distance >= base ? 0 : base - distance;
	else
		*target = distance > size || base > size - distance ? size : base + distance;
	// Covers a position that was already past the end: 150 in 100 bytes with offset -10 gives 140,
	// which becomes 100.
	if (*target > size)
		*target = size;
	return 0;
}

// ---------------------------------------------------------------------------
// Memory streams

MemoryStream *File_MemStreamOpen(const void *data, uint32_t size)
{
	// Only the record is allocated. The data is not copied and must stay in place until the stream
	// is closed.
	MemoryStream *stream = (MemoryStream *)Mem_Allocate(sizeof(MemoryStream), __FILE__, __LINE__);
	if (stream == NULL)
		return NULL;
	stream->Data = (const unsigned char *)data;
	stream->Size = size;
	stream->Position = 0;
	stream->EndFlag = 0;
	return stream;
}

int64_t File_MemStreamTell(void *stream)
{
	return ((MemoryStream *)stream)->Position;
}

int File_MemStreamSeek(void *data, int64_t offset, int origin)
{
	MemoryStream *stream = (MemoryStream *)data;
	uint64_t target;
	// An unknown origin moves to the start and still reports success, unlike File_PlainSeek, which
	// returns -1.
	if (File_SeekTarget(stream->Position, stream->Size, offset, origin, &target) != 0)
		target = 0;
	// The target is at most Size, so it fits 32 bits.
	stream->Position = (uint32_t)target;
	stream->EndFlag = 0;
	return 0;
}

uint32_t File_MemStreamRead(void *buffer, uint32_t elementSize, uint32_t count, void *data)
{
	MemoryStream *stream = (MemoryStream *)data;
	if (elementSize == 0 || count == 0)
		return 0;
	// The end flag is raised by a read that starts at the end, not by the one that takes the last
	// byte.
	if (stream->Position == stream->Size)
	{
		stream->EndFlag = 1;
		return 0;
	}
	uint32_t remaining = stream->Size - stream->Position;
	// The product is formed in 64 bits: 65536 elements of 65536 bytes would be 0 in 32 bits and
	// pass the test.
	if ((uint64_t)elementSize * count > remaining)
		count = remaining / elementSize;
	// With 10 bytes left, 3 elements of 4 become 2 and take 8 bytes. The next such read finds
	// count 0, copies the last 2 bytes and reports one element.
	uint32_t bytes = count != 0 ? elementSize * count : remaining;
	Mem_Copy(buffer, stream->Data + stream->Position, bytes);
	stream->Position += bytes;
	stream->EndFlag = 0;
	// Fewer bytes than one element: they are read as one element.
	return count != 0 ? count : 1;
}

int File_MemStreamEof(void *stream)
{
	// Gives 1 at the end where File_PlainEof gives -1, so callers should test for nonzero.
	return ((MemoryStream *)stream)->EndFlag;
}

int File_MemStreamIdleCheck(void *stream)
{
	(void)stream;
	// A memory read is finished when it returns, so there is never one to wait for.
	return 1;
}

int File_MemStreamClose(void *stream)
{
	// Frees the record alone; the data belongs to whoever opened the stream.
	Mem_Free(stream);
	return 0;
}

// ---------------------------------------------------------------------------
// File streams

FileAccessHandle File_StreamOpen(const wchar_t *path, int useReadAhead, int blockRead, int asyncRead)
{
	return FileState.AccessTable.Open(path, useReadAhead, blockRead, asyncRead);
}

int64_t File_StreamTell(void *file)
{
	return FileState.AccessTable.Tell(StreamHandle(file));
}

int File_StreamSeek(void *file, int64_t offset, int origin)
{
	return FileState.AccessTable.Seek(StreamHandle(file), offset, origin);
}

uint32_t File_StreamRead(void *buffer, uint32_t elementSize, uint32_t count, void *file)
{
	return FileState.AccessTable.Read(buffer, elementSize, count, StreamHandle(file));
}

int File_StreamEof(void *file)
{
	return FileState.AccessTable.Eof(StreamHandle(file));
}

int File_StreamIdleCheck(void *file)
{
	return FileState.AccessTable.IdleCheck(StreamHandle(file));
}

int File_StreamClose(void *file)
{
	return FileState.AccessTable.Close(StreamHandle(file));
}

int File_IsStreamInArchive(FileAccessHandle file)
{
	return FileState.AccessTable.IsInArchive(file);
}

const StreamFunctions *File_GetFileStreamTable(void)
{
	return &FileState.FileStreams;
}

const StreamFunctions *File_GetMemStreamTable(void)
{
	return &FileState.MemStreams;
}

const FileAccessTable *File_GetAccessTable(void)
{
	// Points at the live table, whose contents change when another set is installed. A caller who
	// wants to restore the current set later must copy it.
	return &FileState.AccessTable;
}

// ---------------------------------------------------------------------------
// Table set-up

int File_SetAccessTable(const FileAccessTableA *table)
{
	if (table == NULL)
		return File_SetAccessTableW(NULL);
	// The copy must be in place before the wrappers are installed, since they call through it.
	FileState.CharTable = *table;
	FileAccessTable access = CharTableSet;
	// Taken before the assignment below overwrites the table that holds it.
	access.IsInArchive = FileState.AccessTable.IsInArchive;
	FileState.AccessTable = access;
	return 0;
}

int File_SetAccessTableW(const FileAccessTable *table)
{
	// Null puts a built-in set back, chosen by PlainAccess at the time of the call.
	if (table != NULL)
		FileState.AccessTable = *table;
	else
		FileState.AccessTable = FileState.PlainAccess == 1 ? PlainAccessSet : DefaultAccessSet;
	return 0;
}

void File_ConvertFindEntryToW(const FileFindEntryA *source, FileFindEntry *destination)
{
	// The size passed is that of the whole Name array in bytes, not in characters. The other
	// fields are copied unchanged.
	ConvertText(source->Name, -1, CharEncoding(), destination->Name, sizeof(destination->Name), WideEncoding());
	destination->IsDirectory = source->IsDirectory;
	destination->Size = source->Size;
	destination->CreationTime = source->CreationTime;
	destination->LastWriteTime = source->LastWriteTime;
}

// ---------------------------------------------------------------------------
// Current directory and paths

int File_GetCurrentDir(wchar_t *buffer, int size)
{
	// The form with a size is preferred because it respects the buffer. The other one is not told
	// the size, so the buffer must hold whatever that set writes.
	if (FileState.AccessTable.GetDirWithSize != NULL)
		return FileState.AccessTable.GetDirWithSize(buffer, size);
	return FileState.AccessTable.GetDir(buffer);
}

int File_SetCurrentDir(const wchar_t *path)
{
	return FileState.AccessTable.ChDir(path);
}

int File_BuildFullPathW(const wchar_t *path, wchar_t *out, int outSize, const wchar_t *currentDir)
{
	wchar_t fetched[FullPathBytes / sizeof(wchar_t)];
	if (currentDir == NULL)
	{
		// Should the fetch write nothing, the directory is empty and a relative path stays
		// relative.
		fetched[0] = 0;
		File_GetCurrentDir(fetched, sizeof(fetched));
		currentDir = fetched;
	}
	BuildFullPath(path, out, outSize, currentDir);
	// Returned even when the path was cut to fit, so the result says nothing about truncation.
	return 0;
}

int File_BuildFullPath(const char *path, char *out, int outSize, const char *currentDir)
{
	char fetched[CharPathBytes];
	if (currentDir == NULL)
	{
		// The access table deals in wide text only, so the directory is fetched wide and then
		// converted for the CHAR form.
		wchar_t wide[FullPathBytes / sizeof(wchar_t)];
		wide[0] = 0;
		File_GetCurrentDir(wide, sizeof(wide));
		fetched[0] = 0;
		ConvertText(wide, -1, WideEncoding(), fetched, sizeof(fetched), CharEncoding());
		currentDir = fetched;
	}
	BuildFullPath(path, out, outSize, currentDir);
	return 0;
}

int File_SplitPathW(const wchar_t *path, wchar_t *nameOut, int nameSize, wchar_t *dirOut, int dirSize)
{
	// In "C:\dir\a.txt" the last separator is at 6, which gives the name "a.txt" and the directory
	// "C:\dir". A colon separates too, and the separator itself goes into neither part. With none
	// found, -1 makes the whole path the name and leaves the directory empty.
	int last = -1;
	int length = 0;
	for (; path[length] != 0; length += CharUnits(path + length))
	{
		if (IsSeparator(path[length]) || path[length] == ':')
			last = length;
	}
	if (nameOut != NULL)
		CopyUnits(nameOut, nameSize, path + last + 1, length - last - 1);
	if (dirOut != NULL && dirSize >= 2)
		CopyUnits(dirOut, dirSize, path, last < 0 ? 0 : last);
	return 0;
}

int File_SplitNameExtW(const wchar_t *path, wchar_t *baseOut, int baseSize, wchar_t *extOut, int extSize)
{
	const int partUnits = 127;
	// Names are cut to 255 units before the dot is looked for, and each part is then limited to
	// partUnits.
	wchar_t name[256];
	File_SplitPathW(path, name, sizeof(name), NULL, 0);
	int dot = -1;
	int length = 0;
	for (; name[length] != 0; length += CharUnits(name + length))
	{
		// The last dot counts: "a.tar.gz" splits into "a.tar" and "gz", and ".txt" into an empty
		// base and "txt".
		if (name[length] == '.')
			dot = length;
	}
	int baseUnits = dot < 0 ? length : dot;
	int extUnits = dot < 0 ? 0 : length - dot - 1;
	if (baseOut != NULL)
		CopyUnits(baseOut, baseSize, name, baseUnits < partUnits ? baseUnits : partUnits);
	if (extOut != NULL)
		CopyUnits(extOut, extSize, name + dot + 1, extUnits < partUnits ? extUnits : partUnits);
	return 0;
}

// ---------------------------------------------------------------------------
// The plain set

FileAccessHandle File_PlainOpen(const wchar_t *path, int useReadAhead, int blockRead, int asyncRead)
{
	// Zeroed memory starts the position and the end flag at 0. Failure is reported as 0, whereas a
	// find reports -1.
	PlainFileRecord *record = (PlainFileRecord *)Mem_AllocZero(sizeof(PlainFileRecord), __FILE__, __LINE__);
	if (record == NULL)
		return 0;
	// Set before the platform open, which receives this value through the record and not as an
	// argument.
	record->AsyncRead = asyncRead;
	if (File_PlatformOpen(record, path, useReadAhead, blockRead) != 0)
	{
		// Only the record is freed here, so a failing platform open must leave nothing of its own
		// behind.
		Mem_Free(record);
		return 0;
	}
	return (FileAccessHandle)record;
}

int File_PlainClose(FileAccessHandle file)
{
	PlainFileRecord *record = PlainRecord(file);
	int result = File_PlatformClose(record);
	// After a failed close the record is kept, so the handle still points at valid memory.
	if (result == -1)
		return -1;
	Mem_Free(record);
	return result;
}

int64_t File_PlainTell(FileAccessHandle file)
{
	return (int64_t)PlainRecord(file)->Position;
}

int File_PlainSeek(FileAccessHandle file, int64_t offset, int origin)
{
	PlainFileRecord *record = PlainRecord(file);
	uint64_t target;
	if (File_SeekTarget(record->Position, record->Size, offset, origin, &target) != 0)
		return -1;
	// The record changes only once the platform seek has succeeded; a failed seek leaves position
	// and end flag as they were.
	if (File_PlatformSeek(record, target) != 0)
		return -1;
	record->Position = target;
	record->EndFlag = 0;
	return 0;
}

uint32_t File_PlainRead(void *buffer, uint32_t elementSize, uint32_t count, FileAccessHandle file)
{
	PlainFileRecord *record = PlainRecord(file);
	if (elementSize == 0)
		return 0;
	if (record->Position >= record->Size)
	{
		record->EndFlag = 1;
		return 0;
	}
	uint64_t remaining = record->Size - record->Position;
	// With 10 bytes left, 5 elements of 4 are cut to 2. The 2 bytes that remain make no whole
	// element: the next such read returns 0, raises the end flag and leaves the position, unlike a
	// memory stream.
	if ((uint64_t)elementSize * count > remaining)
	{
		count = (uint32_t)(remaining / elementSize);
		if (count == 0)
		{
			record->EndFlag = 1;
			return 0;
		}
	}
	uint64_t bytes = File_PlatformRead(buffer, elementSize, count, record);
	// The position follows the bytes delivered, while the result counts whole elements, so a short
	// read can move it further than the count suggests.
	record->Position += bytes;
	return (uint32_t)(bytes / elementSize);
}

int File_PlainEof(FileAccessHandle file)
{
	return PlainRecord(file)->EndFlag ? -1 : 0;
}

int File_PlainIdleCheck(FileAccessHandle file)
{
	return File_PlatformIdleCheck(PlainRecord(file));
}

int File_PlainIsInArchive(FileAccessHandle file)
{
	(void)file;
	return 0;
}

int File_PlainChDir(const wchar_t *path)
{
	return File_PlatformChDir(path);
}

int File_PlainGetDir(wchar_t *buffer)
{
	return File_PlatformGetDir(buffer, UnboundedSize);
}

int File_PlainGetDirWithSize(wchar_t *buffer, int sizeInBytes)
{
	return File_PlatformGetDir(buffer, sizeInBytes);
}

FileAccessHandle File_PlainFindFirst(const wchar_t *pattern, FileFindEntry *entry)
{
	// Failure is -1 here, not 0. File_PlainFindNext and File_PlainFindClose reject both values.
	PlainFindRecord *find = (PlainFindRecord *)Mem_AllocZero(sizeof(PlainFindRecord), __FILE__, __LINE__);
	if (find == NULL)
		return -1;
	if (File_PlatformFindFirst(find, pattern, entry) != 0)
	{
		Mem_Free(find);
		return -1;
	}
	return (FileAccessHandle)find;
}

int File_PlainFindNext(FileAccessHandle find, FileFindEntry *entry)
{
	if (find == -1 || find == 0)
		return -1;
	return File_PlatformFindNext((PlainFindRecord *)find, entry);
}

int File_PlainFindClose(FileAccessHandle find)
{
	if (find == -1 || find == 0)
		return -1;
	// The record is freed only after the platform search has closed, so a failed close leaves the
	// handle usable.
	if (File_PlatformFindClose((PlainFindRecord *)find) != 0)
		return -1;
	Mem_Free((void *)find);
	return 0;
}

// ---------------------------------------------------------------------------
// Write-only files

int File_WriteOnlyClose(void *file)
{
	// A write-only file is the system handle itself, with no record behind it, and must not be
	// passed to the plain or stream functions.
	return File_PlatformWriteClose((HANDLE)file);
}

int File_WriteOnlySeek(void *file, int64_t offset, int origin)
{
	return File_PlatformWriteSeek((HANDLE)file, offset, origin);
}

int File_WriteOnlyWrite(void *file, const void *data, uint32_t size, uint32_t *writtenOut)
{
	return File_PlatformWriteWrite((HANDLE)file, data, size, writtenOut);
}

// ---------------------------------------------------------------------------
// Module start and end, and the File handle type

int File_Initialize(void)
{
	if (FileState.Initialized)
		return -1;
	Log_AddTextUtf16(L"ファイルアクセス処理の初期化...");
	Handle_RegisterType(ZQ_HANDLETYPE_FILE, sizeof(FileHandleRecord), 32768, File_HandleCreate, File_HandleRelease,
	                    File_HandleDump, L"File");
	// The stream tables are reset but the access table is not, so a set installed before this call
	// stays in force.
	FileState.FileStreams = FileStreamSet;
	FileState.MemStreams = MemStreamSet;
	if (File_PlatformInitialize() != 0)
	{
		Log_AddTextUtf16(L"失敗\n");
		return -1;
	}
	Log_AddTextUtf16(L"成功\n");
	// Set last, so a failed platform start leaves the module marked as not started.
	FileState.Initialized = 1;
	return 0;
}

int File_Terminate(void)
{
	// Refuses a second call. After a successful one File_Initialize may run again; the access
	// table keeps its contents in between.
	if (!FileState.Initialized)
		return -1;
	File_PlatformTerminate();
	Handle_UnregisterType(ZQ_HANDLETYPE_FILE);
	FileState.Initialized = 0;
	return 0;
}

int File_HandleRelease(HandleHeader *header)
{
	FileHandleRecord *record = (FileHandleRecord *)header;
	if (record->Kind == ZQ_FILEHANDLE_NORMAL)
	{
		// Clearing the handle after the close makes a repeated release harmless. The close goes
		// through the table installed now, not the one that was current at opening.
		if (record->AccessHandle != 0)
		{
			FileState.AccessTable.Close(record->AccessHandle);
			record->AccessHandle = 0;
		}
	}
	else if (record->Kind == ZQ_FILEHANDLE_FULLYLOAD && record->Memory != NULL)
	{
		// The stream goes before the memory block. Closing a memory stream frees only its record,
		// so the block is freed separately, and only if this handle owns it. Null Memory marks the
		// work as done.
		if (record->Stream.Functions.Close != NULL)
			record->Stream.Functions.Close(record->Stream.Data);
		record->Stream.Data = NULL;
		if (record->OwnsMemory)
			Mem_Free(record->Memory);
		record->Memory = NULL;
	}
	return 0;
}

int File_HandleDump(HandleHeader *header)
{
	FileHandleRecord *record = (FileHandleRecord *)header;
	const StreamFunctions &stream = record->Stream.Functions;
	void *data = record->Stream.Data;
	if (record->Kind == ZQ_FILEHANDLE_NORMAL)
	{
		// A normal file's size is found by seeking to its end, so the position is saved first and
		// put back afterwards. On a plain file these seeks also clear the end flag.
		int64_t position = stream.Tell(data);
		stream.Seek(data, 0, ZQ_SEEK_END);
		int64_t size = stream.Tell(data);
		stream.Seek(data, position, ZQ_SEEK_SET);
		return Log_FormatW(L"Handle:0x%08x Type:Normal    FileSize:%lld CurrentPos:%lld", header->Handle, size,
		                   position);
	}
	// The size is kept in the record for this kind, so the stream need not be moved.
	return Log_FormatW(L"Handle:0x%08x Type:FullyLoad FileSize:%lld CurrentPos:%lld", header->Handle, record->Size,
	                   stream.Tell(data));
}
