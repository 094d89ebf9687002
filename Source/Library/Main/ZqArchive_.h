// ZqArchive_.h
// The library's archive format ("ZQ" archives) and the small codecs behind
// it and behind the library's embedded data: the LZ decoder, the Huffman
// decoder with its bit reader, the Base64 decoder with a size prefix and the
// standard CRC-32. On top of them: the archive reader with its member
// streams, and the archive-as-directory layer, the default file-access set,
// which serves a path from a member of an archive named after one of the
// path's directories ("<directory>.ZQA") whenever such an archive exists.
//
// Every decoder is told how many bytes it may read and how many it may
// write. Sizes found in the data are checked against them: a damaged or
// hostile stream fails (all ones returned) and never reads or writes outside
// the caller's buffers.

#ifndef ZQ_ARCHIVE__H
#define ZQ_ARCHIVE__H

#include "ZqFile.h"

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

// ---------------------------------------------------------------------------
// Layout. All integers are little-endian; the records below are laid out
// exactly as they are stored.

constexpr uint16_t ZQ_ARCHIVE_VERSION = 8;
constexpr uint32_t ZQ_ARCHIVE_FLAG_NO_KEY = 0x1;          // nothing is scrambled
constexpr uint32_t ZQ_ARCHIVE_FLAG_PLAIN_INFO_BLOCK = 0x2; // information block stored as is
constexpr uint8_t ZQ_ARCHIVE_SPAN_WHOLE = 255;            // Huffman-code whole inputs
constexpr uint64_t ZQ_ARCHIVE_NOT_CODED = ~0ull;          // LZ or Huffman size of an uncoded file
constexpr uint64_t ZQ_ARCHIVE_NO_PARENT = ~0ull;          // parent offset of the root directory
constexpr uint64_t ZQ_ARCHIVE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr int ZQ_ARCHIVE_KEY_SIZE = 7;
constexpr int ZQ_ARCHIVE_KEY_STRING_MAX = 63;   // bytes of a key string given at opening
constexpr int ZQ_ARCHIVE_FILE_KEY_BUFFER = 2048; // buffer of a file key string
constexpr int ZQ_ARCHIVE_FILE_KEY_MAX = 2040;    // usable bytes of it
constexpr int ZQ_ARCHIVE_PATH_SIZE = 2048;      // bytes of the path kept in a context
constexpr uint32_t ZQ_ARCHIVE_DEFAULT_CODE_PAGE = 932;

// The 64 bytes at the start of an archive.
struct ArchiveHeader
{
	char Magic[2];              // "ZQ"
	uint16_t Version;           // ZQ_ARCHIVE_VERSION
	uint32_t InfoBlockSize;     // decoded size of the information block
	uint64_t FileDataOffset;    // absolute; member data offsets count from here
	uint64_t InfoBlockOffset;   // absolute position of the stored information block
	uint64_t FileEntryTableOffset; // in the decoded information block
	uint64_t DirTableOffset;       // in the decoded information block
	uint32_t CodePage;          // TextEncodingId of the names
	uint32_t Flags;             // ZQ_ARCHIVE_FLAG_*
	uint8_t HuffmanSpan;        // in KB; ZQ_ARCHIVE_SPAN_WHOLE codes whole inputs
	uint8_t Reserved[15];
};
static_assert(sizeof(ArchiveHeader) == 64, "archive header layout");

// One file or directory (72 bytes in the file-entry table).
struct ArchiveFileEntry
{
	uint64_t NameOffset;        // of its name entry in the name table
	uint64_t Attributes;        // Windows file attributes
	uint64_t CreationTime;      // FILETIME
	uint64_t LastAccessTime;    // FILETIME
	uint64_t LastWriteTime;     // FILETIME
	uint64_t DataOffset;        // file: from FileDataOffset; directory: its record in the directory table
	uint64_t Size;              // plain size of a file
	uint64_t LzSize;            // ZQ_ARCHIVE_NOT_CODED when not LZ-coded
	uint64_t HuffmanSize;       // ZQ_ARCHIVE_NOT_CODED when not Huffman-coded
};
static_assert(sizeof(ArchiveFileEntry) == 72, "archive file entry layout");

