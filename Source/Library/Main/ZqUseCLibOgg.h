// ZqUseCLibOgg.h
// The library's glue to libogg and its codecs.
//
// The Ogg Vorbis decoder over vorbisfile and the Ogg Opus decoder over
// opusfile, both reading a sound converter's StreamSource through
// callbacks; the Vorbis decoder also reads a loop area from the
// "LOOPSTART=" and "LOOPLENGTH=" comments.
//
// The Theora decoder: one TheoraDecoderRecord plays one Ogg Theora movie
// from a StreamSource. At open it reads the whole stream once and indexes
// it (which packet shows which frame, where the keyframes are); a decode
// thread then decodes ahead of the wanted frame into a ring of frame slots,
// and the main thread delivers the wanted frame from its slot as a 32-bit
// XRGB image or as a luma plane and an interleaved chroma plane. Seeks
// restart at the first page and decode forward, skipping the decoding of
// packets before the last keyframe but one.

#ifndef ZQ_USE_C_LIB_OGG_H
#define ZQ_USE_C_LIB_OGG_H

#include "ZqBaseImage.h"
#include "ZqFile.h"
#include "ZqThread.h"

#include <stdint.h>

#include <ogg/ogg.h>
#include <theora/theora.h>
// vorbisfile.h otherwise defines static callback tables in every file that
// includes it.
#ifndef OV_EXCLUDE_STATIC_CALLBACKS
#define OV_EXCLUDE_STATIC_CALLBACKS
#endif
#include <vorbis/vorbisfile.h>

// ---- Ogg Vorbis and Opus -------------------------------------------------

struct SoundConvertRecord;
struct OggOpusFile;

struct VorbisDecoderState
{
	int32_t Opened;
	OggVorbis_File File;
	int32_t BytesPerSample; // 1 (unsigned 8-bit) or 2 (signed 16-bit)
	int64_t LoopStart;      // -1 = none
	int64_t LoopEnd;        // exclusive; -1 = none
	// 1 once vorbisfile could not make its decoder ready: it must not try
	// again (a second try decodes with the codebooks the first one freed).
	int32_t Failed;
};

struct OpusDecoderState
{
	int32_t Opened;
	OggOpusFile *File;
	int32_t BlockAlign; // 2 × channels
};

// Each set-up answers 0 when it accepts the stream and -1 when it declines;
// a step answers 0 with the work buffer filled, or -1 at the end.
int SoundConv_SetupVorbis(SoundConvertRecord *converter);
int SoundConv_ConvertVorbis(SoundConvertRecord *converter);
int SoundConv_SetSampleTimeVorbis(SoundConvertRecord *converter, int64_t sample);
int64_t SoundConv_GetVorbisOutputSize(SoundConvertRecord *converter);
int SoundConv_GetVorbisLoopAreaInfo(const SoundConvertRecord *converter, int64_t *start, int64_t *end);
int SoundConv_TerminateVorbis(SoundConvertRecord *converter);

int SoundConv_SetupOpus(SoundConvertRecord *converter);
int SoundConv_ConvertOpus(SoundConvertRecord *converter);
int SoundConv_SetSampleTimeOpus(SoundConvertRecord *converter, int64_t sample);
int64_t SoundConv_GetOpusOutputSize(SoundConvertRecord *converter);
int SoundConv_TerminateOpus(SoundConvertRecord *converter);

// The stream callbacks; the data source is the address of the converter's
// StreamSource.
size_t SoundConv_OggReadCallback(void *buffer, size_t size, size_t count, void *source);
int SoundConv_OggSeekCallback(void *source, int64_t offset, int origin);
long SoundConv_OggTellCallback(void *source);
int SoundConv_OpusReadCallback(void *source, unsigned char *buffer, int count);
int64_t SoundConv_OpusTellCallback(void *source);
int SoundConv_OggCloseCallback(void *source);

// ---- Theora -------------------------------------------------------------

