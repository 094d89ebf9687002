// ZqGraphicsD3D9Pool.cpp
// The system-memory surface and texture pools of the Direct3D 9 back end,
// and the creation of their objects with its diagnostics.

#include "ZqGraphicsD3D9.h"
#include "ZqGraphicsD3D9Pool.h"

#include "ZqASyncLoad.h"
#include "ZqLog.h"
#include "ZqMemory.h"
#include "ZqSystemWin.h"
#include "ZqThread.h"

// In both pools Used marks a slot that belongs to a key and InUse one that is lent out. Count is
// the number of Used slots; Lend raises it and FreeEntry lowers it. Nothing here takes a lock:
// lending and giving back go through Async_CallOnMainThread instead.
D3D9SysMemSurfacePoolRecord D3D9SysMemSurfacePool;
D3D9SysMemTexturePoolRecord D3D9SysMemTexturePool;

namespace
{

// The pool list is logged with the first failed creation of each kind.
int SurfaceListLogged;
int TextureListLogged;

// Takes a position number before the error code, unlike the two texture messages, so it goes with
// LogSurfaceFailure and not with LogCreationFailure.
const wchar_t SurfaceFailure[] =
	L"メモリサーフェスの作成に失敗しました PosNo.%d  エラーコード:0x%08x SizeX:%d SizeY:%d Format:%d "
	L"総メモリ確保数:%d 総確保メモリサイズ:%dByte(%dKByte)";
const wchar_t TextureFailure[] =
	L"メモリテクスチャの作成に失敗しました  エラーコード:0x%08x SizeX:%d SizeY:%d Format:%d "
	L"総メモリ確保数:%d 総確保メモリサイズ:%dByte(%dKByte)";
const wchar_t CubeFailure[] =
	L"メモリキューブマップテクスチャの作成に失敗しました  エラーコード:0x%08x SizeX:%d SizeY:%d Format:%d "
	L"総メモリ確保数:%d 総確保メモリサイズ:%dByte(%dKByte)";

void LogCreationFailure(const wchar_t *format, HRESULT code, int width, int height, D3DFORMAT d3dFormat)
{
	uint32_t total = Mem_GetAllocTotal();
	Log_FormatUtf16(format, (unsigned)code, width, height, (int)d3dFormat, (int)Mem_GetAllocCount(), (int)total,
	                (int)(total / 1024));
}

void LogSurfaceFailure(int position, HRESULT code, const D3D9SysMemSurfaceEntry *e)
{
	uint32_t total = Mem_GetAllocTotal();
	Log_FormatUtf16(SurfaceFailure, position, (unsigned)code, e->Width, e->Height, (int)e->Format,
	                (int)Mem_GetAllocCount(), (int)total, (int)(total / 1024));
}

// The common work of the two pools, over their entry types.
template <typename Entry> struct PoolTraits;

// Gives the templates below one way to look at, release and create an object, whatever the entry
// type calls its pointer.
template <> struct PoolTraits<D3D9SysMemSurfaceEntry>
{
	static IUnknown *Object(D3D9SysMemSurfaceEntry &e) { return e.Surface; }
	static void Release(D3D9SysMemSurfaceEntry &e) { D3D9_ReleaseAndClear(&e.Surface); }
	static int Create(D3D9SysMemSurfaceEntry &e) { return D3D9_CreateSysMemSurfaceObject(&e); }
};

template <> struct PoolTraits<D3D9SysMemTextureEntry>
{
	static IUnknown *Object(D3D9SysMemTextureEntry &e) { return e.Texture; }
	static void Release(D3D9SysMemTextureEntry &e)
	{
		// The entry keeps both kinds in one base pointer, and Cube tells which type to release.
		if (e.Cube)
			D3D9_Com_Release_Async((IDirect3DCubeTexture9 *)e.Texture, 0);
		else
			D3D9_Com_Release_Async((IDirect3DTexture9 *)e.Texture, 0);
		e.Texture = NULL;
	}
	static int Create(D3D9SysMemTextureEntry &e) { return D3D9_CreateSysMemTextureObject(&e); }
};

// Compares what decides whether an object can be reused; flags, use count and return time stay out
// of it.
bool SameKey(const D3D9SysMemSurfaceEntry &e, const D3D9SysMemSurfaceEntry &key)
{
	return e.Width == key.Width && e.Height == key.Height && e.Format == key.Format;
}

bool SameKey(const D3D9SysMemTextureEntry &e, const D3D9SysMemTextureEntry &key)
{
	return e.Cube == key.Cube && e.Levels == key.Levels && e.Width == key.Width && e.Height == key.Height &&
	       e.Format == key.Format;
}

// Expects a Used entry, since Count is lowered without a test. The object may be NULL:
// D3D9_ReleaseSysMemObjects leaves lent entries in that state.
template <typename Entry> void FreeEntry(Entry &e, int32_t *count)
{
	if (PoolTraits<Entry>::Object(e) != NULL)
		PoolTraits<Entry>::Release(e);
	e.Used = 0;
	e.InUse = 0;
	(*count)--;
}

// With skipInUse set, lent entries survive and their indices stay valid; with 0 they are freed as
// well.
template <typename Entry> void ReleaseEntries(Entry (&entries)[ZQ_D3D9_POOL_SIZE], int32_t *count, int skipInUse)
{
	for (Entry &e : entries)
		if (e.Used && !(skipInUse && e.InUse))
			FreeEntry(e, count);
}

// Looks for an idle entry of the same key, then for a free slot, then for an idle entry to evict.
// Returns the slot index, or -1 when the key has reached its lend limit, all slots are lent or the
// creation fails.
template <typename Entry> int Lend(Entry (&entries)[ZQ_D3D9_POOL_SIZE], int32_t *count, const Entry &key)
{
	int lent = 0;
	for (int i = 0; i < ZQ_D3D9_POOL_SIZE; i++)
	{
		Entry &e = entries[i];
		if (!e.Used || !SameKey(e, key))
			continue;
		if (!e.InUse)
		{
			e.InUse = 1;
			e.UseCount++;
			return i;
		}
		// Counts the busy entries of this key met so far, so one key cannot take the whole pool.
		// An idle match that lies before the entry reaching the limit is still lent.
		if (++lent >= ZQ_D3D9_POOL_MAX_LENT_PER_KEY)
			return -1;
	}
	int slot = -1;
	if (*count >= ZQ_D3D9_POOL_SIZE)
	{
		// Full: the idle entry given back longest ago makes room (later
		// entries win ties).
		int32_t now = System_GetTimeMs();
		// Starts below any elapsed time, so even an entry given back in this very millisecond
		// qualifies.
		int32_t oldest = -1;
		for (int i = 0; i < ZQ_D3D9_POOL_SIZE; i++)
			if (entries[i].Used && !entries[i].InUse && D3D9_ElapsedMs(entries[i].ReturnTime, now) >= oldest)
			{
				oldest = D3D9_ElapsedMs(entries[i].ReturnTime, now);
				slot = i;
			}
		if (slot < 0)
			return -1;
		FreeEntry(entries[slot], count);
	}
	else
		for (int i = 0; i < ZQ_D3D9_POOL_SIZE && slot < 0; i++)
			if (!entries[i].Used)
				slot = i;
	Entry &e = entries[slot];
	// The key was built from zeros, so this also clears Used and InUse: if the creation fails, the
	// slot simply counts as free.
	e = key;
	e.UseCount = 1;
	if (PoolTraits<Entry>::Create(e) < 0)
	{
		// A failed creation may be a lack of memory, so all idle entries are freed before one more
		// try. This slot is not touched by that, as its Used is still 0.
		ReleaseEntries(entries, count, 1);
		if (PoolTraits<Entry>::Create(e) < 0)
			return -1;
	}
	// Set after the creation has succeeded, which keeps Count in step with the Used flags on the
	// failing paths.
	e.Used = 1;
	e.InUse = 1;
	(*count)++;
	return slot;
}

template <typename Entry> void GiveBack(Entry (&entries)[ZQ_D3D9_POOL_SIZE], int index)
{
	// Lets a caller pass on the -1 of a failed lend without a test.
	if (index < 0 || index >= ZQ_D3D9_POOL_SIZE)
		return;
	Entry &e = entries[index];
	// A second return of the same index does nothing and does not renew the idle time.
	if (e.Used && e.InUse)
	{
		e.InUse = 0;
		e.ReturnTime = System_GetTimeMs();
	}
}

template <typename Entry> int TrimIdle(Entry (&entries)[ZQ_D3D9_POOL_SIZE], int32_t *count, int32_t now)
{
	// The entries are changed directly here, so a call from another thread is refused with -1.
	if (!Async_IsMainThread())
		return -1;
	// An entry idle for exactly ZQ_D3D9_POOL_IDLE_MS stays; it goes when the time is exceeded.
	for (Entry &e : entries)
		if (e.Used && !e.InUse && D3D9_ElapsedMs(e.ReturnTime, now) > ZQ_D3D9_POOL_IDLE_MS)
			FreeEntry(e, count);
	return 0;
}

// Retries a lend until an entry frees, the end is asked for or the time
// is up.
template <typename Get> int WaitForEntry(Get get, int waitMs)
{
	int32_t start = System_GetTimeMs();
	for (;;)
	{
		// Tried before the time is looked at, so a wait of 0 still makes one attempt. A failed
		// creation is retried like a full pool, since both come back negative.
		int index = get();
		if (index >= 0)
			return index;
		if (System_IsEndRequested() || D3D9_ElapsedMs(start, System_GetTimeMs()) >= waitMs)
			break;
		// A loading thread gives its entry back through a main-thread
		// request: the main thread serves them while it waits.
		if (Async_IsMainThread())
			Async_ServeMainThreadRequests();
		// Yields between attempts, so that the thread holding an entry can finish with it.
		Thread_Sleep(1);
	}
	Log_AddTextUtf16(L"システムメモリ上の転送用オブジェクトが空きませんでした\n");
	return -1;
}

} // namespace