// One directory (32 bytes in the directory table); the root's is the first.
struct ArchiveDirEntry
{
	uint64_t OwnEntryOffset;    // its own entry in the file-entry table
	uint64_t ParentOffset;      // parent's record; ZQ_ARCHIVE_NO_PARENT for the root
	uint64_t EntryCount;
	uint64_t FirstEntryOffset;  // in the file-entry table; the entries are consecutive
};
static_assert(sizeof(ArchiveDirEntry) == 32, "archive directory record layout");

// A name entry in the name table is a u16 length L (in 4-byte units), a u16
// parity (wrapping sum of the bytes of the upper-cased copy), then the
// upper-cased name and the name as given, each zero-padded to 4 × L bytes.

// One open archive. The caller owns the record; it is zeroed before use.
// Handles of the plain file set are pointer-sized integers. Records of the
// information block may lie at any byte offset: read them by copying.
struct ArchiveContext
{
	ArchiveHeader Header;
	uint32_t NameCodePage;      // TextEncodingId the names are stored and compared in
	intptr_t ArchiveFile;       // plain-set handle of an archive read from its file
	uint8_t *MemoryImage;       // the archive held in memory
	uint8_t *InfoBlock;         // the decoded information block (owned)
	uint64_t InfoBlockSize;
	ArchiveFileEntry *FileEntryTable;
	ArchiveDirEntry *DirTable;
	uint8_t *NameTable;
	ArchiveDirEntry *CurrentDir;
	wchar_t Path[ZQ_ARCHIVE_PATH_SIZE / sizeof(wchar_t)]; // WCHAR_T encoding
	uint8_t NoKey;
	uint8_t Key[ZQ_ARCHIVE_KEY_SIZE];
	char KeyString[ZQ_ARCHIVE_KEY_STRING_MAX + 1];
	int32_t KeyStringLength;
	int32_t MemoryHeld;
	int32_t CallersImage;       // the memory image belongs to the caller
	uint64_t ImageSize;
	int32_t Copied;             // the caller's block was copied
	int32_t SkipUnscramble;     // members of a caller's image are unscrambled on each read
	const void *CallersBlock;
	int32_t PendingLoad;
	intptr_t PendingFile;       // the plain file still being loaded
};

// ---------------------------------------------------------------------------
// Codecs.

// Returned by the decoders for a damaged stream or a buffer too small.
constexpr uint32_t ZQ_ARCHIVE_DECODE_FAILED = 0xFFFFFFFFu;
constexpr uint64_t ZQ_ARCHIVE_DECODE_FAILED64 = ~0ull;

// Bit reader over Size bytes at Data. Header fields are read most
// significant bit first. A read beyond the data gives zero bits and sets
// Overrun.
struct ArchiveBitReader
{
	const uint8_t *Data;
	uint64_t Size;
	uint64_t ByteIndex;
	int32_t BitIndex;           // 0-7 within the byte, 0 = its bit 7
	int32_t Overrun;
};

// The next count bits (count taken modulo 256; 0 gives 0); for counts above
// 64 the earliest bits are shifted out.
uint64_t Archive_ReadBits(ArchiveBitReader *reader, int32_t count);

// Decodes the LZ stream at source (sourceSize bytes available) into
// destination (destinationSize bytes available) and returns its decoded
// size. A NULL destination only reads the header and returns the decoded
// size, so the caller can size the output. Fails (ZQ_ARCHIVE_DECODE_FAILED)
// when the stream claims more than the caller has, refers before the start
// of the output, ends inside an item, or does not fill exactly its decoded
// size.
uint32_t Archive_DecodeLz(const void *source, uint64_t sourceSize, void *destination, uint64_t destinationSize);

// Decodes the Huffman stream at source the same way; returns the decoded
// size (ZQ_ARCHIVE_DECODE_FAILED64 on failure). The tree and the lookup
// table live on the stack.
uint64_t Archive_DecodeHuffman(const void *source, uint64_t sourceSize, void *destination, uint64_t destinationSize);

// Decodes Base64 text whose first six characters carry the decoded size
// (textLength characters available; no padding, no line breaks). The
// destination may be the text itself. A NULL destination only reads the
// size prefix.
uint32_t Archive_DecodeBase64(const char *text, uint64_t textLength, void *destination, uint64_t destinationSize);

