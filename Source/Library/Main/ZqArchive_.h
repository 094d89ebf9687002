// ZqArchive_.h
// The library's archive format ("ZQ" archives) and the small codecs behind
// it and behind the library's embedded data: the LZ decoder, the Huffman
// decoder with its bit reader, the Base64 decoder with a size prefix and the
// standard CRC-32.
//
// Every decoder is told how many bytes it may read and how many it may
// write. Sizes found in the data are checked against them: a damaged or
// hostile stream fails (all ones returned) and never reads or writes outside
// the caller's buffers.

#ifndef ZQ_ARCHIVE__H
#define ZQ_ARCHIVE__H

#include <stddef.h>
#include <stdint.h>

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
constexpr int ZQ_ARCHIVE_PATH_SIZE = 2048;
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
// Handles of the plain file set are pointer-sized integers.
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
	char Path[ZQ_ARCHIVE_PATH_SIZE];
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
// bytes. 0, or -1 (the context unchanged) when the block is damaged.
int Archive_AttachInfoBlock(ArchiveContext *context, uint8_t *block, uint64_t blockSize, uint64_t archiveSize);

// The file key string of a file: the archive's key string, the file's
// upper-cased name, then the upper-cased names of the directories holding
// it, innermost first, the root left out. Written to buffer
// (ZQ_ARCHIVE_FILE_KEY_BUFFER bytes, at most ZQ_ARCHIVE_FILE_KEY_MAX used,
// then a terminator); returns its length in bytes.
uint32_t Archive_BuildFileKeyString(const ArchiveContext *context, const ArchiveDirEntry *directory,
	const ArchiveFileEntry *entry, char *buffer);

// ---------------------------------------------------------------------------
// The archive-as-directory layer: started by the library's start and ended
// by its end. Until the layer is written these only note the call.

int Archive_Initialize(void);
int Archive_Terminate(void);

#endif