int32_t D3D9_ElapsedMs(int32_t then, int32_t now)
{
	// The unsigned subtraction survives the wrap of the millisecond counter: from 0x7FFFFFF0 to
	// 0x80000010 gives 32. The mask keeps the result from being negative, so a now that lies 1
	// before then reads as 2147483647 and not as -1.
	return (int32_t)(((uint32_t)now - (uint32_t)then) & 0x7FFFFFFF);
}

// Fills in the object from the size and format already in the entry and leaves Used, InUse and
// Count alone. Both Lend and D3D9_RecreateSysMemObjects rely on that.
int D3D9_CreateSysMemSurfaceObject(D3D9SysMemSurfaceEntry *entry)
{
	HRESULT result = D3D9_Dev_CreateOffscreenPlainSurface(entry->Width, entry->Height, entry->Format,
	                                                      D3DPOOL_SYSTEMMEM, &entry->Surface, NULL);
	if (result == D3D_OK && entry->Surface != NULL)
		return 0;
	entry->Surface = NULL;
	LogSurfaceFailure(1, result, entry);
	// The flag is never reset, so the list of entries appears once per run; later failures write
	// the single line above.
	if (!SurfaceListLogged)
	{
		SurfaceListLogged = 1;
		LogSurfaceFailure(2, result, entry);
		Log_FormatUtf16(L"非管理テクスチャへのデータ転送用システムメモリ配置サーフェスの数：%d",
		                (int)D3D9SysMemSurfacePool.Count);
		for (int i = 0; i < ZQ_D3D9_POOL_SIZE; i++)
		{
			const D3D9SysMemSurfaceEntry &e = D3D9SysMemSurfacePool.Entries[i];
			if (e.Used)
				Log_FormatUtf16(L"No%d. UseFlag:%d UseCount:%d SizeX:%d SizeY:%d Format:%d", i, e.InUse,
				                (int)e.UseCount, e.Width, e.Height, (int)e.Format);
		}
	}
	return -1;
}