// The standard (zlib, PNG) CRC-32 of length bytes.
uint32_t Archive_Crc32(const void *data, size_t length);

// ---------------------------------------------------------------------------
// Format.

// The default key string: the key of archives opened without one, and the
// tail of key strings shorter than 4 bytes. A setting of 8 capital ASCII
// letters, "ZQARCKEY" unless changed; archives made with their tool's
// default key need the same value here.
const char *Archive_GetDefaultKeyString(void);
// 0, or -1 when keyString is not 8 capital ASCII letters (nothing changes).
int Archive_SetDefaultKeyString(const char *keyString);

// The 7-byte key of a key string of length bytes (0 = up to its terminator).
void Archive_MakeKey(const void *keyString, size_t length, uint8_t *keyOut);

// XORs byte i with key[(phase + i) mod 7]. Its own inverse.
void Archive_Scramble(void *data, uint64_t length, uint64_t phase, const uint8_t *key);

// 0 when the header starts with "ZQ" and version 8 (only its first 4 bytes
// are looked at), else -1.
int Archive_CheckHeader(const ArchiveHeader *header);

// The code page names are read in: the header's when it is one the format
// accepts, else 932.
uint32_t Archive_CheckCodePage(uint32_t codePage);

// The length of a file's stored data under the archive's Huffman span, or
// ZQ_ARCHIVE_NOT_CODED when the sizes do not fit together.
uint64_t Archive_GetStoredSize(const ArchiveFileEntry *entry, uint8_t span);

// The work buffer Archive_DecodeStored needs: the LZ size for a file coded
// with both LZ and Huffman, else 0.
uint64_t Archive_GetDecodeWorkSize(const ArchiveFileEntry *entry);

// Rebuilds a file's plain bytes (entry->Size of them) from its unscrambled
// stored data, running the coding stages backwards. stored, work and
// destination must not overlap. 0, or -1 when the data is damaged or a
// buffer is too small.
int Archive_DecodeStored(const void *stored, uint64_t storedSize, const ArchiveFileEntry *entry, uint8_t span,
	void *work, uint64_t workSize, void *destination, uint64_t destinationSize);

// Checks a decoded information block against the context's header and name
// code page, then makes it the context's block: sets the table pointers and
// makes the root current. The check makes the tree safe to walk: every
// record, entry and name lies in the block, each directory is reached once
// from its parent, and every file's stored data lies within archiveSize
// bytes, apart from every other file's. 0, or -1 (the context unchanged)
// when the block is damaged.
int Archive_AttachInfoBlock(ArchiveContext *context, uint8_t *block, uint64_t blockSize, uint64_t archiveSize);

// The file key string of a file: the archive's key string, the file's
// upper-cased name, then the upper-cased names of the directories holding
// it, innermost first, the root left out. Written to buffer
// (ZQ_ARCHIVE_FILE_KEY_BUFFER bytes, at most ZQ_ARCHIVE_FILE_KEY_MAX used,
// then a terminator); returns its length in bytes.
uint32_t Archive_BuildFileKeyString(const ArchiveContext *context, const ArchiveDirEntry *directory,
	const ArchiveFileEntry *entry, char *buffer);

// ---------------------------------------------------------------------------
// Reader.

constexpr int ZQ_ARCHIVE_NAME_KEY_SIZE = 1024;  // bytes of an upper-cased name in a search key
constexpr int ZQ_ARCHIVE_PATTERN_SIZE = 1536;   // bytes of each part of a search pattern

// The search key of one name, laid out like the upper-cased copy of a name
// entry. A Length of 0 (a name too long for the key) matches nothing.
struct ArchiveNameKey
{
	uint8_t Name[ZQ_ARCHIVE_NAME_KEY_SIZE]; // upper-cased, zero-padded to 4 × Length bytes
	uint16_t Parity;                        // 16-bit wrapping sum of its bytes
	uint16_t Length;                        // in 4-byte units
};

