// ZqArchive_.cpp
// The archive format: keys and scrambling, the coding stages of a stored
// file and the check of a decoded information block; the archive reader
// with its lookup, searches and member streams. The codecs are in
// ZqArchiveDecode.cpp, the archive-as-directory layer in
// ZqArchiveDirectory.cpp.

#include "ZqArchive_.h"
#include "ZqArchiveDecode.h"

#include "ZqChar.h"
#include "ZqLog.h"
#include "ZqMemory.h"
#include "ZqThread.h"

#include <string.h>

#include <algorithm>

using namespace ArchivePrivate;

namespace
{

// ---------------------------------------------------------------------------
// Format.

char DefaultKeyString[9] = "ZQARCKEY";

// Bytes per code unit of names stored in a code page.
uint64_t NameUnitSize(uint32_t codePage)
{
	int size = CodeUnitSize((TextEncodingId)codePage);
	return size > 0 ? (uint64_t)size : 1;
}

// Byte length of the 0-terminated text at p within limit bytes, counted in
// code units of unitSize; -1 when no terminator lies within the limit.
int64_t TextByteLength(const uint8_t *p, uint64_t limit, uint64_t unitSize)
{
	for (uint64_t i = 0; i + unitSize <= limit; i += unitSize)
	{
		bool zero = true;
		for (uint64_t b = 0; b < unitSize; b++)
			zero = zero && p[i + b] == 0;
		if (zero)
			return (int64_t)i;
	}
	return -1;
}

ArchiveFileEntry LoadFileEntry(const void *p)
{
	ArchiveFileEntry entry;
	memcpy(&entry, p, sizeof(entry));
	return entry;
}

ArchiveDirEntry LoadDirEntry(const void *p)
{
	ArchiveDirEntry dir;
	memcpy(&dir, p, sizeof(dir));
	return dir;
}

// True when [offset, offset + length) lies within size bytes.
bool RangeFits(uint64_t offset, uint64_t length, uint64_t size)
{
	return offset <= size && length <= size - offset;
}

// Checks the name entry at nameOffset of a block: both copies inside it and
// 0-terminated.
bool NameEntryFits(const uint8_t *block, uint64_t blockSize, uint64_t nameOffset, uint64_t unitSize)
{
	if (!RangeFits(nameOffset, 4, blockSize))
		return false;
	uint64_t copySize = 4 * (uint64_t)Load16(block + nameOffset);
	if (!RangeFits(nameOffset + 4, 2 * copySize, blockSize))
		return false;
	return TextByteLength(block + nameOffset + 4, copySize, unitSize) >= 0 &&
		TextByteLength(block + nameOffset + 4 + copySize, copySize, unitSize) >= 0;
}

// Appends an entry's upper-cased name to the key string being built, up to
// the usable size of the buffer; returns the new length.
uint32_t AppendUpperName(const ArchiveContext *context, const ArchiveFileEntry &entry, char *buffer, uint32_t length)
{
	const uint8_t *nameEntry = context->NameTable + entry.NameOffset;
	uint64_t copySize = 4 * (uint64_t)Load16(nameEntry);
	int64_t nameLength = TextByteLength(nameEntry + 4, copySize, NameUnitSize(context->NameCodePage));
	if (nameLength < 0)
		nameLength = 0;
	uint64_t room = ZQ_ARCHIVE_FILE_KEY_MAX - length;
	uint64_t n = (uint64_t)nameLength < room ? (uint64_t)nameLength : room;
	memcpy(buffer + length, nameEntry + 4, (size_t)n);
	return length + (uint32_t)n;
}

// A depth-first walk over the files below one directory of a checked tree,
// without a stack: each directory names its parent and its own entry,
// which gives the place to go on from.
struct FileWalk
{
	const uint8_t *Files;
	const uint8_t *Dirs;
	uint64_t StartOffset;
	uint64_t DirOffset;     // the directory holding the file last given
	ArchiveDirEntry Dir;
	uint64_t Index;
};

void BeginFileWalk(FileWalk *walk, const uint8_t *files, const uint8_t *dirs, uint64_t dirOffset)
{
	walk->Files = files;
	walk->Dirs = dirs;
	walk->StartOffset = dirOffset;
	walk->DirOffset = dirOffset;
	walk->Dir = LoadDirEntry(dirs + dirOffset);
	walk->Index = 0;
}

// The entry offset of the next file; false when every file has been given.
bool NextFile(FileWalk *walk, uint64_t *entryOffset)
{
	for (;;)
	{
		if (walk->Index == walk->Dir.EntryCount)
		{
			if (walk->DirOffset == walk->StartOffset)
				return false;
			uint64_t ownEntry = walk->Dir.OwnEntryOffset;
			walk->DirOffset = walk->Dir.ParentOffset;
			walk->Dir = LoadDirEntry(walk->Dirs + walk->DirOffset);
			walk->Index = (ownEntry - walk->Dir.FirstEntryOffset) / sizeof(ArchiveFileEntry) + 1;
			continue;
		}
		uint64_t offset = walk->Dir.FirstEntryOffset + walk->Index * sizeof(ArchiveFileEntry);
		ArchiveFileEntry entry = LoadFileEntry(walk->Files + offset);
		if (entry.Attributes & ZQ_ARCHIVE_ATTRIBUTE_DIRECTORY)
		{
			walk->DirOffset = entry.DataOffset;
			walk->Dir = LoadDirEntry(walk->Dirs + walk->DirOffset);
			walk->Index = 0;
			continue;
		}
		walk->Index++;
		*entryOffset = offset;
		return true;
	}
}

// One file's stored bytes, counted from the file-data offset.
struct StoredRange
{
	uint64_t Start;
	uint64_t End;
};

bool StartsBefore(const StoredRange &a, const StoredRange &b)
{
	return a.Start < b.Start;
}

// Whether the stored bytes of the count files that have any (in a checked
// tree) lie apart. The archive tools give every file bytes of its own, and
// an archive held in memory is unscrambled file by file in place: a range
// reaching into another file's would turn that file's bytes to garbage.
bool StoredRangesApart(const uint8_t *files, const uint8_t *dirs, uint8_t span, uint64_t count)
{
	if (count < 2)
		return true;
	if (count > 0xFFFFFFFFu / sizeof(StoredRange))
		return false;
	StoredRange *ranges = (StoredRange *)Mem_Allocate((uint32_t)(count * sizeof(StoredRange)), __FILE__, __LINE__);
	if (ranges == NULL)
		return false;
	FileWalk walk;
	BeginFileWalk(&walk, files, dirs, 0);
	uint64_t n = 0;
	uint64_t entryOffset;
	while (n < count && NextFile(&walk, &entryOffset))
	{
		ArchiveFileEntry entry = LoadFileEntry(files + entryOffset);
		uint64_t storedSize = Archive_GetStoredSize(&entry, span);
		if (storedSize == 0)
			continue;
		ranges[n].Start = entry.DataOffset;
		ranges[n].End = entry.DataOffset + storedSize;
		n++;
	}
	std::sort(ranges, ranges + n, StartsBefore);
	bool apart = true;
	for (uint64_t i = 1; i < n && apart; i++)
		apart = ranges[i].Start >= ranges[i - 1].End;
	Mem_Free(ranges);
	return apart;
}

} // namespace


// ---------------------------------------------------------------------------
// Format.

const char *Archive_GetDefaultKeyString(void)
{
	return DefaultKeyString;
}

int Archive_SetDefaultKeyString(const char *keyString)
{
	if (keyString == NULL || strlen(keyString) != 8)
		return -1;
	for (int i = 0; i < 8; i++)
		if (keyString[i] < 'A' || keyString[i] > 'Z')
			return -1;
	memcpy(DefaultKeyString, keyString, 9);
	return 0;
}