int D3D9_CreateSysMemTextureObject(D3D9SysMemTextureEntry *entry)
{
	HRESULT result;
	if (entry->Cube)
	{
		IDirect3DCubeTexture9 *cube = NULL;
		result = D3D9_Dev_CreateCubeTexture(entry->Width, entry->Levels, D3DUSAGE_DYNAMIC, entry->Format,
		                                    D3DPOOL_SYSTEMMEM, &cube, NULL);
		// The result code decides, and a failed creation leaves NULL in the entry. Cube failures
		// log one line and no list.
		entry->Texture = result == D3D_OK ? cube : NULL;
		if (entry->Texture != NULL)
			return 0;
		LogCreationFailure(CubeFailure, result, entry->Width, entry->Height, entry->Format);
		return -1;
	}
	IDirect3DTexture9 *texture = NULL;
	result = D3D9_Dev_CreateTexture(entry->Width, entry->Height, entry->Levels, D3DUSAGE_DYNAMIC, entry->Format,
	                                D3DPOOL_SYSTEMMEM, &texture, NULL);
	entry->Texture = result == D3D_OK ? texture : NULL;
	if (entry->Texture != NULL)
		return 0;
	LogCreationFailure(TextureFailure, result, entry->Width, entry->Height, entry->Format);
	if (!TextureListLogged)
	{
		TextureListLogged = 1;
		LogCreationFailure(TextureFailure, result, entry->Width, entry->Height, entry->Format);
		Log_FormatUtf16(L"非管理テクスチャへのデータ転送用システムメモリ配置テクスチャの数：%d",
		                (int)D3D9SysMemTexturePool.Count);
		for (int i = 0; i < ZQ_D3D9_POOL_SIZE; i++)
		{
			const D3D9SysMemTextureEntry &e = D3D9SysMemTexturePool.Entries[i];
			if (e.Used)
				Log_FormatUtf16(L"No%d. UseFlag:%d UseCount:%d CubeMap:%d SizeX:%d SizeY:%d MipMapCount:%d Format:%d",
				                i, e.InUse, (int)e.UseCount, e.Cube, e.Width, e.Height, e.Levels, (int)e.Format);
		}
	}
	return -1;
}