// Pending work of an asynchronous member stream.
enum
{
	ZQ_ARCHIVE_PENDING_NONE = 0,
	ZQ_ARCHIVE_PENDING_DECODE = 1,     // the stored bytes wait to be decoded
	ZQ_ARCHIVE_PENDING_UNSCRAMBLE = 2  // an in-place read waits to be unscrambled
};

// An open stream over one member of an archive. It must be closed before
// its archive.
struct ArchiveStream
{
	ArchiveContext *Archive;
	const ArchiveFileEntry *Entry;  // in the archive's information block
	uint8_t *Decoded;               // the whole member, for members with any coding
	uint8_t *Temporary;             // stored bytes waiting to be decoded, then room to decode
	intptr_t OwnFile;               // plain-set handle on the archive file
	uint8_t NoKey;
	uint8_t Key[ZQ_ARCHIVE_KEY_SIZE];
	int32_t EndFlag;
	int32_t Damaged;                // the member failed to decode: reads give nothing
	uint64_t Position;
	uint64_t Size;                  // the member's plain size
	uint64_t DataStart;             // absolute position of its stored data
	uint64_t StoredSize;
	int32_t Asynchronous;
	int32_t Pending;                // ZQ_ARCHIVE_PENDING_*
	uint64_t PendingPosition;       // member position of the pending read
	void *PendingDestination;
	uint64_t PendingLength;
};

// A search in an archive directory (from Archive_FindFirst).
struct ArchiveSearch
{
	ArchiveContext *Archive;
	uint8_t Pattern[ZQ_ARCHIVE_PATTERN_SIZE]; // upper-cased, in the archive's code page
	const ArchiveDirEntry *Directory;
	uint64_t NextIndex;  // entries, then ".", then ".." below the root
};

// Opening and closing; each open returns 0, or -1 and leaves the context
// clear. Key strings are 8-bit text; NULL means the default key string.
void Archive_ClearContext(ArchiveContext *context);
int Archive_CloseAndClear(ArchiveContext *context);
// Reads the archive from its file as needed.
int Archive_OpenFromFile(ArchiveContext *context, const wchar_t *path, const char *keyString);
// Loads the whole file into an image the context owns. With leavePending
// the load may still be finishing when it returns.
int Archive_OpenFromFileToMemory(ArchiveContext *context, const wchar_t *path, const char *keyString, int leavePending);
// Opens an archive held in memory, whose names are always taken as code
// page 932. With copy set the block is copied. Otherwise the caller's block
// is used in place: unless skipUnscramble is set its members are
// unscrambled there once, and scrambled back by the close, so the block
// must outlive the context and is not the caller's to use in between.
int Archive_OpenFromMemory(ArchiveContext *context, void *data, uint64_t size, int copy, int skipUnscramble,
	const char *keyString, const wchar_t *path);
int Archive_Close(ArchiveContext *context);
// 1 when no load is pending (finishing one whose file is idle), else 0.
int Archive_IdleCheck(ArchiveContext *context);

// Paths and lookup. Paths and names are text in the archive's code page;
// the separators are the backslash and the slash.
void Archive_MakeNameKey(const ArchiveContext *context, ArchiveNameKey *key, const void *text, uint32_t *consumed);
int Archive_EnterSubdir(ArchiveContext *context, const ArchiveNameKey *key);
int Archive_ChangeDir(ArchiveContext *context, const void *path, int restoreOnFailure, ArchiveNameKey *lastKey);
// The entry of a file (never a directory), or NULL; the directory holding
// it goes to directoryOut. The current directory is left as it was.
const ArchiveFileEntry *Archive_FindFileEntry(ArchiveContext *context, const void *path,
	const ArchiveDirEntry **directoryOut);
// Where an uncoded member's bytes lie in a memory-held image, for a path in
// codePage. 0, or -1 when there is no such file, the values do not fit, or
// (logged) the member is coded or its range does not lie in the image.
int Archive_LocateFile(ArchiveContext *context, uint32_t codePage, const void *path, uint32_t *offsetOut,
	uint32_t *sizeOut);
uint8_t *Archive_GetMemoryImage(ArchiveContext *context);

// Searching. The find handle is an ArchiveSearch, or -1.
int Archive_SplitFindPattern(const ArchiveContext *context, const void *pattern, void *nameOut, int nameSize,
	void *dirOut, int dirSize);