// States of the decode thread.
enum TheoraThreadState
{
	ZQ_THEORA_IDLE = 0,     // every slot is full and one holds the wanted packet
	ZQ_THEORA_DECODING = 1, // decoding ahead into a free slot
	ZQ_THEORA_SEEKING = 2,  // decoding from the start up to a seek target
	ZQ_THEORA_ENDED = 3,    // the thread function has returned
	ZQ_THEORA_PARKED = 4    // waiting for a request
};

// One decoded picture: a luma plane and an interleaved chroma plane (U
// then V for each chroma sample). The buffers stay with the slot while the
// plane geometry stays the same.
struct TheoraFrameSlot
{
	int32_t Valid;
	int32_t Packet; // the packet whose picture it holds
	uint8_t *YPlane;
	uint8_t *UVPlane;
	int32_t YWidth;
	int32_t YHeight;
	int32_t YPitch;
	int32_t UVWidth; // chroma samples
	int32_t UVHeight;
	int32_t UVPitch; // bytes: two per chroma sample
};

// One Ogg page met while indexing.
struct TheoraPageEntry
{
	int32_t Offset;       // byte offset of the page in the stream
	int32_t FirstPacket;  // the number of the first video packet counted on it
	int32_t Reserved;     // stays 0
	int32_t PacketsEnded; // video packets completed on it
};

// What a movie tells about itself.
struct TheoraMovieInfo
{
	double FrameRate;   // frames per second
	int32_t FrameCount;
	int32_t Width;      // the picture size; the decoded frame may be larger
	int32_t Height;
};

// One Theora decoder. Lock guards the thread state, the requests,
// WantedPacket, CurrentFrame, DecodedPacket, AtEnd, SlotAllocFailed, the
// ready flags and the Valid and Packet fields of the slots.
struct TheoraDecoderRecord
{
	LockRecord Lock;
	// Condition variables under Lock: ThreadWake is woken after a request
	// to the decode thread, MainWake after a change of the thread's that a
	// caller waits for (a slot filled, the thread parked, a seek served, the
	// data ended, no memory for a slot, the thread ended).
	CONDITION_VARIABLE ThreadWake;
	CONDITION_VARIABLE MainWake;
	int32_t State; // TheoraThreadState; written by the decode thread
	int32_t StopRequest;
	int32_t QuitRequest;
	int32_t SeekRequest;
	int32_t DecodeEnabled; // the thread decodes ahead only once set
	int32_t SeekTarget;    // the packet a seek decodes up to
	int32_t AtEnd;         // decoding ahead ran out of stream data
	int32_t SlotAllocFailed; // no memory for the planes of the wanted picture
	ThreadRecord Thread;
	StreamSource Source;

	ogg_sync_state Sync;
	ogg_page Page;
	ogg_stream_state Stream;
	int32_t StreamReady; // Stream has been initialised
	ogg_packet Packet;
	theora_info Info;
	theora_comment Comment;
	theora_state Decoder;
	int32_t DecoderReady; // Decoder has been initialised
	int32_t HasPicture;   // the decoder has accepted a picture packet
	int32_t SerialNo;

	TheoraPageEntry *Pages;
	int32_t PageCount;
	int32_t *FramePackets; // frame f is shown by packet FramePackets[f]
	int32_t FrameCount;
	uint8_t *KeyFlags;     // 1 for a keyframe packet
	int64_t PacketCount;
	int32_t PageCapacity; // entries the index arrays have room for
	int32_t FrameCapacity;
	int32_t PacketCapacity;

	int32_t CurrentFrame;  // -1 until the first seek
	int32_t WantedPacket;  // the packet of CurrentFrame; -1 until the first seek
	int32_t DecodedPacket; // the packet whose picture the decoder holds
	int32_t HeaderCount;   // 3 when the headers are complete

	TheoraFrameSlot *Slots;
	int32_t SlotCount;

	BaseImageRecord Image; // 32-bit XRGB of the decoded frame size
	int32_t ImageReady;    // Image holds CurrentFrame