int D3D9_GetSysMemSurface(int width, int height, D3DFORMAT format, int async)
{
	return Async_CallOnMainThread(async, [=]() {
		// Runs on the main thread, with the arguments captured by value. Starting from zeros
		// matters, because Lend copies the whole key into the slot.
		D3D9SysMemSurfaceEntry key = {};
		key.Width = (uint16_t)width;
		key.Height = (uint16_t)height;
		key.Format = format;
		return Lend(D3D9SysMemSurfacePool.Entries, &D3D9SysMemSurfacePool.Count, key);
	});
}

int D3D9_GetSysMemTexture(int cube, int width, int height, int levels, D3DFORMAT format, int async)
{
	return Async_CallOnMainThread(async, [=]() {
		D3D9SysMemTextureEntry key = {};
		// Reduced to 0 or 1, as SameKey compares the stored values: two different nonzero flags
		// would otherwise never share an entry.
		key.Cube = (uint8_t)(cube != 0);
		key.Levels = (uint8_t)levels;
		key.Width = (uint16_t)width;
		key.Height = (uint16_t)height;
		key.Format = format;
		return Lend(D3D9SysMemTexturePool.Entries, &D3D9SysMemTexturePool.Count, key);
	});
}

int D3D9_GetSysMemTextureForGraph(const GraphOrigRecord *orig, int part, int async)
{
	// PixelFormat is checked because it indexes the format table below, and part because it
	// indexes the tiles.
	if (orig == NULL || part < 0 || part >= orig->Hard.TileCount || orig->PixelFormat < 0 ||
	    orig->PixelFormat >= ZQ_D3D9_FORMAT_ENTRY_COUNT)
		return -1;
	const GraphTextureTile &tile = orig->Hard.Tiles[part];
	return D3D9_GetSysMemTexture(orig->Format.Cube, tile.TextureWidth, tile.TextureHeight, orig->Hard.MipLevels,
	                             D3D9Formats.Formats[orig->PixelFormat], async);
}

int D3D9_WaitSysMemSurface(int width, int height, D3DFORMAT format, int async, int waitMs)
{
	// The loop runs on the calling thread; each attempt makes its own main-thread call, so the
	// main thread is not held during the wait.
	return WaitForEntry([=]() { return D3D9_GetSysMemSurface(width, height, format, async); }, waitMs);
}

