// OggReference.cpp

#include "OggReference.h"

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <opusfile.h>
#include <string.h>
#include <vorbis/vorbisfile.h>

namespace
{

// Decodes Vorbis and Opus streams held in memory to interleaved PCM bytes. vorbisfile reads
// through callbacks that share one MemoryFile position, while opusfile takes the bytes directly.
// Both decoders open the stream, read until it ends, free the handle and return the byte total.
// The overloads returning a vector drop that result, so a stream that does not open gives an empty
// vector.
struct MemoryFile
{
	const uint8_t *Data;
	size_t Size;
	size_t Position;
};

size_t MemoryRead(void *buffer, size_t size, size_t count, void *source)
{
	MemoryFile *f = (MemoryFile *)source;
	size_t n = size * count;
	// Position never passes Size, as MemorySeek refuses such targets, so this subtraction cannot
	// wrap.
	if (n > f->Size - f->Position)
		n = f->Size - f->Position;
	memcpy(buffer, f->Data + f->Position, n);
	f->Position += n;
	return size != 0 ? n / size : 0;
}

int MemorySeek(void *source, ogg_int64_t offset, int origin)
{
	MemoryFile *f = (MemoryFile *)source;
	int64_t base = origin == SEEK_SET ? 0 : origin == SEEK_CUR ? (int64_t)f->Position : (int64_t)f->Size;
	int64_t target = base + offset;
	// A target equal to Size is allowed, since vorbisfile seeks to the end to learn the length.
	if (target < 0 || target > (int64_t)f->Size)
		return -1;
	f->Position = (size_t)target;
	return 0;
}

long MemoryTell(void *source)
{
	return (long)((MemoryFile *)source)->Position;
}

} // namespace

int64_t OggRef_DecodeVorbis(const std::vector<uint8_t> &bytes, int wordSize, std::vector<uint8_t> *out)
{
	MemoryFile file = {bytes.data(), bytes.size(), 0};
	ov_callbacks callbacks = {MemoryRead, MemorySeek, NULL, MemoryTell};
	OggVorbis_File vf;
	if (ov_open_callbacks(&file, &vf, NULL, 0, callbacks) != 0)
		return -1;
	char buffer[4096];
	int section;
	long got;
	int64_t total = 0;
	// Only 0 ends the stream; negative results, such as a gap in the data, are skipped and reading
	// goes on.
	while ((got = ov_read(&vf, buffer, sizeof(buffer), 0, wordSize, wordSize != 1, &section)) != 0)
		if (got > 0)
		{
			total += got;
			if (out != NULL)
				out->insert(out->end(), buffer, buffer + got);
		}
	ov_clear(&vf);
	return total;
}

int64_t OggRef_DecodeOpus(const std::vector<uint8_t> &bytes, int64_t startSample, std::vector<uint8_t> *out)
{
	OggOpusFile *of = op_open_memory(bytes.data(), bytes.size(), NULL);
	if (of == NULL)
		return -1;
	if (startSample != 0 && op_pcm_seek(of, startSample) != 0)
	{
		op_free(of);
		return -1;
	}
	int channels = op_channel_count(of, -1);
	// 4096 bytes, as a converter's work buffer holds.
	opus_int16 buffer[2048];
	int got;
	int64_t total = 0;
	while ((got = op_read(of, buffer, (int)(sizeof(buffer) / sizeof(buffer[0])), NULL)) > 0)
	{
		// op_read counts samples per channel: 960 stereo samples are 960 * 2 * 2 = 3840 bytes.
		total += (int64_t)got * channels * 2;
		if (out != NULL)
			out->insert(out->end(), (uint8_t *)buffer, (uint8_t *)(buffer + got * channels));
	}
	op_free(of);
	return total;
}

std::vector<uint8_t> OggRef_DecodeVorbis(const std::vector<uint8_t> &bytes, int wordSize)
{
	std::vector<uint8_t> out;
	OggRef_DecodeVorbis(bytes, wordSize, &out);
	return out;
}

std::vector<uint8_t> OggRef_DecodeOpus(const std::vector<uint8_t> &bytes, int64_t startSample)
{
	std::vector<uint8_t> out;
	OggRef_DecodeOpus(bytes, startSample, &out);
	return out;
}