	int32_t YGraph; // plane graphs; -1 none
	int32_t UVGraph;
	BaseImageRecord YPlane;  // the delivered planes: one 8-bit channel,
	BaseImageRecord UVPlane; // and two 8-bit channels U, V
	int32_t PlanesReady;     // the planes hold CurrentFrame
	int32_t NoPlanes;        // never deliver planes

	// The Direct3D 9 surface: never created, since creating it only clears
	// the FourCC and the usable flag.
	void *Surface;
	uint32_t SurfaceFourCC;
	int32_t SurfaceUsable;
	int32_t SurfaceLost;
	int32_t SurfaceFilled;
};

// Opens a decoder over a stream (the table is copied; data stays the
// caller's): reads the headers, indexes the stream, starts the decode
// thread and delivers frame 0. slotCount is the number of frames decoded
// ahead; noPlanesUnused has no effect. NULL when the stream is not Ogg
// Theora, has no video frame, has a frame rate of 0 or of 65,536 and more,
// or when memory runs out.
TheoraDecoderRecord *Movie_TheoraOpen(const StreamFunctions *functions, void *data, int slotCount,
	int noPlanesUnused, int noPlanes, void *asyncInfo);
// Stops the thread and frees everything; 0.
int Movie_TheoraClose(TheoraDecoderRecord *decoder);
int Movie_TheoraGetInfo(TheoraDecoderRecord *decoder, TheoraMovieInfo *info);
int Movie_TheoraGetCurrentFrame(TheoraDecoderRecord *decoder);
// Moves n frames on, wrapping past the last frame; n <= 0 does nothing. 0.
int Movie_TheoraAdvance(TheoraDecoderRecord *decoder, int n);
// Makes the frame (clamped to the movie) current; 0.
int Movie_TheoraSeek(TheoraDecoderRecord *decoder, int frame);
// Delivers the current frame to what is asked and not yet up to date:
// 1 when it delivered, 0 when there was nothing to do or the frame cannot
// be decoded (the stream ended), -1 when the decode thread cannot get
// memory for a frame.
int Movie_TheoraFetchFrame(TheoraDecoderRecord *decoder, int toImage, int toPlanes, int toSurface, void *asyncInfo);
// The XRGB image, brought up to the current frame first.
BaseImageRecord *Movie_TheoraGetImage(TheoraDecoderRecord *decoder);
int Movie_TheoraGetYGraph(TheoraDecoderRecord *decoder);
int Movie_TheoraGetUVGraph(TheoraDecoderRecord *decoder);
// The planes as last delivered (no pixels before the first delivery).
const BaseImageRecord *Movie_TheoraGetYPlane(TheoraDecoderRecord *decoder);
const BaseImageRecord *Movie_TheoraGetUVPlane(TheoraDecoderRecord *decoder);
void *Movie_TheoraGetSurface(TheoraDecoderRecord *decoder);
int Movie_TheoraCreateSurface(TheoraDecoderRecord *decoder, void *asyncInfo);
int Movie_TheoraMarkSurfaceLost(TheoraDecoderRecord *decoder);
int Movie_TheoraReleaseSurface(TheoraDecoderRecord *decoder);

// A picture in 8-bit Y and interleaved U, V planes into an XRGB image
// (bytes B, G, R, 255), as far as both reach: a table path for 4:2:0
// planes, per pixel in floats for other chroma sizes.
void Movie_ConvertPlanesToXrgb(const TheoraFrameSlot *slot, BaseImageRecord *image);
// Makes a plane graph when *graph is -1 (one or two 8-bit channels, the
// field cleared again when the graph is deleted) and transfers the plane
// into it at (0, 0); 0, or -1.
int Movie_DeliverPlaneGraph(int32_t *graph, const uint8_t *pixels, int width, int height, int pitch, int channels,
	int onLoadingThread);
// The allocator of the frame slots' planes (Mem_Allocate by default);
// tests replace it to make the decode thread run out of memory.
extern void *(*Movie_TheoraSlotAllocator)(uint32_t size, const char *fileName, int line);

#endif