intptr_t Archive_FindFirst(ArchiveContext *context, const void *pattern, FileFindEntry *entryOut);
// The next match from the search's index on; the index is left at the
// match (callers step past it).
int Archive_FindNext(ArchiveSearch *search, FileFindEntry *entryOut);
int Archive_FindClose(intptr_t search);
// 0 when name matches pattern: '?' is any one character, a run of '*'
// matches the rest, or skips to the first occurrence of the pattern's next
// character (no backtracking).
int Archive_MatchWildcard(const ArchiveContext *context, const void *name, const void *pattern);

// Member streams.
int Archive_StreamOpen(ArchiveStream *stream, ArchiveContext *context, const void *path, int asynchronous);
uint64_t Archive_StreamRead(ArchiveStream *stream, void *buffer, uint64_t length);
int Archive_StreamSeek(ArchiveStream *stream, int64_t offset, int origin);
int64_t Archive_StreamTell(ArchiveStream *stream);
int Archive_StreamEof(ArchiveStream *stream);
int Archive_StreamIdleCheck(ArchiveStream *stream);
int Archive_StreamClose(ArchiveStream *stream);

// Reads length bytes from a plain-set file, waits until it is idle and,
// with a key, unscrambles them at phase (all ones: the file position
// before the read). Returns the bytes read.
uint64_t Archive_ReadAndUnscramble(void *buffer, uint64_t length, intptr_t file, const uint8_t *key, uint64_t phase);
// XORs the stored bytes of every member below directory in a memory-held
// image with its own key, empty coded members included (workBuffer:
// ZQ_ARCHIVE_FILE_KEY_BUFFER bytes, or NULL). Running it twice restores the
// image. -1 unless the archive is memory-held and scrambled.
int Archive_UnscrambleAll(ArchiveContext *context, const ArchiveDirEntry *directory, char *workBuffer);

// ---------------------------------------------------------------------------
// Archive-as-directory layer: the default file-access set.

constexpr int ZQ_ARCHIVEDIR_MAX_FILES = 32768;
constexpr int ZQ_ARCHIVEDIR_MAX_ARCHIVES = 4096;
constexpr uintptr_t ZQ_ARCHIVEDIR_HANDLE_TAG = 0xF0000000u;

FileAccessHandle ArchiveDir_Open(const wchar_t *path, int useReadAhead, int blockRead, int asyncRead);
int ArchiveDir_Close(FileAccessHandle file);
int64_t ArchiveDir_Tell(FileAccessHandle file);
int ArchiveDir_Seek(FileAccessHandle file, int64_t offset, int origin);
uint32_t ArchiveDir_Read(void *buffer, uint32_t elementSize, uint32_t count, FileAccessHandle file);
int ArchiveDir_Eof(FileAccessHandle file);
int ArchiveDir_IdleCheck(FileAccessHandle file);
int ArchiveDir_IsInArchive(FileAccessHandle file);
int ArchiveDir_ChDir(const wchar_t *path);
int ArchiveDir_GetDir(wchar_t *buffer);
int ArchiveDir_GetDirWithSize(wchar_t *buffer, int sizeInBytes);
FileAccessHandle ArchiveDir_FindFirst(const wchar_t *pattern, FileFindEntry *entry);
int ArchiveDir_FindNext(FileAccessHandle find, FileFindEntry *entry);
int ArchiveDir_FindClose(FileAccessHandle find);

// The layer's start and end, called by the library's start-up and end.
int Archive_Initialize(void);
int Archive_Terminate(void);

// The archive cache. Indexes name cache slots; -1 is none.
int ArchiveDir_OpenArchive(const wchar_t *path, void *image, uint64_t imageSize, int copy, int skipUnscramble, int index,
	int loadToMemory, int leavePending);
int ArchiveDir_ReleaseArchive(int index);
int ArchiveDir_DropCachedArchives(int all);
// Finds the outermost archive standing in for a directory of path; the
// rest of the path goes to innerOut in the archive's code page.
int ArchiveDir_FindArchiveForPath(const wchar_t *path, int *indexOut, void *innerOut, int innerSize);

#endif
