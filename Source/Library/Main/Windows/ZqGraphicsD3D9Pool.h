// ZqGraphicsD3D9Pool.h
// The system-memory surfaces and textures that uploads and read-backs of
// the Direct3D 9 back end borrow: two pools of 2048 entries each, keyed by
// size and format, at most 16 entries of one key lent at a time, trimmed of
// entries idle for two seconds.

#ifndef ZQ_GRAPHICSD3D9POOL_H
#define ZQ_GRAPHICSD3D9POOL_H

#include "ZqGraphics.h"

#include <d3d9.h>

#include <stdint.h>

const int32_t ZQ_D3D9_POOL_SIZE = 2048;
const int32_t ZQ_D3D9_POOL_MAX_LENT_PER_KEY = 16;
// An entry given back longer ago than this is released by the trim.
const int32_t ZQ_D3D9_POOL_IDLE_MS = 1999;
// How long an upload waits for a lent entry of its key to come back.
const int32_t ZQ_D3D9_POOL_WAIT_MS = 1000;

struct D3D9SysMemSurfaceEntry
{
	uint8_t Used;
	uint8_t InUse;
	uint16_t Width;
	uint16_t Height;
	D3DFORMAT Format;
	int32_t UseCount;
	int32_t ReturnTime;              // System_GetTimeMs when last given back
	IDirect3DSurface9 *Surface;
};

struct D3D9SysMemTextureEntry
{
	uint8_t Used;
	uint8_t InUse;
	uint8_t Cube;
	uint8_t Levels;
	uint16_t Width;
	uint16_t Height;
	D3DFORMAT Format;
	int32_t UseCount;
	int32_t ReturnTime;
	IDirect3DBaseTexture9 *Texture;  // IDirect3DTexture9 or IDirect3DCubeTexture9
};

struct D3D9SysMemSurfacePoolRecord
{
	D3D9SysMemSurfaceEntry Entries[ZQ_D3D9_POOL_SIZE];
	int32_t Count;
};

struct D3D9SysMemTexturePoolRecord
{
	D3D9SysMemTextureEntry Entries[ZQ_D3D9_POOL_SIZE];
	int32_t Count;
};

extern D3D9SysMemSurfacePoolRecord D3D9SysMemSurfacePool;
extern D3D9SysMemTexturePoolRecord D3D9SysMemTexturePool;

// Lends an entry of the key: index, or -1 when 16 of the key are lent,
// the pool is full of lent entries or the object cannot be made twice.
// With async set the call runs on the main thread.
int D3D9_GetSysMemSurface(int width, int height, D3DFORMAT format, int async);
int D3D9_GetSysMemTexture(int cube, int width, int height, int levels, D3DFORMAT format, int async);
// The texture of a graph's texture part, keyed by the picture's cube flag,
// level count and format and the part's size.
int D3D9_GetSysMemTextureForGraph(const GraphOrigRecord *orig, int part, int async);
// D3D9_GetSysMemSurface retried, 1 ms apart, until an entry frees, the
// library's end is requested or waitMs milliseconds have passed: index, or
// -1 (logged).
int D3D9_WaitSysMemSurface(int width, int height, D3DFORMAT format, int async, int waitMs);
int D3D9_WaitSysMemTexture(int cube, int width, int height, int levels, D3DFORMAT format, int async, int waitMs);
// Gives an entry back; nothing for an entry not lent.
void D3D9_ReturnSysMemSurface(int index, int async);
void D3D9_ReturnSysMemTexture(int index, int async);
// Releases the objects of all entries (those not lent with skipInUse) and
// frees the entries.
void D3D9_ReleaseSysMemSurfaces(int skipInUse);
void D3D9_ReleaseSysMemTextures(int skipInUse);
// Releases the entries not lent and given back more than 1999 ms before
// now (the difference taken modulo the clock's 31 bits); 0, -1 off the main
// thread.
int D3D9_ReleaseIdleSysMemSurfacesAt(int32_t now);
int D3D9_ReleaseIdleSysMemTexturesAt(int32_t now);
// Before a device goes: the entries not lent are freed, the lent ones keep
// their place without their objects.
void D3D9_ReleaseSysMemObjects(void);
// Makes every used entry's object again (after a device creation).
void D3D9_RecreateSysMemObjects(void);
// Makes an entry's object; 0, or -1 with the diagnostics in the log (the
// pool list with the first failure of each kind).
int D3D9_CreateSysMemSurfaceObject(D3D9SysMemSurfaceEntry *entry);
int D3D9_CreateSysMemTextureObject(D3D9SysMemTextureEntry *entry);
// The milliseconds from then to now on the 31-bit clock.
int32_t D3D9_ElapsedMs(int32_t then, int32_t now);

#endif