int D3D9_WaitSysMemTexture(int cube, int width, int height, int levels, D3DFORMAT format, int async, int waitMs)
{
	return WaitForEntry([=]() { return D3D9_GetSysMemTexture(cube, width, height, levels, format, async); }, waitMs);
}

void D3D9_ReturnSysMemSurface(int index, int async)
{
	Async_CallOnMainThread(async, [=]() {
		GiveBack(D3D9SysMemSurfacePool.Entries, index);
		return 0;
	});
}

// To be called once for each index got from D3D9_GetSysMemTexture or D3D9_WaitSysMemTexture. The
// object stays in the pool for the next user of the same key.
void D3D9_ReturnSysMemTexture(int index, int async)
{
	Async_CallOnMainThread(async, [=]() {
		GiveBack(D3D9SysMemTexturePool.Entries, index);
		return 0;
	});
}

void D3D9_ReleaseSysMemSurfaces(int skipInUse)
{
	ReleaseEntries(D3D9SysMemSurfacePool.Entries, &D3D9SysMemSurfacePool.Count, skipInUse);
}

void D3D9_ReleaseSysMemTextures(int skipInUse)
{
	ReleaseEntries(D3D9SysMemTexturePool.Entries, &D3D9SysMemTexturePool.Count, skipInUse);
}

// Takes the time as an argument, so the idle limit can be tried with chosen times; the
// D3D9_Hardware_ functions below pass the current time.
int D3D9_ReleaseIdleSysMemSurfacesAt(int32_t now)
{
	return TrimIdle(D3D9SysMemSurfacePool.Entries, &D3D9SysMemSurfacePool.Count, now);
}

int D3D9_ReleaseIdleSysMemTexturesAt(int32_t now)
{
	return TrimIdle(D3D9SysMemTexturePool.Entries, &D3D9SysMemTexturePool.Count, now);
}

int D3D9_Hardware_ReleaseIdleSysMemSurfaces(void)
{
	return D3D9_ReleaseIdleSysMemSurfacesAt(System_GetTimeMs());
}

int D3D9_Hardware_ReleaseIdleSysMemTextures(void)
{
	return D3D9_ReleaseIdleSysMemTexturesAt(System_GetTimeMs());
}

// Frees lent entries too, so no transfer may still be working with an index from either pool.
int D3D9_Hardware_ReleaseSysMemPools(void)
{
	D3D9_ReleaseSysMemTextures(0);
	D3D9_ReleaseSysMemSurfaces(0);
	return 0;
}

// The counterpart of D3D9_ReleaseSysMemObjects: entries still Used get a new object under the same
// index. The old pointer is overwritten without a release, so the objects must have been released
// before. Pixels are not restored.
void D3D9_RecreateSysMemObjects(void)
{
	for (D3D9SysMemTextureEntry &e : D3D9SysMemTexturePool.Entries)
		if (e.Used)
			D3D9_CreateSysMemTextureObject(&e);
	for (D3D9SysMemSurfaceEntry &e : D3D9SysMemSurfacePool.Entries)
		if (e.Used)
			D3D9_CreateSysMemSurfaceObject(&e);
}

// Idle entries go completely. Lent ones lose their object but keep slot, key and flags, so the
// index their user holds still fits after D3D9_RecreateSysMemObjects.
void D3D9_ReleaseSysMemObjects(void)
{
	D3D9_ReleaseSysMemTextures(1);
	D3D9_ReleaseSysMemSurfaces(1);
	// What is left here was lent. Release clears the pointer, so a repeated call skips the entry.
	for (D3D9SysMemTextureEntry &e : D3D9SysMemTexturePool.Entries)
		if (e.Used && e.Texture != NULL)
			PoolTraits<D3D9SysMemTextureEntry>::Release(e);
	for (D3D9SysMemSurfaceEntry &e : D3D9SysMemSurfacePool.Entries)
		if (e.Used && e.Surface != NULL)
			D3D9_ReleaseAndClear(&e.Surface);
}