void Archive_MakeKey(const void *keyString, size_t length, uint8_t *keyOut)
{
	const uint8_t *text = (const uint8_t *)keyString;
	if (text == NULL)
		length = 0;
	else if (length == 0)
		length = strlen((const char *)text);

	// A string shorter than 4 bytes is followed by the default key string.
	// The CRCs run over its even- and odd-position bytes.
	const uint8_t *tail = (const uint8_t *)DefaultKeyString;
	size_t total = length < 4 ? length + strlen(DefaultKeyString) : length;
	const Crc32Tables &t = GetCrc32Tables();
	uint32_t crc[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
	for (size_t i = 0; i < total; i++)
	{
		uint8_t b = i < length ? text[i] : tail[i - length];
		uint32_t &c = crc[i & 1];
		c = t.Table[0][(c ^ b) & 0xFF] ^ (c >> 8);
	}
	uint32_t even = ~crc[0];
	uint32_t odd = ~crc[1];
	for (int i = 0; i < 4; i++)
		keyOut[i] = (uint8_t)(even >> (8 * i));
	for (int i = 0; i < 3; i++)
		keyOut[4 + i] = (uint8_t)(odd >> (8 * i));
}

void Archive_Scramble(void *data, uint64_t length, uint64_t phase, const uint8_t *key)
{
	uint8_t *p = (uint8_t *)data;
	unsigned r = (unsigned)(phase % ZQ_ARCHIVE_KEY_SIZE);

	// The key repeats every 7 bytes, so 8 bytes starting at key position r
	// are followed by 8 starting at r + 1: one word per starting position.
	uint8_t repeated[ZQ_ARCHIVE_KEY_SIZE + 8];
	for (int i = 0; i < ZQ_ARCHIVE_KEY_SIZE + 8; i++)
		repeated[i] = key[i % ZQ_ARCHIVE_KEY_SIZE];
	uint64_t words[ZQ_ARCHIVE_KEY_SIZE];
	for (int i = 0; i < ZQ_ARCHIVE_KEY_SIZE; i++)
		words[i] = Load64(repeated + i);

	while (length >= 8)
	{
		Store64(p, Load64(p) ^ words[r]);
		p += 8;
		length -= 8;
		if (++r == ZQ_ARCHIVE_KEY_SIZE)
			r = 0;
	}
	while (length-- > 0)
	{
		*p++ ^= key[r];
		if (++r == ZQ_ARCHIVE_KEY_SIZE)
			r = 0;
	}
}

int Archive_CheckHeader(const ArchiveHeader *header)
{
	if (header->Magic[0] != 'Z' || header->Magic[1] != 'Q')
		return -1;
	return header->Version == ZQ_ARCHIVE_VERSION ? 0 : -1;
}

uint32_t Archive_CheckCodePage(uint32_t codePage)
{
	switch (codePage)
	{
	case 932:
	case 936:
	case 949:
	case 950:
	case 1200:
	case 1201:
	case 1252:
	case 32764:
	case 32766:
	case 32767:
	case 65001:
		return codePage;
	default:
		return ZQ_ARCHIVE_DEFAULT_CODE_PAGE;
	}
}

uint64_t Archive_GetStoredSize(const ArchiveFileEntry *entry, uint8_t span)
{
	bool lz = entry->LzSize != ZQ_ARCHIVE_NOT_CODED;
	uint64_t input = lz ? entry->LzSize : entry->Size;
	if (entry->HuffmanSize == ZQ_ARCHIVE_NOT_CODED)
		return input;
	uint64_t coded = (uint64_t)span * 2048;
	if (span == ZQ_ARCHIVE_SPAN_WHOLE || input <= coded)
		return entry->HuffmanSize;
	uint64_t middle = input - coded;
	if (entry->HuffmanSize > ZQ_ARCHIVE_NOT_CODED - 1 - middle)
		return ZQ_ARCHIVE_NOT_CODED;
	return entry->HuffmanSize + middle;
}

uint64_t Archive_GetDecodeWorkSize(const ArchiveFileEntry *entry)
{
	if (entry->LzSize != ZQ_ARCHIVE_NOT_CODED && entry->HuffmanSize != ZQ_ARCHIVE_NOT_CODED)
		return entry->LzSize;
	return 0;
}

int Archive_DecodeStored(const void *stored, uint64_t storedSize, const ArchiveFileEntry *entry, uint8_t span,
	void *work, uint64_t workSize, void *destination, uint64_t destinationSize)
{
	const uint8_t *in = (const uint8_t *)stored;
	uint64_t size = entry->Size;
	bool lz = entry->LzSize != ZQ_ARCHIVE_NOT_CODED;
	bool huffman = entry->HuffmanSize != ZQ_ARCHIVE_NOT_CODED;
	uint64_t input = lz ? entry->LzSize : size;
	if (size > destinationSize)
		return -1;

	if (!huffman)
	{
		if (input > storedSize)
			return -1;
		if (!lz)
		{
			if (size > 0)
				memcpy(destination, in, (size_t)size);
			return 0;
		}
		return Archive_DecodeLz(in, input, destination, size) == size ? 0 : -1;
	}

	// The Huffman stage rebuilds the LZ stream in the work buffer, or the
	// plain bytes in the destination.
	uint8_t *target = (uint8_t *)destination;
	if (lz)
	{
		if (work == NULL || workSize < input)
			return -1;
		target = (uint8_t *)work;
	}
	uint64_t huffmanSize = entry->HuffmanSize;
	if (huffmanSize > storedSize)
		return -1;
	uint64_t coded = (uint64_t)span * 2048;
	if (span == ZQ_ARCHIVE_SPAN_WHOLE || input <= coded)
	{
		if (Archive_DecodeHuffman(in, huffmanSize, target, input) != input)
			return -1;
	}
	else
	{
		// The first and last span × 1024 bytes were coded together; the
		// middle follows the Huffman stream unchanged.
		uint64_t part = coded / 2;
		uint64_t middle = input - coded;
		if (storedSize - huffmanSize < middle)
			return -1;
		if (Archive_DecodeHuffman(in, huffmanSize, target, coded) != coded)
			return -1;
		memmove(target + input - part, target + part, (size_t)part);
		memcpy(target + part, in + huffmanSize, (size_t)middle);
	}

	if (lz && Archive_DecodeLz(target, input, destination, size) != size)
		return -1;
	return 0;
}

int Archive_AttachInfoBlock(ArchiveContext *context, uint8_t *block, uint64_t blockSize, uint64_t archiveSize)
{
	const ArchiveHeader &header = context->Header;
	uint64_t fileTable = header.FileEntryTableOffset;
	uint64_t dirTable = header.DirTableOffset;
	if (block == NULL || fileTable > blockSize || dirTable > blockSize)
		return -1;
	uint64_t fileTableSize = blockSize - fileTable;
	uint64_t dirTableSize = blockSize - dirTable;
	uint64_t unitSize = NameUnitSize(context->NameCodePage);
	const uint8_t *files = block + fileTable;
	const uint8_t *dirs = block + dirTable;
	if (dirTableSize < sizeof(ArchiveDirEntry))
		return -1;
	ArchiveDirEntry dir = LoadDirEntry(dirs);
	if (dir.ParentOffset != ZQ_ARCHIVE_NO_PARENT)
		return -1;

	// Walk the tree depth first without a stack: a directory's record names
	// its parent and its own entry, which gives the place to go on from.
	// Each directory must name as parent the one it is listed in and as own
	// entry the entry that lists it, so every directory is entered once;
	// and no more entries may be listed than the table can hold, so the
	// walk is linear in the block's size.
	uint64_t dirOffset = 0;
	uint64_t index = 0;
	uint64_t entriesLeft = fileTableSize / sizeof(ArchiveFileEntry);
	uint64_t storedFiles = 0;
	if (dir.EntryCount > entriesLeft ||
		!RangeFits(dir.FirstEntryOffset, dir.EntryCount * sizeof(ArchiveFileEntry), fileTableSize))
		return -1;
	entriesLeft -= dir.EntryCount;
	for (;;)
	{
		if (index == dir.EntryCount)
		{
			if (dir.ParentOffset == ZQ_ARCHIVE_NO_PARENT)
				break;
			uint64_t ownEntry = dir.OwnEntryOffset;
			dirOffset = dir.ParentOffset;
			dir = LoadDirEntry(dirs + dirOffset);
			index = (ownEntry - dir.FirstEntryOffset) / sizeof(ArchiveFileEntry) + 1;
			continue;
		}

		uint64_t entryOffset = dir.FirstEntryOffset + index * sizeof(ArchiveFileEntry);
		ArchiveFileEntry entry = LoadFileEntry(files + entryOffset);
		if (!NameEntryFits(block, blockSize, entry.NameOffset, unitSize))
			return -1;
		if (entry.Attributes & ZQ_ARCHIVE_ATTRIBUTE_DIRECTORY)
		{
			if (!RangeFits(entry.DataOffset, sizeof(ArchiveDirEntry), dirTableSize))
				return -1;
			ArchiveDirEntry child = LoadDirEntry(dirs + entry.DataOffset);
			if (child.ParentOffset != dirOffset || child.OwnEntryOffset != entryOffset)
				return -1;
			if (child.EntryCount > entriesLeft ||
				!RangeFits(child.FirstEntryOffset, child.EntryCount * sizeof(ArchiveFileEntry), fileTableSize))
				return -1;
			entriesLeft -= child.EntryCount;
			dirOffset = entry.DataOffset;
			dir = child;
			index = 0;
			continue;
		}

		uint64_t storedSize = Archive_GetStoredSize(&entry, header.HuffmanSpan);
		if (storedSize == ZQ_ARCHIVE_NOT_CODED ||
			!RangeFits(header.FileDataOffset, 0, archiveSize) ||
			!RangeFits(entry.DataOffset, storedSize, archiveSize - header.FileDataOffset))
			return -1;
		if (storedSize != 0)
			storedFiles++;
		index++;
	}
	if (!StoredRangesApart(files, dirs, header.HuffmanSpan, storedFiles))
		return -1;

	context->InfoBlock = block;
	context->InfoBlockSize = blockSize;
	context->NameTable = block;
	context->FileEntryTable = (ArchiveFileEntry *)(block + fileTable);
	context->DirTable = (ArchiveDirEntry *)(block + dirTable);
	context->CurrentDir = context->DirTable;
	return 0;
}

uint32_t Archive_BuildFileKeyString(const ArchiveContext *context, const ArchiveDirEntry *directory,
	const ArchiveFileEntry *entry, char *buffer)
{
	uint32_t length = (uint32_t)context->KeyStringLength;
	if (length > ZQ_ARCHIVE_KEY_STRING_MAX)
		length = ZQ_ARCHIVE_KEY_STRING_MAX;
	memcpy(buffer, context->KeyString, length);
	length = AppendUpperName(context, LoadFileEntry(entry), buffer, length);

	const uint8_t *files = (const uint8_t *)context->FileEntryTable;
	const uint8_t *dirs = (const uint8_t *)context->DirTable;
	ArchiveDirEntry dir = LoadDirEntry(directory);
	while (dir.ParentOffset != ZQ_ARCHIVE_NO_PARENT)
	{
		length = AppendUpperName(context, LoadFileEntry(files + dir.OwnEntryOffset), buffer, length);
		dir = LoadDirEntry(dirs + dir.ParentOffset);
	}
	buffer[length] = 0;
	return length;
}

// ===========================================================================
// Reader.

namespace
{

// The most one allocation can hold.
constexpr uint64_t MaxAllocation = 0xFFFFFFFFu;
// The most output one byte of an LZ body can give: a match of up to 8195
// bytes costs three bytes.
constexpr uint64_t LzMaxExpansion = 2732;

const wchar_t DamagedInfoBlockMessage[] = L"アーカイブのファイル情報が壊れています\n";
const wchar_t DamagedMemberMessage[] = L"アーカイブ内のファイルのデータが壊れています\n";
const wchar_t CodedMemberMessage[] = L"アーカイブ内の圧縮されたファイルは直接参照できません\n";

uint8_t *AllocateBytes(uint64_t size, int line)
{
	if (size > MaxAllocation)
		return NULL;
	return (uint8_t *)Mem_Allocate((uint32_t)size, __FILE__, line);
}

// One character of text in a code page: its code, or 0 at the end (the
// terminator, or a character that cannot be read). bytes receives its size.
uint32_t NextChar(const void *text, uint32_t codePage, int *bytes)
{
	uint32_t code = ReadCharCode(text, (TextEncodingId)codePage, bytes);
	if (code == 0 || *bytes <= 0)
	{
		*bytes = 0;
		return 0;
	}
	return code;
}

inline bool IsPathSeparator(uint32_t code)
{
	return code == '\\' || code == '/';
}

bool HasSeparator(const ArchiveContext *context, const void *text)
{
	const uint8_t *p = (const uint8_t *)text;
	int bytes;
	for (uint32_t code; (code = NextChar(p, context->NameCodePage, &bytes)) != 0; p += bytes)
		if (IsPathSeparator(code))
			return true;
	return false;
}

// Copies the first length bytes of text (whole characters that fit, with
// room for a terminator of one code unit) to out, capacity bytes.
void CopyNameText(const ArchiveContext *context, void *out, int capacity, const void *text, uint64_t length)
{
	int unit = (int)NameUnitSize(context->NameCodePage);
	uint8_t *o = (uint8_t *)out;
	const uint8_t *p = (const uint8_t *)text;
	uint64_t at = 0;
	while (at < length)
	{
		int bytes;
		if (NextChar(p + at, context->NameCodePage, &bytes) == 0 || at + bytes + unit > (uint64_t)capacity)
			break;
		at += bytes;
	}
	if (capacity >= unit)
	{
		memcpy(o, p, (size_t)at);
		memset(o + at, 0, (size_t)unit);
	}
}

ArchiveDirEntry *DirAtOffset(const ArchiveContext *context, uint64_t offset)
{
	return (ArchiveDirEntry *)((uint8_t *)context->DirTable + offset);
}

const ArchiveFileEntry *EntryAtOffset(const ArchiveContext *context, uint64_t offset)
{
	return (const ArchiveFileEntry *)((const uint8_t *)context->FileEntryTable + offset);
}

// Looks among the entries of a directory (its subdirectories, or its
// files) for the first whose upper-cased name equals the key: length, then
// parity, then the name's 32-bit words.
bool FindKeyInDir(const ArchiveContext *context, const ArchiveDirEntry *directory, const ArchiveNameKey *key,
	bool directories, uint64_t *entryOffset)
{
	if (key->Length == 0)
		return false;
	ArchiveDirEntry dir = LoadDirEntry(directory);
	for (uint64_t i = 0; i < dir.EntryCount; i++)
	{
		uint64_t offset = dir.FirstEntryOffset + i * sizeof(ArchiveFileEntry);
		ArchiveFileEntry entry = LoadFileEntry(EntryAtOffset(context, offset));
		if (((entry.Attributes & ZQ_ARCHIVE_ATTRIBUTE_DIRECTORY) != 0) != directories)
			continue;
		const uint8_t *name = context->NameTable + entry.NameOffset;
		if (Load16(name) != key->Length || Load16(name + 2) != key->Parity ||
			memcmp(name + 4, key->Name, 4 * (size_t)key->Length) != 0)
			continue;
		*entryOffset = offset;
		return true;
	}
	return false;
}

bool ContextInUse(const ArchiveContext *context)
{
	return context->ArchiveFile != 0 || context->MemoryImage != NULL || context->InfoBlock != NULL ||
		context->PendingFile != 0;
}

void FinishPendingLoad(ArchiveContext *context)
{
	while (Archive_IdleCheck(context) == 0)
		Thread_Sleep(0);
}

// Takes the key string (the default for NULL), cut to 63 bytes, and makes
// the archive key.
void SetKeyString(ArchiveContext *context, const char *keyString)
{
	if (keyString == NULL)
		keyString = Archive_GetDefaultKeyString();
	size_t length = strlen(keyString);
	if (length > ZQ_ARCHIVE_KEY_STRING_MAX)
		length = ZQ_ARCHIVE_KEY_STRING_MAX;
	memcpy(context->KeyString, keyString, length);
	context->KeyString[length] = 0;
	context->KeyStringLength = (int32_t)length;
	Archive_MakeKey(context->KeyString, length, context->Key);
}

// Keeps the archive's path for the streams that reopen it; a path that
// does not fit whole is refused rather than cut.
int StorePath(ArchiveContext *context, const wchar_t *path)
{
	const size_t units = sizeof(context->Path) / sizeof(context->Path[0]);
	memset(context->Path, 0, sizeof(context->Path));
	if (path == NULL)
		return 0;
	size_t length = 0;
	while (path[length] != 0)
		if (++length >= units)
			return -1;
	memcpy(context->Path, path, length * sizeof(wchar_t));
	return 0;
}

uint64_t PlainFileSize(intptr_t file)
{
	int64_t position = File_PlainTell(file);
	File_PlainSeek(file, 0, ZQ_SEEK_END);
	int64_t size = File_PlainTell(file);
	File_PlainSeek(file, position, ZQ_SEEK_SET);
	return (uint64_t)size;
}

// Reads length bytes of a plain-set file in pieces one read can take.
uint64_t ReadPlain(intptr_t file, void *buffer, uint64_t length)
{
	const uint64_t piece = 1u << 30;
	uint64_t done = 0;
	while (done < length)
	{
		uint32_t want = (uint32_t)(length - done < piece ? length - done : piece);
		uint32_t got = File_PlainRead((uint8_t *)buffer + done, 1, want, file);
		done += got;
		if (got < want)
			break;
	}
	return done;
}

// The start of an open from a file: a clear context takes the path and the
// key, and the file is opened. The file, or 0 with the context left clear.
intptr_t BeginFileOpen(ArchiveContext *context, const wchar_t *path, const char *keyString)
{
	if (ContextInUse(context))
		return 0;
	memset(context, 0, sizeof(*context));
	intptr_t file = 0;
	if (path != NULL && StorePath(context, path) == 0)
		file = File_PlainOpen(path, 0, 1, 0);
	if (file == 0)
	{
		memset(context, 0, sizeof(*context));
		return 0;
	}
	SetKeyString(context, keyString);
	return file;
}

// Makes the information block as stored (already unscrambled; owned by the
// call, which frees or keeps it) the context's decoded block. A coded block
// is Huffman-decoded into its LZ stream, whose header must state the
// block's size before the block is allocated. 0, or -1 (logged).
int AttachStoredInfoBlock(ArchiveContext *context, uint8_t *stored, uint64_t storedSize, uint64_t archiveSize)
{
	uint64_t blockSize = context->Header.InfoBlockSize;
	uint8_t *block = stored;
	if (!(context->Header.Flags & ZQ_ARCHIVE_FLAG_PLAIN_INFO_BLOCK))
	{
		block = NULL;
		uint64_t lzSize = Archive_DecodeHuffman(stored, storedSize, NULL, 0);
		// Every decoded byte takes at least one bit of code.
		uint8_t *work = NULL;
		if (lzSize != ZQ_ARCHIVE_DECODE_FAILED64 && lzSize / 8 <= storedSize && lzSize >= 9 &&
			blockSize / LzMaxExpansion <= lzSize - 9)
			work = AllocateBytes(lzSize, __LINE__);
		if (work != NULL && Archive_DecodeHuffman(stored, storedSize, work, lzSize) == lzSize &&
			blockSize != ZQ_ARCHIVE_DECODE_FAILED && Archive_DecodeLz(work, lzSize, NULL, 0) == blockSize)
		{
			block = AllocateBytes(blockSize, __LINE__);
			if (block != NULL && Archive_DecodeLz(work, lzSize, block, blockSize) != blockSize)
			{
				Mem_Free(block);
				block = NULL;
			}
		}
		Mem_Free(work);
		Mem_Free(stored);
	}
	if (block == NULL || Archive_AttachInfoBlock(context, block, blockSize, archiveSize) != 0)
	{
		Mem_Free(block);
		Log_AddTextUtf16(DamagedInfoBlockMessage);
		return -1;
	}
	return 0;
}

// Where the stored information block lies in an archive of archiveSize
// bytes: a plain block of the block's size at its offset, a coded one from
// its offset to the end. False (logged) when that is not within the archive.
bool FindStoredInfoBlock(const ArchiveContext *context, uint64_t archiveSize, uint64_t *offset, uint64_t *storedSize)
{
	*offset = context->Header.InfoBlockOffset;
	*storedSize = *offset <= archiveSize ? archiveSize - *offset : 0;
	bool plain = (context->Header.Flags & ZQ_ARCHIVE_FLAG_PLAIN_INFO_BLOCK) != 0;
	if (*offset > archiveSize || (plain && context->Header.InfoBlockSize > *storedSize))
	{
		Log_AddTextUtf16(DamagedInfoBlockMessage);
		return false;
	}
	if (plain)
		*storedSize = context->Header.InfoBlockSize;
	return true;
}

// Takes the stored information block out of an image of size bytes whose
// header the context holds: copied, unscrambled, decoded and checked.
int AttachInfoBlockFromImage(ArchiveContext *context, const uint8_t *image, uint64_t size)
{
	uint64_t offset, storedSize;
	if (!FindStoredInfoBlock(context, size, &offset, &storedSize))
		return -1;
	uint8_t *stored = AllocateBytes(storedSize, __LINE__);
	if (stored == NULL)
		return -1;
	memcpy(stored, image + offset, (size_t)storedSize);
	if (!context->NoKey)
		Archive_Scramble(stored, storedSize, 0, context->Key);
	return AttachStoredInfoBlock(context, stored, storedSize, size);
}

// The header fields every open takes the same way.
void TakeHeader(ArchiveContext *context)
{
	context->NoKey = (context->Header.Flags & ZQ_ARCHIVE_FLAG_NO_KEY) != 0;
	context->NameCodePage = Archive_CheckCodePage(context->Header.CodePage);
}

// Reads the rest of the header and the stored information block of an
// archive file whose first 4 bytes were read and checked, then decodes and
// checks the block. 0, or -1 (logged).
int ReadInfoBlockFromFile(ArchiveContext *context, intptr_t file)
{
	uint8_t *header = (uint8_t *)&context->Header;
	uint64_t fileSize = PlainFileSize(file);
	if (ReadPlain(file, header + 4, sizeof(ArchiveHeader) - 4) != sizeof(ArchiveHeader) - 4)
	{
		Log_AddTextUtf16(DamagedInfoBlockMessage);
		return -1;
	}
	TakeHeader(context);
	uint64_t offset, storedSize;
	if (!FindStoredInfoBlock(context, fileSize, &offset, &storedSize))
		return -1;
	uint8_t *stored = AllocateBytes(storedSize, __LINE__);
	if (stored == NULL)
		return -1;
	if (File_PlainSeek(file, (int64_t)offset, ZQ_SEEK_SET) != 0 ||
		Archive_ReadAndUnscramble(stored, storedSize, file, context->NoKey ? NULL : context->Key, 0) != storedSize)
	{
		Mem_Free(stored);
		Log_AddTextUtf16(DamagedInfoBlockMessage);
		return -1;
	}
	return AttachStoredInfoBlock(context, stored, storedSize, fileSize);
}


// Whether the sizes of a coded member can come from its stored bytes: a
// Huffman code takes at least one bit per byte and an LZ body gives at most
// LzMaxExpansion bytes per byte. Damaged sizes thus never ask for buffers
// beyond what the data could fill.
bool CodedSizesPlausible(const ArchiveFileEntry &entry, uint8_t span)
{
	bool lz = entry.LzSize != ZQ_ARCHIVE_NOT_CODED;
	uint64_t input = lz ? entry.LzSize : entry.Size;
	if (entry.HuffmanSize != ZQ_ARCHIVE_NOT_CODED)
	{
		uint64_t coded = (uint64_t)span * 2048;
		if (span == ZQ_ARCHIVE_SPAN_WHOLE || input <= coded)
			coded = input;
		if (coded / 8 > entry.HuffmanSize)
			return false;
	}
	if (lz && (entry.LzSize < 9 || entry.Size / LzMaxExpansion > entry.LzSize - 9))
		return false;
	return entry.Size <= MaxAllocation && input <= MaxAllocation;
}

// Decodes a stream's member from its unscrambled stored bytes into the
// decoded buffer. 0, or -1 (logged).
int DecodeMember(ArchiveStream *stream, const uint8_t *stored, uint8_t *work)
{
	ArchiveFileEntry entry = LoadFileEntry(stream->Entry);
	if (Archive_DecodeStored(stored, stream->StoredSize, &entry, stream->Archive->Header.HuffmanSpan, work,
			Archive_GetDecodeWorkSize(&entry), stream->Decoded, stream->Size) != 0)
	{
		Log_AddTextUtf16(DamagedMemberMessage);
		return -1;
	}
	return 0;
}

void FinishPendingStream(ArchiveStream *stream)
{
	while (Archive_StreamIdleCheck(stream) == 0)
		Thread_Sleep(1);
}

// Frees what a stream holds and zeroes it.
void ReleaseStream(ArchiveStream *stream)
{
	Mem_Free(stream->Decoded);
	Mem_Free(stream->Temporary);
	if (stream->OwnFile != 0)
		File_PlainClose(stream->OwnFile);
	memset(stream, 0, sizeof(*stream));
}

// "." and ".." in a code page.
void EncodeDots(uint32_t codePage, int count, uint8_t *out, int capacity)
{
	int at = 0;
	for (int i = 0; i < count; i++)
		at += WriteCharCode('.', (TextEncodingId)codePage, out + at, capacity - at);
	WriteCharCode(0, (TextEncodingId)codePage, out + at, capacity - at);
}

void FileTimeToDateTime(uint64_t time, DateTimeRecord *out)
{
	FILETIME fileTime;
	fileTime.dwLowDateTime = (DWORD)time;
	fileTime.dwHighDateTime = (DWORD)(time >> 32);
	System_FileTimeToLocalDateTime(&fileTime, out);
}

} // namespace

// ---------------------------------------------------------------------------
// Opening and closing.

void Archive_ClearContext(ArchiveContext *context)
{
	memset(context, 0, sizeof(*context));
}

int Archive_CloseAndClear(ArchiveContext *context)
{
	Archive_Close(context);
	memset(context, 0, sizeof(*context));
	return 0;
}

int Archive_OpenFromFile(ArchiveContext *context, const wchar_t *path, const char *keyString)
{
	intptr_t file = BeginFileOpen(context, path, keyString);
	if (file == 0)
		return -1;

	uint8_t *header = (uint8_t *)&context->Header;
	int result = -1;
	if (ReadPlain(file, header, 4) == 4 && Archive_CheckHeader(&context->Header) == 0)
		result = ReadInfoBlockFromFile(context, file);
	if (result != 0)
	{
		File_PlainClose(file);
		memset(context, 0, sizeof(*context));
		return -1;
	}
	context->ArchiveFile = file;
	return 0;
}

int Archive_OpenFromFileToMemory(ArchiveContext *context, const wchar_t *path, const char *keyString, int leavePending)
{
	intptr_t file = BeginFileOpen(context, path, keyString);
	if (file == 0)
		return -1;
	uint64_t size = PlainFileSize(file);
	uint8_t *image = size >= 4 ? AllocateBytes(size, __LINE__) : NULL;
	int result = -1;
	if (image != NULL && ReadPlain(file, image, 4) == 4 && Archive_CheckHeader((const ArchiveHeader *)image) == 0)
	{
		if (size >= sizeof(ArchiveHeader) && ReadPlain(file, image + 4, size - 4) == size - 4)
		{
			memcpy(&context->Header, image, sizeof(ArchiveHeader));
			TakeHeader(context);
			result = AttachInfoBlockFromImage(context, image, size);
		}
		else
			Log_AddTextUtf16(DamagedInfoBlockMessage);
	}
	if (result != 0)
	{
		Mem_Free(image);
		File_PlainClose(file);
		memset(context, 0, sizeof(*context));
		return -1;
	}
	context->MemoryHeld = 1;
	context->MemoryImage = image;
	context->ImageSize = size;
	context->PendingLoad = 1;
	context->PendingFile = file;
	if (!leavePending)
		FinishPendingLoad(context);
	return 0;
}

int Archive_OpenFromMemory(ArchiveContext *context, void *data, uint64_t size, int copy, int skipUnscramble,
	const char *keyString, const wchar_t *path)
{
	if (ContextInUse(context) || data == NULL)
		return -1;
	memset(context, 0, sizeof(*context));
	if (StorePath(context, path) != 0 || size < 4 || Archive_CheckHeader((const ArchiveHeader *)data) != 0)
		return -1;
	if (size < sizeof(ArchiveHeader))
	{
		Log_AddTextUtf16(DamagedInfoBlockMessage);
		return -1;
	}
	SetKeyString(context, keyString);
	uint8_t *image = (uint8_t *)data;
	if (copy)
	{
		image = AllocateBytes(size, __LINE__);
		if (image == NULL)
		{
			memset(context, 0, sizeof(*context));
			return -1;
		}
		memcpy(image, data, (size_t)size);
		context->Copied = 1;
		context->CallersBlock = data;
	}
	else
	{
		context->CallersImage = 1;
		context->SkipUnscramble = skipUnscramble ? 1 : 0;
	}

	// Names of an archive held in memory are always code page 932.
	memcpy(&context->Header, image, sizeof(ArchiveHeader));
	context->Header.CodePage = 0;
	TakeHeader(context);
	context->NameCodePage = ZQ_ARCHIVE_DEFAULT_CODE_PAGE;
	if (AttachInfoBlockFromImage(context, image, size) != 0)
	{
		if (copy)
			Mem_Free(image);
		memset(context, 0, sizeof(*context));
		return -1;
	}
	context->MemoryHeld = 1;
	context->MemoryImage = image;
	context->ImageSize = size;
	if (!context->NoKey && !context->SkipUnscramble)
		Archive_UnscrambleAll(context, context->DirTable, NULL);
	return 0;
}

int Archive_Close(ArchiveContext *context)
{
	if (!ContextInUse(context))
		return 0;
	FinishPendingLoad(context);
	if (context->ArchiveFile != 0)
		File_PlainClose(context->ArchiveFile);
	if (context->MemoryImage != NULL)
	{
		if (!context->CallersImage)
			Mem_Free(context->MemoryImage);
		else if (!context->NoKey && !context->SkipUnscramble && context->InfoBlock != NULL)
			Archive_UnscrambleAll(context, context->DirTable, NULL); // gives the caller's block back as it was
	}
	Mem_Free(context->InfoBlock);
	memset(context, 0, sizeof(*context));
	return 0;
}

int Archive_IdleCheck(ArchiveContext *context)
{
	if (!context->PendingLoad)
		return 1;
	if (File_PlainIdleCheck(context->PendingFile) == 0)
		return 0;
	File_PlainClose(context->PendingFile);
	context->PendingFile = 0;
	context->PendingLoad = 0;
	if (!context->NoKey)
		Archive_UnscrambleAll(context, context->DirTable, NULL);
	return 1;
}

// ---------------------------------------------------------------------------
// Paths and lookup.

void Archive_MakeNameKey(const ArchiveContext *context, ArchiveNameKey *key, const void *text, uint32_t *consumed)
{
	uint32_t codePage = context->NameCodePage;
	int unit = (int)NameUnitSize(codePage);
	const uint8_t *p = (const uint8_t *)text;
	memset(key, 0, sizeof(*key));
	uint32_t length = 0;
	uint16_t parity = 0;
	for (;;)
	{
		int bytes;
		uint32_t code = NextChar(p + length, codePage, &bytes);
		if (code == 0 || IsPathSeparator(code))
			break;
		// ASCII letters in one code unit are upper-cased; every other
		// character is kept whole.
		uint8_t upper[8];
		const uint8_t *source = p + length;
		if (code >= 'a' && code <= 'z' && bytes == unit &&
			WriteCharCode(code - ('a' - 'A'), (TextEncodingId)codePage, upper, sizeof(upper)) == bytes)
			source = upper;
		for (int b = 0; b < bytes; b++)
		{
			if (length + b < ZQ_ARCHIVE_NAME_KEY_SIZE)
				key->Name[length + b] = source[b];
			parity = (uint16_t)(parity + source[b]);
		}
		length += (uint32_t)bytes;
	}
	key->Parity = parity;
	// The name and at least one zero byte in whole 32-bit words.
	key->Length = length + 4 <= ZQ_ARCHIVE_NAME_KEY_SIZE ? (uint16_t)((length + 4) / 4) : 0;
	if (consumed != NULL)
		*consumed = length;
}

int Archive_EnterSubdir(ArchiveContext *context, const ArchiveNameKey *key)
{
	if (context->InfoBlock == NULL)
		return -1;
	uint64_t offset;
	if (!FindKeyInDir(context, context->CurrentDir, key, true, &offset))
		return -1;
	context->CurrentDir = DirAtOffset(context, LoadFileEntry(EntryAtOffset(context, offset)).DataOffset);
	return 0;
}

int Archive_ChangeDir(ArchiveContext *context, const void *path, int restoreOnFailure, ArchiveNameKey *lastKey)
{
	FinishPendingLoad(context);
	if (context->InfoBlock == NULL || path == NULL)
		return -1;
	uint32_t codePage = context->NameCodePage;
	const uint8_t *p = (const uint8_t *)path;

	// The whole path ".", a single separator or "..".
	int b0, b1, b2;
	uint32_t c0 = NextChar(p, codePage, &b0);
	uint32_t c1 = c0 != 0 ? NextChar(p + b0, codePage, &b1) : 0;
	uint32_t c2 = c1 != 0 ? NextChar(p + b0 + b1, codePage, &b2) : 0;
	if (c0 == '.' && c1 == 0)
		return 0;
	if (IsPathSeparator(c0) && c1 == 0)
	{
		context->CurrentDir = context->DirTable;
		return 0;
	}
	if (c0 == '.' && c1 == '.' && c2 == 0)
	{
		ArchiveDirEntry dir = LoadDirEntry(context->CurrentDir);
		if (dir.ParentOffset == ZQ_ARCHIVE_NO_PARENT)
			return -1;
		context->CurrentDir = DirAtOffset(context, dir.ParentOffset);
		return 0;
	}

	ArchiveNameKey key;
	if (!HasSeparator(context, path))
	{
		Archive_MakeNameKey(context, &key, path, NULL);
		if (lastKey != NULL)
			*lastKey = key;
		return Archive_EnterSubdir(context, &key);
	}

	ArchiveDirEntry *saved = context->CurrentDir;
	uint32_t at = 0;
	for (;;)
	{
		uint32_t consumed;
		Archive_MakeNameKey(context, &key, p + at, &consumed);
		int bytes;
		if (consumed == 0)
		{
			// An empty component: a leading separator or two in a row.
			if (NextChar(p + at, codePage, &bytes) == 0)
				return 0;
			context->CurrentDir = context->DirTable;
			at += (uint32_t)bytes;
			continue;
		}
		if (lastKey != NULL)
			*lastKey = key;
		if (Archive_EnterSubdir(context, &key) != 0)
		{
			if (restoreOnFailure == 1)
				context->CurrentDir = saved;
			return -1;
		}
		at += consumed;
		if (NextChar(p + at, codePage, &bytes) == 0)
			return 0;
		at += (uint32_t)bytes;
		// A trailing separator ends the walk.
		if (NextChar(p + at, codePage, &bytes) == 0)
			return 0;
	}
}

const ArchiveFileEntry *Archive_FindFileEntry(ArchiveContext *context, const void *path,
	const ArchiveDirEntry **directoryOut)
{
	FinishPendingLoad(context);
	if (context->InfoBlock == NULL || path == NULL)
		return NULL;
	ArchiveDirEntry *saved = context->CurrentDir;
	ArchiveNameKey key;
	key.Length = 0;
	if (HasSeparator(context, path))
	{
		// The walk stops at the first component that is not a directory;
		// that one names the file.
		if (Archive_ChangeDir(context, path, 0, &key) == 0)
		{
			context->CurrentDir = saved;
			return NULL;
		}
	}
	else
		Archive_MakeNameKey(context, &key, path, NULL);

	const ArchiveFileEntry *found = NULL;
	uint64_t offset;
	if (FindKeyInDir(context, context->CurrentDir, &key, false, &offset))
	{
		found = EntryAtOffset(context, offset);
		if (directoryOut != NULL)
			*directoryOut = context->CurrentDir;
	}
	context->CurrentDir = saved;
	return found;
}

int Archive_LocateFile(ArchiveContext *context, uint32_t codePage, const void *path, uint32_t *offsetOut,
	uint32_t *sizeOut)
{
	uint8_t converted[4096];
	if (codePage != context->NameCodePage)
	{
		memset(converted, 0, 4);
		ConvertText(path, -1, (TextEncodingId)codePage, converted, sizeof(converted),
			(TextEncodingId)context->NameCodePage);
		path = converted;
	}
	FinishPendingLoad(context);
	const ArchiveFileEntry *found = Archive_FindFileEntry(context, path, NULL);
	if (found == NULL)
		return -1;
	ArchiveFileEntry entry = LoadFileEntry(found);
	// Only an uncoded member's stored bytes are its contents.
	if (entry.LzSize != ZQ_ARCHIVE_NOT_CODED || entry.HuffmanSize != ZQ_ARCHIVE_NOT_CODED)
	{
		Log_AddTextUtf16(CodedMemberMessage);
		return -1;
	}
	// The opening kept every stored range within the archive; an image is
	// checked again, since callers turn the range into a pointer.
	uint64_t offset = context->Header.FileDataOffset + entry.DataOffset;
	bool inImage = offset >= entry.DataOffset && RangeFits(offset, entry.Size, context->ImageSize);
	if (context->MemoryHeld && !inImage)
	{
		Log_AddTextUtf16(DamagedInfoBlockMessage);
		return -1;
	}
	if (offset > 0xFFFFFFFFu || entry.Size > 0xFFFFFFFFu)
		return -1;
	if (offsetOut != NULL)
		*offsetOut = (uint32_t)offset;
	if (sizeOut != NULL)
		*sizeOut = (uint32_t)entry.Size;
	return 0;
}

uint8_t *Archive_GetMemoryImage(ArchiveContext *context)
{
	FinishPendingLoad(context);
	return context->MemoryHeld ? context->MemoryImage : NULL;
}

// ---------------------------------------------------------------------------
// Searching.

int Archive_SplitFindPattern(const ArchiveContext *context, const void *pattern, void *nameOut, int nameSize,
	void *dirOut, int dirSize)
{
	const uint8_t *p = (const uint8_t *)pattern;
	int64_t last = -1;
	int lastBytes = 0;
	uint64_t length = 0;
	int bytes;
	for (uint32_t code; (code = NextChar(p + length, context->NameCodePage, &bytes)) != 0; length += bytes)
	{
		if (IsPathSeparator(code) || code == ':')
		{
			last = (int64_t)length;
			lastBytes = bytes;
		}
	}
	uint64_t nameStart = last < 0 ? 0 : (uint64_t)last + lastBytes;
	CopyNameText(context, nameOut, nameSize, p + nameStart, length - nameStart);
	uint64_t dirLength = last < 0 ? 0 : (uint64_t)last;
	// The directory part is copied only when it fits whole.
	if (dirLength + 1 >= (uint64_t)dirSize)
	{
		CopyNameText(context, dirOut, dirSize, p, 0);
		return -1;
	}
	CopyNameText(context, dirOut, dirSize, p, dirLength);
	return 0;
}

intptr_t Archive_FindFirst(ArchiveContext *context, const void *pattern, FileFindEntry *entryOut)
{
	FinishPendingLoad(context);
	if (context->InfoBlock == NULL || pattern == NULL)
		return -1;
	ArchiveSearch *search = (ArchiveSearch *)Mem_AllocZero(sizeof(ArchiveSearch), __FILE__, __LINE__);
	if (search == NULL)
		return -1;
	search->Archive = context;
	search->Directory = context->CurrentDir;
	uint8_t dir[ZQ_ARCHIVE_PATTERN_SIZE];
	TextEncodingId codePage = (TextEncodingId)context->NameCodePage;
	int result = Archive_SplitFindPattern(context, pattern, search->Pattern, sizeof(search->Pattern), dir, sizeof(dir));
	if (result == 0)
	{
		Str_ToUpper(codePage, search->Pattern);
		Str_ToUpper(codePage, dir);
		int first;
		if (NextChar(dir, context->NameCodePage, &first) != 0)
		{
			ArchiveDirEntry *saved = context->CurrentDir;
			result = Archive_ChangeDir(context, dir, 1, NULL);
			search->Directory = context->CurrentDir;
			context->CurrentDir = saved;
		}
	}
	if (result != 0 || Archive_FindNext(search, entryOut) != 0)
	{
		Mem_Free(search);
		return -1;
	}
	search->NextIndex++;
	return (intptr_t)search;
}

int Archive_FindNext(ArchiveSearch *search, FileFindEntry *entryOut)
{
	const ArchiveContext *context = search->Archive;
	ArchiveDirEntry dir = LoadDirEntry(search->Directory);
	uint64_t candidates = dir.EntryCount + (dir.ParentOffset == ZQ_ARCHIVE_NO_PARENT ? 1 : 2);
	uint8_t dots[2][16];
	EncodeDots(context->NameCodePage, 1, dots[0], sizeof(dots[0]));
	EncodeDots(context->NameCodePage, 2, dots[1], sizeof(dots[1]));
	for (; search->NextIndex < candidates; search->NextIndex++)
	{
		uint64_t i = search->NextIndex;
		if (i >= dir.EntryCount)
		{
			int dotCount = (int)(i - dir.EntryCount) + 1;
			if (Archive_MatchWildcard(context, dots[dotCount - 1], search->Pattern) != 0)
				continue;
			if (entryOut != NULL)
			{
				memset(entryOut, 0, sizeof(*entryOut));
				entryOut->Name[0] = entryOut->Name[dotCount - 1] = L'.';
				entryOut->IsDirectory = 1;
			}
			return 0;
		}
		ArchiveFileEntry entry = LoadFileEntry(EntryAtOffset(context, dir.FirstEntryOffset + i * sizeof(ArchiveFileEntry)));
		const uint8_t *name = context->NameTable + entry.NameOffset;
		if (Archive_MatchWildcard(context, name + 4, search->Pattern) != 0)
			continue;
		if (entryOut != NULL)
		{
			memset(entryOut, 0, sizeof(*entryOut));
			const uint8_t *kept = name + 4 + 4 * (size_t)Load16(name);
			ConvertText(kept, -1, (TextEncodingId)context->NameCodePage, entryOut->Name, sizeof(entryOut->Name),
				Text_WideEncoding());
			entryOut->IsDirectory = (int32_t)((entry.Attributes >> 4) & 1);
			entryOut->Size = entry.Size;
			FileTimeToDateTime(entry.CreationTime, &entryOut->CreationTime);
			FileTimeToDateTime(entry.LastWriteTime, &entryOut->LastWriteTime);
		}
		return 0;
	}
	return -1;
}

int Archive_FindClose(intptr_t search)
{
	if (search == -1 || search == 0)
		return -1;
	Mem_Free((void *)search);
	return 0;
}

int Archive_MatchWildcard(const ArchiveContext *context, const void *name, const void *pattern)
{
	uint32_t codePage = context->NameCodePage;
	const uint8_t *n = (const uint8_t *)name;
	const uint8_t *p = (const uint8_t *)pattern;
	for (;;)
	{
		int patternBytes, nameBytes;
		uint32_t pc = NextChar(p, codePage, &patternBytes);
		if (pc == '*')
		{
			while (pc == '*')
			{
				p += patternBytes;
				pc = NextChar(p, codePage, &patternBytes);
			}
			if (pc == 0)
				return 0;
			// On to the first occurrence of the next character, taken
			// literally; no later occurrence is ever tried.
			uint32_t nc;
			while ((nc = NextChar(n, codePage, &nameBytes)) != 0 && nc != pc)
				n += nameBytes;
			if (nc == 0)
				return -1;
		}
		uint32_t nc = NextChar(n, codePage, &nameBytes);
		if (pc == 0)
			return nc == 0 ? 0 : -1;
		if (nc == 0 || (pc != '?' && pc != nc))
			return -1;
		p += patternBytes;
		n += nameBytes;
	}
}

// ---------------------------------------------------------------------------
// Member streams.

int Archive_StreamOpen(ArchiveStream *stream, ArchiveContext *context, const void *path, int asynchronous)
{
	FinishPendingLoad(context);
	memset(stream, 0, sizeof(*stream));
	stream->Asynchronous = asynchronous;
	const ArchiveDirEntry *directory = NULL;
	const ArchiveFileEntry *found = Archive_FindFileEntry(context, path, &directory);
	if (found == NULL)
		return -1;
	ArchiveFileEntry entry = LoadFileEntry(found);
	uint8_t span = context->Header.HuffmanSpan;
	stream->Archive = context;
	stream->Entry = found;
	stream->Size = entry.Size;
	stream->DataStart = context->Header.FileDataOffset + entry.DataOffset;
	stream->StoredSize = Archive_GetStoredSize(&entry, span);
	stream->NoKey = context->NoKey;
	if (context->ArchiveFile != 0)
	{
		stream->OwnFile = File_PlainOpen(context->Path, 0, 1, 0);
		if (stream->OwnFile == 0)
		{
			memset(stream, 0, sizeof(*stream));
			return -1;
		}
	}
	if (!stream->NoKey)
	{
		char keyString[ZQ_ARCHIVE_FILE_KEY_BUFFER];
		uint32_t length = Archive_BuildFileKeyString(context, directory, found, keyString);
		Archive_MakeKey(keyString, length, stream->Key);
	}
	if (entry.LzSize == ZQ_ARCHIVE_NOT_CODED && entry.HuffmanSize == ZQ_ARCHIVE_NOT_CODED)
		return 0; // read in place

	if (!CodedSizesPlausible(entry, span))
	{
		Log_AddTextUtf16(DamagedMemberMessage);
		ReleaseStream(stream);
		return -1;
	}
	// The stored bytes are read straight from an image whose members were
	// unscrambled at opening, else brought into the temporary buffer, which
	// also holds the room the decoding works in.
	bool fromImage = context->MemoryHeld && (context->NoKey || !context->SkipUnscramble);
	uint64_t storedCopy = fromImage ? 0 : stream->StoredSize;
	stream->Decoded = AllocateBytes(stream->Size, __LINE__);
	stream->Temporary = AllocateBytes(storedCopy + Archive_GetDecodeWorkSize(&entry), __LINE__);
	if (stream->Decoded == NULL || stream->Temporary == NULL)
	{
		ReleaseStream(stream);
		return -1;
	}
	const uint8_t *stored = stream->Temporary;
	const uint8_t *key = stream->NoKey ? NULL : stream->Key;
	if (fromImage)
		stored = context->MemoryImage + stream->DataStart;
	else if (context->MemoryHeld)
	{
		memcpy(stream->Temporary, context->MemoryImage + stream->DataStart, (size_t)stream->StoredSize);
		if (key != NULL)
			Archive_Scramble(stream->Temporary, stream->StoredSize, stream->Size, key);
	}
	else
	{
		bool complete = File_PlainSeek(stream->OwnFile, (int64_t)stream->DataStart, ZQ_SEEK_SET) == 0;
		if (complete && asynchronous)
		{
			// Decoded when the stream is next used or asked whether it is idle.
			if (ReadPlain(stream->OwnFile, stream->Temporary, stream->StoredSize) == stream->StoredSize)
			{
				stream->Pending = ZQ_ARCHIVE_PENDING_DECODE;
				return 0;
			}
			complete = false;
		}
		if (!complete || Archive_ReadAndUnscramble(stream->Temporary, stream->StoredSize, stream->OwnFile, key,
							 stream->Size) != stream->StoredSize)
		{
			Log_AddTextUtf16(DamagedMemberMessage);
			ReleaseStream(stream);
			return -1;
		}
	}
	if (DecodeMember(stream, stored, stream->Temporary + storedCopy) != 0)
	{
		ReleaseStream(stream);
		return -1;
	}
	Mem_Free(stream->Temporary);
	stream->Temporary = NULL;
	return 0;
}

uint64_t Archive_StreamRead(ArchiveStream *stream, void *buffer, uint64_t length)
{
	FinishPendingStream(stream);
	if (stream->EndFlag)
		return 0;
	if (stream->Damaged || stream->Position >= stream->Size)
	{
		stream->EndFlag = 1;
		return 0;
	}
	uint64_t remaining = stream->Size - stream->Position;
	if (length > remaining)
		length = remaining;
	const ArchiveContext *context = stream->Archive;
	if (stream->Decoded != NULL)
		memcpy(buffer, stream->Decoded + stream->Position, (size_t)length);
	else if (context->MemoryHeld)
	{
		memcpy(buffer, context->MemoryImage + stream->DataStart + stream->Position, (size_t)length);
		if (context->SkipUnscramble && !stream->NoKey)
			Archive_Scramble(buffer, length, stream->Size + stream->Position, stream->Key);
	}
	else
	{
		uint64_t at = stream->DataStart + stream->Position;
		if ((uint64_t)File_PlainTell(stream->OwnFile) != at)
			File_PlainSeek(stream->OwnFile, (int64_t)at, ZQ_SEEK_SET);
		if (stream->Asynchronous)
		{
			length = ReadPlain(stream->OwnFile, buffer, length);
			if (!stream->NoKey)
			{
				stream->Pending = ZQ_ARCHIVE_PENDING_UNSCRAMBLE;
				stream->PendingPosition = stream->Position;
				stream->PendingDestination = buffer;
				stream->PendingLength = length;
			}
		}
		else
			length = Archive_ReadAndUnscramble(buffer, length, stream->OwnFile, stream->NoKey ? NULL : stream->Key,
				stream->Size + stream->Position);
	}
	stream->EndFlag = 0;
	stream->Position += length;
	return length;
}

int Archive_StreamSeek(ArchiveStream *stream, int64_t offset, int origin)
{
	FinishPendingStream(stream);
	uint64_t target;
	File_SeekTarget(stream->Position, stream->Size, offset,
		origin == ZQ_SEEK_CUR || origin == ZQ_SEEK_END ? origin : ZQ_SEEK_SET, &target);
	stream->Position = target;
	stream->EndFlag = 0;
	return 0;
}

int64_t Archive_StreamTell(ArchiveStream *stream)
{
	FinishPendingStream(stream);
	return (int64_t)stream->Position;
}

int Archive_StreamEof(ArchiveStream *stream)
{
	FinishPendingStream(stream);
	return stream->EndFlag ? -1 : 0;
}

int Archive_StreamIdleCheck(ArchiveStream *stream)
{
	if (!stream->Asynchronous || stream->Pending == ZQ_ARCHIVE_PENDING_NONE)
		return 1;
	if (stream->OwnFile != 0 && File_PlainIdleCheck(stream->OwnFile) == 0)
		return 0;
	if (stream->Pending == ZQ_ARCHIVE_PENDING_DECODE)
	{
		if (!stream->NoKey)
			Archive_Scramble(stream->Temporary, stream->StoredSize, stream->Size, stream->Key);
		if (DecodeMember(stream, stream->Temporary, stream->Temporary + stream->StoredSize) != 0)
			stream->Damaged = 1;
		Mem_Free(stream->Temporary);
		stream->Temporary = NULL;
	}
	else
		Archive_Scramble(stream->PendingDestination, stream->PendingLength, stream->Size + stream->PendingPosition,
			stream->Key);
	stream->Pending = ZQ_ARCHIVE_PENDING_NONE;
	return 1;
}

int Archive_StreamClose(ArchiveStream *stream)
{
	FinishPendingStream(stream);
	ReleaseStream(stream);
	return 0;
}

// ---------------------------------------------------------------------------
// Keys and the one-time unscrambling.

uint64_t Archive_ReadAndUnscramble(void *buffer, uint64_t length, intptr_t file, const uint8_t *key, uint64_t phase)
{
	if (phase == ~0ull)
		phase = (uint64_t)File_PlainTell(file);
	uint64_t read = ReadPlain(file, buffer, length);
	while (File_PlainIdleCheck(file) == 0)
		Thread_Sleep(1);
	if (key != NULL)
		Archive_Scramble(buffer, read, phase, key);
	return read;
}

int Archive_UnscrambleAll(ArchiveContext *context, const ArchiveDirEntry *directory, char *workBuffer)
{
	if (!context->MemoryHeld || context->NoKey || context->MemoryImage == NULL || context->InfoBlock == NULL)
		return -1;
	char local[ZQ_ARCHIVE_FILE_KEY_BUFFER];
	char *keyString = workBuffer != NULL ? workBuffer : local;
	const uint8_t *dirs = (const uint8_t *)context->DirTable;
	FileWalk walk;
	BeginFileWalk(&walk, (const uint8_t *)context->FileEntryTable, dirs,
		(uint64_t)((const uint8_t *)directory - dirs));
	uint64_t entryOffset;
	while (NextFile(&walk, &entryOffset))
	{
		// Every file with stored bytes, an empty coded one among them: its
		// coder's header is stored too.
		const ArchiveFileEntry *entryPointer = EntryAtOffset(context, entryOffset);
		ArchiveFileEntry entry = LoadFileEntry(entryPointer);
		uint64_t storedSize = Archive_GetStoredSize(&entry, context->Header.HuffmanSpan);
		if (storedSize == 0)
			continue;
		uint32_t length = Archive_BuildFileKeyString(context, DirAtOffset(context, walk.DirOffset), entryPointer,
			keyString);
		uint8_t key[ZQ_ARCHIVE_KEY_SIZE];
		Archive_MakeKey(keyString, length, key);
		Archive_Scramble(context->MemoryImage + context->Header.FileDataOffset + entry.DataOffset, storedSize,
			entry.Size, key);
	}
	return 0;
}
