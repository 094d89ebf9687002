// ZqArchiveDecode.h
// What the archive module's files share of its codecs: unaligned
// little-endian access and the CRC-32 tables.

#ifndef ZQ_ARCHIVEDECODE_H
#define ZQ_ARCHIVEDECODE_H

#include <stdint.h>
#include <string.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace ArchivePrivate
{

// ---------------------------------------------------------------------------
// Unaligned little-endian access.

inline uint16_t Load16(const uint8_t *p)
{
	return (uint16_t)(p[0] | p[1] << 8);
}

inline uint32_t Load32(const uint8_t *p)
{
	uint32_t v;
	memcpy(&v, p, 4);
	return v;
}

inline uint64_t Load64(const uint8_t *p)
{
	uint64_t v;
	memcpy(&v, p, 8);
	return v;
}

inline void Store64(uint8_t *p, uint64_t v)
{
	memcpy(p, &v, 8);
}

inline int LowestSetBit(uint64_t v)
{
	return __builtin_ctzll(v);
}

// ---------------------------------------------------------------------------
// CRC-32. Long runs are folded 64 bytes at a time with carry-less
// multiplication where the processor has it; the rest goes eight bytes per
// step through eight tables (table 0 is the classic byte table).

struct Crc32Tables
{
	uint32_t Table[8][256];
	bool Folding;

	Crc32Tables()
	{
		for (uint32_t i = 0; i < 256; i++)
		{
			uint32_t c = i;
			for (int k = 0; k < 8; k++)
				c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
			Table[0][i] = c;
		}
		for (uint32_t i = 0; i < 256; i++)
			for (int t = 1; t < 8; t++)
				Table[t][i] = (Table[t - 1][i] >> 8) ^ Table[0][Table[t - 1][i] & 0xFF];

		Folding = false;
#if defined(__x86_64__) || defined(__i386__)
		unsigned a, b, c, d;
		// PCLMULQDQ (ECX bit 1) and SSE2 (EDX bit 26).
		if (__get_cpuid(1, &a, &b, &c, &d))
			Folding = (c & (1u << 1)) != 0 && (d & (1u << 26)) != 0;
#endif
	}
};

// The tables, built on the first call.
const Crc32Tables &GetCrc32Tables();

} // namespace ArchivePrivate

#endif
