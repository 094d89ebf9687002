// ZqTestD3D9.cpp

#include "ZqTestD3D9.h"

#include <algorithm>

#include "ZqWinAPI.h"

#include <string.h>

// Stands in for Direct3D 9 in tests: a device, its resources, the Direct3D object and the loading
// of d3d9.dll. Most device methods flatten their arguments into a list of 64-bit values and hand
// it to Record, which notes uses of released objects, logs the call and lets a test's FailIf make
// it fail. Resources point back to the device and share its log, its count of live objects and its
// list of stale calls. Tests then read the log through CallsOf, ValuesOf and CountOf. A
// FakeD3D9Loader has to exist while the fake entry points are called, since they find their state
// through ActiveSystem.
uint64_t FakeD3D9_FloatBits(float value)
{
	uint32_t bits;
	// Copies the representation rather than the number, so 1.0f becomes 0x3F800000, and 0.0f and
	// -0.0f stay distinct in the log.
	memcpy(&bits, &value, sizeof(bits));
	return bits;
}

namespace
{

uint64_t Pointer(const void *pointer)
{
	// The step through uintptr_t zero-extends a 32-bit pointer, so the same object gives the same
	// value wherever it is logged.
	return (uint64_t)(uintptr_t)pointer;
}

// Formats that are not listed count as four bytes. That includes the DXT formats, which have no
// whole size per pixel, so callers try BlockBytes first and come here only when it gives 0.
UINT BytesPerPixel(D3DFORMAT format)
{
	switch (format)
	{
	case D3DFMT_R5G6B5:
	case D3DFMT_X1R5G5B5:
	case D3DFMT_A1R5G5B5:
	case D3DFMT_A4R4G4B4:
	case D3DFMT_D16:
	case D3DFMT_L16:
	case D3DFMT_A8L8:
	case D3DFMT_R16F:
		return 2;
	case D3DFMT_L8:
	case D3DFMT_A8:
		return 1;
	case D3DFMT_A16B16G16R16:
	case D3DFMT_A16B16G16R16F:
	case D3DFMT_G32R32F:
		return 8;
	case D3DFMT_A32B32G32R32F:
		return 16;
	default:
		return 4;
	}
}

// The bytes of a 4 x 4 block of a DXT format; 0 for other formats.
UINT BlockBytes(D3DFORMAT format)
{
	if (format == D3DFMT_DXT1)
		return 8;
	if (format == D3DFMT_DXT2 || format == D3DFMT_DXT3 || format == D3DFMT_DXT4 || format == D3DFMT_DXT5)
		return 16;
	return 0;
}

// Each surface's pixels are followed by this many guard bytes. A write that runs past the pixels
// changes the pattern, which GuardIntact then sees.
const size_t SurfaceGuardBytes = 4096;
const uint8_t SurfaceGuardByte = 0xA5;

// Notes start, count and then the constants themselves; per is how many values one register takes,
// 4 for integers and 1 for BOOL. The cast through uint32_t stops sign extension, so -1 is noted as
// 0xFFFFFFFF and not as 64 set bits.
template <typename Values> std::vector<uint64_t> ConstantValues(UINT start, const Values *values, UINT count, int per)
{
	std::vector<uint64_t> noted = {start, count};
	for (UINT n = 0; n < count * (UINT)per; n++)
		noted.push_back((uint64_t)(uint32_t)values[n]);
	return noted;
}

// Same layout as ConstantValues, with four floats to a register noted as their bits: start 2 and
// count 1 give six entries, 2, 1 and the four floats.
std::vector<uint64_t> FloatValues(UINT start, const float *values, UINT count)
{
	std::vector<uint64_t> noted = {start, count};
	for (UINT n = 0; n < count * 4; n++)
		noted.push_back(FakeD3D9_FloatBits(values[n]));
	return noted;
}

// Gives five values even for a null rectangle, so whatever is noted after it keeps its position.
// The leading 1 or 0 tells a real rectangle of zeros from a null one. Coordinates are
// sign-extended here, so a left of -1 is noted as 64 set bits.
std::vector<uint64_t> RectValues(const RECT *rect)
{
	if (rect == nullptr)
		return {0, 0, 0, 0, 0};
	return {1, (uint64_t)(int64_t)rect->left, (uint64_t)(int64_t)rect->top, (uint64_t)(int64_t)rect->right,
	        (uint64_t)(int64_t)rect->bottom};
}

void Append(std::vector<uint64_t> *values, const std::vector<uint64_t> &more)
{
	values->insert(values->end(), more.begin(), more.end());
}

} // namespace

// ---------------------------------------------------------------------------
// Objects

void FakeD3D9_NoteStale(FakeD3D9Device *device, const std::string &call)
{
	if (device != nullptr)
		device->StaleCalls.push_back(call);
}

// Puts off the destruction of a released object until the device's destructor. While its memory is
// held, no new object can get the same address, so an address found in FreedObjects means the old
// object. Without a device there is nowhere to keep it, and it is destroyed at once.
void FakeD3D9_KeepFreed(FakeD3D9Device *device, const void *object, std::function<void()> destroy)
{
	if (device == nullptr)
	{
		destroy();
		return;
	}
	device->FreedObjects.insert(object);
	device->FreedDestroyers.push_back(std::move(destroy));
}

// A null device is allowed: the device's own back buffer is built that way, and is therefore not
// counted in LiveObjects.
FakeD3D9Surface::FakeD3D9Surface(FakeD3D9Device *device, UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                 DWORD usage)
{
	Device = device;
	if (Device != nullptr)
		Device->LiveObjects++;
	Desc.Format = format;
	Desc.Type = D3DRTYPE_SURFACE;
	Desc.Usage = usage;
	Desc.Pool = pool;
	Desc.Width = width;
	Desc.Height = height;
	UINT block = BlockBytes(format);
	// Rows are packed without padding, and block formats round up to whole blocks. A 10 x 10 DXT1
	// surface has (10 + 3) / 4 = 3 blocks of 8 bytes, a pitch of 24, and 3 block rows, 72 bytes in
	// all. At 10 pixels wide, R5G6B5 has a pitch of 20.
	Pitch = block != 0 ? (width + 3) / 4 * block : width * BytesPerPixel(format);
	Bytes = (size_t)Pitch * (block != 0 ? (height + 3) / 4 : height);
	// Bytes marks where the pixels end and the guard begins; both lie in the one allocation, so an
	// overrun of up to SurfaceGuardBytes lands in memory the surface owns.
	Data.assign(Bytes + SurfaceGuardBytes, 0);
	memset(Data.data() + Bytes, SurfaceGuardByte, SurfaceGuardBytes);
}

// Ask before the surface is freed: OnFree empties Data but leaves Bytes as it was, so the loop
// then has nothing to look at and the answer is true.
bool FakeD3D9Surface::GuardIntact(void) const
{
	for (size_t n = Bytes; n < Data.size(); n++)
		if (Data[n] != SurfaceGuardByte)
			return false;
	return true;
}

void FakeD3D9Surface::OnFree(void)
{
	if (Device != nullptr)
		Device->LiveObjects--;
	// Swapping with an empty temporary gives the memory back, where clear() would keep the
	// capacity. The object itself may live on in the device's list of freed objects, so large
	// pixel buffers would otherwise pile up.
	std::vector<uint8_t>().swap(Data);
}

HRESULT STDMETHODCALLTYPE FakeD3D9Surface::GetDesc(D3DSURFACE_DESC *desc)
{
	Check("Surface.GetDesc");
	*desc = Desc;
	return S_OK;
}

// Logs the surface, the flags and the five rectangle values, then points the caller straight into
// Data. On failure locked is left untouched.
HRESULT STDMETHODCALLTYPE FakeD3D9Surface::LockRect(D3DLOCKED_RECT *locked, const RECT *rect, DWORD flags)
{
	Check("LockRect");
	// The pixels are gone once the surface is freed, so this has to come before any use of Data. A
	// lock refused here does not appear in Calls.
	if (Freed)
		return D3DERR_INVALIDCALL;
	std::vector<uint64_t> values = {Pointer(this), flags};
	Append(&values, RectValues(rect));
	// A surface without a device has no log and no FailIf, so its locks succeed.
	HRESULT result = Device != nullptr ? Device->RecordObjectCall("LockRect", values) : S_OK;
	if (FAILED(result))
		return result;
	UINT x = rect != nullptr ? (UINT)rect->left : 0, y = rect != nullptr ? (UINT)rect->top : 0;
	UINT block = BlockBytes(Desc.Format);
	locked->Pitch = (INT)Pitch;
	// Only the rectangle's top left corner matters for the address. In a block format it is
	// rounded down to a block: x 8, y 4 in a 16-wide DXT1 surface gives 1 * 32 + 2 * 8 = 48. For
	// R5G6B5 with a pitch of 20, x 3 and y 2 give 2 * 20 + 3 * 2 = 46.
	locked->pBits = block != 0 ? Data.data() + (size_t)(y / 4) * Pitch + (size_t)(x / 4) * block
	                           : Data.data() + (size_t)y * Pitch + (size_t)x * BytesPerPixel(Desc.Format);
	return S_OK;
}

// The caller wrote directly into Data, so there is nothing to copy back; the call is only logged,
// and FailIf can make it fail.
HRESULT STDMETHODCALLTYPE FakeD3D9Surface::UnlockRect(void)
{
	Check("UnlockRect");
	return Device != nullptr ? Device->RecordObjectCall("UnlockRect", {Pointer(this)}) : S_OK;
}

// Builds each level as a surface of its own. The device must not be null here. Since the levels
// count as live objects too, a texture with three levels adds four to LiveObjects.
FakeD3D9Texture::FakeD3D9Texture(FakeD3D9Device *device, UINT width, UINT height, UINT levels, DWORD usage,
                                 D3DFORMAT format, D3DPOOL pool)
{
	Device = device;
	Device->LiveObjects++;
	// Zero levels gives a single level here, not a full mip chain, so Levels is never left empty
	// by the constructor.
	if (levels == 0)
		levels = 1;
	for (UINT n = 0; n < levels; n++)
	{
		Levels.push_back(new FakeD3D9Surface(device, width, height, format, pool, usage));
		// Each side halves, rounding down, and stops at 1: an 8 x 2 texture with three levels has
		// 8 x 2, 4 x 1 and 2 x 1.
		width = width > 1 ? width / 2 : 1;
		height = height > 1 ? height / 2 : 1;
	}
}

// Gives up the texture's own reference to each level. A level that a caller still holds from
// GetSurfaceLevel stays alive and counted until that reference goes too.
void FakeD3D9Texture::OnFree(void)
{
	for (FakeD3D9Surface *level : Levels)
		level->Release();
	Device->LiveObjects--;
}

DWORD STDMETHODCALLTYPE FakeD3D9Texture::GetLevelCount(void)
{
	Check("GetLevelCount");
	return (DWORD)Levels.size();
}

HRESULT STDMETHODCALLTYPE FakeD3D9Texture::GetLevelDesc(UINT level, D3DSURFACE_DESC *desc)
{
	Check("GetLevelDesc");
	return level < Levels.size() ? Levels[level]->GetDesc(desc) : D3DERR_INVALIDCALL;
}

HRESULT STDMETHODCALLTYPE FakeD3D9Texture::GetSurfaceLevel(UINT level, IDirect3DSurface9 **surface)
{
	Check("GetSurfaceLevel");
	*surface = nullptr;
	// FailSurfaceLevels lets a test make this call fail. FailIf cannot do so, because the call is
	// not logged. The output was cleared above, so a failure leaves the caller with null.
	if (Freed || level >= Levels.size() || (Device != nullptr && Device->FailSurfaceLevels))
		return D3DERR_INVALIDCALL;
	// The reference belongs to the caller, who has to release it apart from the texture.
	Levels[level]->AddRef();
	*surface = Levels[level];
	return S_OK;
}

// The level's surface does the logging, so in Calls this appears as "LockRect" with the address of
// the level's surface, not the texture's, as its first value. A level out of range is refused
// without being logged.
HRESULT STDMETHODCALLTYPE FakeD3D9Texture::LockRect(UINT level, D3DLOCKED_RECT *locked, const RECT *rect, DWORD flags)
{
	Check("Texture.LockRect");
	return level < Levels.size() ? Levels[level]->LockRect(locked, rect, flags) : D3DERR_INVALIDCALL;
}

HRESULT STDMETHODCALLTYPE FakeD3D9Texture::UnlockRect(UINT level)
{
	Check("Texture.UnlockRect");
	return level < Levels.size() ? Levels[level]->UnlockRect() : D3DERR_INVALIDCALL;
}

// Used for objects that need no behaviour beyond being counted: LiveObjects goes up here and down
// in OnFree, so an object that was never released shows as a count that stays too high.
template <typename Stubs> FakeD3D9Plain<Stubs>::FakeD3D9Plain(FakeD3D9Device *device)
{
	this->Device = device;
	device->LiveObjects++;
}

template <typename Stubs> void FakeD3D9Plain<Stubs>::OnFree(void)
{
	this->Device->LiveObjects--;
}

template <typename Stubs>
FakeD3D9Buffer<Stubs>::FakeD3D9Buffer(FakeD3D9Device *device, UINT length) : FakeD3D9Plain<Stubs>(device), Data(length, 0)
{
}

// Hands out a pointer into the buffer itself, so what is written stays readable after Unlock. The
// size and flags are ignored. Buffer locks are not logged, which also means FailIf cannot fail
// them.
template <typename Stubs> HRESULT STDMETHODCALLTYPE FakeD3D9Buffer<Stubs>::Lock(UINT offset, UINT, void **data, DWORD)
{
	this->Check("Buffer.Lock");
	*data = nullptr;
	if (this->Freed)
		return D3DERR_INVALIDCALL;
	*data = Data.data() + offset;
	return S_OK;
}

template <typename Stubs> HRESULT STDMETHODCALLTYPE FakeD3D9Buffer<Stubs>::Unlock(void)
{
	this->Check("Buffer.Unlock");
	return S_OK;
}

// The base class takes the object off the live count; the override adds only the release of the
// bytes, and must go on calling the base for the count to balance.
template <typename Stubs> void FakeD3D9Buffer<Stubs>::OnFree(void)
{
	FakeD3D9Plain<Stubs>::OnFree();
	std::vector<uint8_t>().swap(Data);
}

// Storage is four bytes per texel whatever format was asked for. The cast on width makes the whole
// product a size_t, so a large volume does not overflow 32 bits.
FakeD3D9VolumeTexture::FakeD3D9VolumeTexture(FakeD3D9Device *device, UINT width, UINT height, UINT depth)
	: FakeD3D9Plain<FakeD3D9VolumeTextureStubs>(device), Width(width), Height(height), Depth(depth),
	  Data((size_t)width * height * depth * 4, 0)
{
}

HRESULT STDMETHODCALLTYPE FakeD3D9VolumeTexture::LockBox(UINT level, D3DLOCKED_BOX *locked, const D3DBOX *box,
                                                        DWORD flags)
{
	Check("VolumeTexture.LockBox");
	if (Freed)
		return D3DERR_INVALIDCALL;
	// Logs the address of the box, which is enough to tell a null box from a given one, but not
	// its coordinates.
	HRESULT result = Device->RecordObjectCall("VolumeTexture.LockBox", {level, Pointer(box), flags});
	if (result != S_OK)
		return result;
	// The pitches follow from four bytes per texel: an 8 x 4 x 2 volume has rows of 32 bytes and
	// slices of 128, 256 bytes in all. The pointer is the start of the volume, whatever level and
	// box were passed.
	locked->RowPitch = (INT)(Width * 4);
	locked->SlicePitch = (INT)(Width * Height * 4);
	locked->pBits = Data.data();
	return S_OK;
}

HRESULT STDMETHODCALLTYPE FakeD3D9VolumeTexture::UnlockBox(UINT level)
{
	Check("VolumeTexture.UnlockBox");
	return Device->RecordObjectCall("VolumeTexture.UnlockBox", {level});
}

void FakeD3D9VolumeTexture::OnFree(void)
{
	FakeD3D9Plain<FakeD3D9VolumeTextureStubs>::OnFree();
	std::vector<uint8_t>().swap(Data);
}

// Logs twelve values: five for each rectangle, then the window and the flags. The dirty region is
// ignored.
HRESULT STDMETHODCALLTYPE FakeD3D9SwapChain::Present(const RECT *source, const RECT *dest, HWND window,
                                                     const RGNDATA *, DWORD flags)
{
	std::vector<uint64_t> values = RectValues(source);
	Append(&values, RectValues(dest));
	values.push_back(Pointer(window));
	values.push_back(flags);
	Check("SwapChain.Present");
	// Presents counts every attempt, while Shown below counts only those that succeed, so the
	// difference between them is the number of frames refused.
	Presents++;
	// A failure chosen by FailIf comes before the device's state: the checks on CooperativeLevel
	// apply only if the logged call succeeded.
	HRESULT result = Device->RecordObjectCall("SwapChain.Present", values);
	// A lost device presents nothing, whether it can be reset yet or not,
	// and nor does one whose driver is in trouble.
	if (SUCCEEDED(result) && Device->CooperativeLevel == D3DERR_DRIVERINTERNALERROR)
		return D3DERR_DRIVERINTERNALERROR;
	if (SUCCEEDED(result) && Device->CooperativeLevel != D3D_OK)
		return D3DERR_DEVICELOST;
	if (SUCCEEDED(result))
		Shown++;
	return result;
}

// ---------------------------------------------------------------------------
// The device

FakeD3D9Device::FakeD3D9Device() : BackBuffer(nullptr, 640, 480, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, D3DUSAGE_RENDERTARGET)
{
	// The back buffer and swap chain are members that live as long as the device, so neither is
	// marked as owned, and the device is not either. The back buffer was built with a null device,
	// as this object was not yet complete; its link is set here instead, without adding to
	// LiveObjects.
	Owned = false;
	Device = this; // where its own stale calls are noted
	BackBuffer.Owned = false;
	BackBuffer.Device = this;
	SwapChain.Owned = false;
	SwapChain.Device = this;
	SetShaderModel3Caps();
}

FakeD3D9Device::~FakeD3D9Device()
{
	// Members are destroyed after this body, so the link is cut first to keep the back buffer from
	// reaching back into a device that is being torn down.
	BackBuffer.Device = nullptr;
	// Carries out the destructions that FakeD3D9_KeepFreed put off. From here on, pointers to
	// released objects are no longer valid even for comparing with the log.
	for (std::function<void()> &destroy : FreedDestroyers)
		destroy();
}

// Everything not set below is zero, so code that asks for any other capability finds it missing.
// FakeDirect3D9 copies these values once, when it is built; a test that changes Caps later must
// change HalCaps as well if both are to agree.
void FakeD3D9Device::SetShaderModel3Caps(void)
{
	memset(&Caps, 0, sizeof(Caps));
	Caps.DeviceType = D3DDEVTYPE_HAL;
	Caps.VertexShaderVersion = D3DVS_VERSION(3, 0);
	Caps.PixelShaderVersion = D3DPS_VERSION(3, 0);
	Caps.MaxTextureWidth = 8192;
	Caps.MaxTextureHeight = 8192;
	Caps.MaxTextureBlendStages = 8;
	Caps.MaxSimultaneousTextures = 8;
	Caps.NumSimultaneousRTs = 4;
	Caps.MaxPrimitiveCount = 0xFFFFF;
	Caps.MaxVertexIndex = 0xFFFFF;
	Caps.MaxAnisotropy = 16;
	Caps.PrimitiveMiscCaps = D3DPMISCCAPS_TSSARGTEMP | D3DPMISCCAPS_BLENDOP | D3DPMISCCAPS_SEPARATEALPHABLEND;
	Caps.StretchRectFilterCaps = D3DPTFILTERCAPS_MAGFLINEAR | D3DPTFILTERCAPS_MINFLINEAR;
}

// Returns copies in the order the calls were made, so the result does not change when more calls
// are logged.
std::vector<FakeD3D9Call> FakeD3D9Device::CallsOf(const std::string &method) const
{
	std::vector<FakeD3D9Call> calls;
	for (const FakeD3D9Call &call : Calls)
		if (call.Method == method)
			calls.push_back(call);
	return calls;
}

// Gives the last value of each matching call, in order. With the calls {7, 1}, {8, 5} and {7, 0}
// to SetRenderState, the prefix {7} gives 1, 0. Calls that FailIf made fail are included, since
// they are logged too.
std::vector<uint64_t> FakeD3D9Device::ValuesOf(const std::string &method, const std::vector<uint64_t> &prefix) const
{
	std::vector<uint64_t> values;
	// A call must have more values than the prefix: this keeps the comparison within bounds and
	// ensures that the value returned is not part of the prefix itself.
	for (const FakeD3D9Call &call : Calls)
		if (call.Method == method && call.Values.size() > prefix.size() &&
		    std::equal(prefix.begin(), prefix.end(), call.Values.begin()))
			values.push_back(call.Values.back());
	return values;
}

size_t FakeD3D9Device::CountOf(const std::string &method) const
{
	return CallsOf(method).size();
}

// The path for the device's own methods: it checks the device, then the objects passed as
// arguments, then logs. A stale argument is noted in StaleCalls but does not make the call fail.
HRESULT FakeD3D9Device::Record(const std::string &method, std::vector<uint64_t> values,
                               std::initializer_list<const void *> objects)
{
	Check(method.c_str());
	// Null is a normal argument, used to unbind. Others are matched by raw address, so an
	// interface pointer has to equal the address given to FakeD3D9_KeepFreed. The back buffer is a
	// member of the device, so it is asked directly whether it is stale.
	for (const void *object : objects)
		if (object != nullptr &&
		    (FreedObjects.count(object) != 0 || (object == &BackBuffer && BackBuffer.Stale())))
			StaleCalls.push_back(method + " given a released object");
	return RecordObjectCall(method, std::move(values));
}

// Resources call this directly, having done their own Check. The call is logged before FailIf sees
// it, so failed calls stay in the log, and a FailIf that counts entries in Calls finds the current
// one included. An empty FailIf means success.
HRESULT FakeD3D9Device::RecordObjectCall(const std::string &method, std::vector<uint64_t> values)
{
	Calls.push_back(FakeD3D9Call{method, std::move(values)});
	return FailIf && FailIf(Calls.back()) ? D3DERR_INVALIDCALL : S_OK;
}

// Shared by all the Create methods: logs the call, then builds an Object from this device and
// args. On failure the slot is null and nothing was built, so LiveObjects is unchanged. The new
// object belongs to the caller; the device keeps no reference.
template <typename Object, typename Interface, typename... Args>
HRESULT FakeD3D9Device::Make(const char *method, std::vector<uint64_t> values, Interface **slot, Args... args)
{
	// Set before the call can fail, so a test can see which thread tried to create something even
	// when creation was refused.
	LastCreateThread = GetCurrentThreadId();
	*slot = nullptr;
	HRESULT result = Record(method, values);
	if (FAILED(result))
		return result;
	*slot = new Object(this, args...);
	return S_OK;
}

// Not logged, so polling it does not fill Calls, and FailIf has no effect; a test sets
// CooperativeLevel instead.
HRESULT STDMETHODCALLTYPE FakeD3D9Device::TestCooperativeLevel(void)
{
	Check("TestCooperativeLevel");
	return CooperativeLevel;
}

// The capabilities are written before FailIf is asked, so the caller's structure is filled even
// when the result is a failure.
HRESULT STDMETHODCALLTYPE FakeD3D9Device::GetDeviceCaps(D3DCAPS9 *caps)
{
	*caps = Caps;
	return Record("GetDeviceCaps", {});
}

// There is one swap chain, returned for any index; the index is only logged. The reference added
// belongs to the caller.
HRESULT STDMETHODCALLTYPE FakeD3D9Device::GetSwapChain(UINT index, IDirect3DSwapChain9 **swapChain)
{
	*swapChain = nullptr;
	HRESULT result = Record("GetSwapChain", {index});
	if (SUCCEEDED(result))
	{
		SwapChain.AddRef();
		*swapChain = &SwapChain;
	}
	return result;
}

// As with the swap chain, any index gives the same 640 x 480 surface, with a reference for the
// caller to release.
HRESULT STDMETHODCALLTYPE FakeD3D9Device::GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE type,
                                                        IDirect3DSurface9 **surface)
{
	*surface = nullptr;
	HRESULT result = Record("GetBackBuffer", {swapChain, index, (uint64_t)type});
	if (SUCCEEDED(result))
	{
		BackBuffer.AddRef();
		*surface = &BackBuffer;
	}
	return result;
}

HRESULT STDMETHODCALLTYPE FakeD3D9Device::CreateTexture(UINT width, UINT height, UINT levels, DWORD usage,
                                                        D3DFORMAT format, D3DPOOL pool, IDirect3DTexture9 **texture,
                                                        HANDLE *)
{
	return Make<FakeD3D9Texture>("CreateTexture", {width, height, levels, usage, (uint64_t)format, (uint64_t)pool},
	                             texture, width, height, levels, usage, format, pool);
}

// A cube texture here has no faces or storage: its arguments survive only in the log.
HRESULT STDMETHODCALLTYPE FakeD3D9Device::CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format,
                                                            D3DPOOL pool, IDirect3DCubeTexture9 **texture, HANDLE *)
{
	return Make<FakeD3D9Plain<FakeD3D9CubeTextureStubs>>(
		"CreateCubeTexture", {edge, levels, usage, (uint64_t)format, (uint64_t)pool}, texture);
}

HRESULT STDMETHODCALLTYPE FakeD3D9Device::CreateVolumeTexture(UINT width, UINT height, UINT depth, UINT levels,
                                                              DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                                              IDirect3DVolumeTexture9 **texture, HANDLE *)
{
	// The level count, usage, format and pool are logged but do not reach the object, which has
	// one block of storage for the full size.
	return Make<FakeD3D9VolumeTexture>("CreateVolumeTexture",
	                                   {width, height, depth, levels, usage, (uint64_t)format, (uint64_t)pool}, texture,
	                                   width, height, depth);
}

HRESULT STDMETHODCALLTYPE FakeD3D9Device::CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                                             IDirect3DVertexBuffer9 **buffer, HANDLE *shared)
{
	// The address of the shared handle is logged, so a test can tell whether one was passed. The
	// texture and surface methods leave it out.
	return Make<FakeD3D9VertexBuffer>("CreateVertexBuffer", {length, usage, fvf, (uint64_t)pool, Pointer(shared)},
	                                  buffer, length);
}

HRESULT STDMETHODCALLTYPE FakeD3D9Device::CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                                            IDirect3DIndexBuffer9 **buffer, HANDLE *shared)
{
	return Make<FakeD3D9IndexBuffer>("CreateIndexBuffer",
	                                 {length, usage, (uint64_t)format, (uint64_t)pool, Pointer(shared)}, buffer, length);
}

HRESULT STDMETHODCALLTYPE FakeD3D9Device::CreateRenderTarget(UINT width, UINT height, D3DFORMAT format,
                                                             D3DMULTISAMPLE_TYPE samples, DWORD quality,
                                                             BOOL lockable, IDirect3DSurface9 **surface, HANDLE *)
{
	// The sample type, quality and lockable flag go only to the log. The usage passed on is what
	// GetDesc later reports for the surface.
	return Make<FakeD3D9Surface>("CreateRenderTarget",
	                             {width, height, (uint64_t)format, (uint64_t)samples, quality, (uint64_t)lockable},
	                             surface, width, height, format, D3DPOOL_DEFAULT, (DWORD)D3DUSAGE_RENDERTARGET);
}

HRESULT STDMETHODCALLTYPE FakeD3D9Device::CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format,
                                                                    D3DMULTISAMPLE_TYPE samples, DWORD quality,
                                                                    BOOL discard, IDirect3DSurface9 **surface,
                                                                    HANDLE *)
{
	return Make<FakeD3D9Surface>("CreateDepthStencilSurface",
	                             {width, height, (uint64_t)format, (uint64_t)samples, quality, (uint64_t)discard},
	                             surface, width, height, format, D3DPOOL_DEFAULT, (DWORD)D3DUSAGE_DEPTHSTENCIL);
}

HRESULT STDMETHODCALLTYPE FakeD3D9Device::CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format,
                                                                      D3DPOOL pool, IDirect3DSurface9 **surface,
                                                                      HANDLE *)
{
	return Make<FakeD3D9Surface>("CreateOffscreenPlainSurface", {width, height, (uint64_t)format, (uint64_t)pool},
	                             surface, width, height, format, pool, (DWORD)0);
}

HRESULT STDMETHODCALLTYPE FakeD3D9Device::CreateVertexDeclaration(const D3DVERTEXELEMENT9 *,
                                                                  IDirect3DVertexDeclaration9 **declaration)
{
	return Make<FakeD3D9Plain<FakeD3D9VertexDeclarationStubs>>("CreateVertexDeclaration", {}, declaration);
}

HRESULT STDMETHODCALLTYPE FakeD3D9Device::CreateVertexShader(const DWORD *code, IDirect3DVertexShader9 **shader)
{
	// Logs the address of the shader code, not its contents, so two shaders are told apart by
	// where their code is stored.
	return Make<FakeD3D9Plain<FakeD3D9VertexShaderStubs>>("CreateVertexShader", {Pointer(code)}, shader);
}

HRESULT STDMETHODCALLTYPE FakeD3D9Device::CreatePixelShader(const DWORD *code, IDirect3DPixelShader9 **shader)
{
	return Make<FakeD3D9Plain<FakeD3D9PixelShaderStubs>>("CreatePixelShader", {Pointer(code)}, shader);
}

// Reports that there is no depth surface even after SetDepthStencilSurface, because the device
// does not keep what is bound. The result of Record is dropped, so FailIf cannot change the
// answer.
HRESULT STDMETHODCALLTYPE FakeD3D9Device::GetDepthStencilSurface(IDirect3DSurface9 **surface)
{
	*surface = nullptr;
	Record("GetDepthStencilSurface", {});
	return D3DERR_NOTFOUND;
}

HRESULT STDMETHODCALLTYPE FakeD3D9Device::GetMaterial(D3DMATERIAL9 *material)
{
	memset(material, 0, sizeof(*material));
	return Record("GetMaterial", {});
}

HRESULT STDMETHODCALLTYPE FakeD3D9Device::BeginScene(void)
{
	return Record("BeginScene", {});
}

HRESULT STDMETHODCALLTYPE FakeD3D9Device::EndScene(void)
{
	return Record("EndScene", {});
}

HRESULT STDMETHODCALLTYPE FakeD3D9Device::Clear(DWORD count, const D3DRECT *, DWORD flags, D3DCOLOR color, float z,
                                                DWORD stencil)
{
	// Only the number of rectangles is logged, not their coordinates. The depth is noted as float
	// bits, so a test compares it with FakeD3D9_FloatBits.
	return Record("Clear", {count, flags, color, FakeD3D9_FloatBits(z), stencil});
}

HRESULT STDMETHODCALLTYPE FakeD3D9Device::ColorFill(IDirect3DSurface9 *surface, const RECT *rect, D3DCOLOR color)
{
	// The order is the surface, five rectangle values, then the colour, which is therefore at
	// index 6 and is what ValuesOf returns.
	std::vector<uint64_t> values = {Pointer(surface)};
	Append(&values, RectValues(rect));
	values.push_back(color);
	return Record("ColorFill", values, {surface});
}

// Unlike the swap chain's Present, this does not look at CooperativeLevel, so it succeeds on a
// lost device unless FailIf refuses it.
HRESULT STDMETHODCALLTYPE FakeD3D9Device::Present(const RECT *source, const RECT *dest, HWND window, const RGNDATA *)
{
	std::vector<uint64_t> values = RectValues(source);
	Append(&values, RectValues(dest));
	values.push_back(Pointer(window));
	return Record("Present", values);
}

HRESULT STDMETHODCALLTYPE FakeD3D9Device::StretchRect(IDirect3DSurface9 *source, const RECT *sourceRect,
                                                      IDirect3DSurface9 *dest, const RECT *destRect,
                                                      D3DTEXTUREFILTERTYPE filter)
{
	// Positions in the log are the source at 0, its rectangle at 1 to 5, the destination at 6, its
	// rectangle at 7 to 11 and the filter at 12.
	std::vector<uint64_t> values = {Pointer(source)};
	Append(&values, RectValues(sourceRect));
	values.push_back(Pointer(dest));
	Append(&values, RectValues(destRect));
	values.push_back((uint64_t)filter);
	return Record("StretchRect", values, {source, dest});
}

HRESULT STDMETHODCALLTYPE FakeD3D9Device::GetRenderTargetData(IDirect3DSurface9 *target, IDirect3DSurface9 *dest)
{
	return Record("GetRenderTargetData", {Pointer(target), Pointer(dest)}, {target, dest});
}

HRESULT STDMETHODCALLTYPE FakeD3D9Device::UpdateSurface(IDirect3DSurface9 *source, const RECT *, IDirect3DSurface9 *dest,
                                                        const POINT *)
{
	// The source rectangle and destination point are not logged, so a test sees which surfaces
	// were copied but not which part.
	return Record("UpdateSurface", {Pointer(source), Pointer(dest)}, {source, dest});
}

HRESULT STDMETHODCALLTYPE FakeD3D9Device::UpdateTexture(IDirect3DBaseTexture9 *source, IDirect3DBaseTexture9 *dest)
{
	return Record("UpdateTexture", {Pointer(source), Pointer(dest)}, {source, dest});
}

HRESULT STDMETHODCALLTYPE FakeD3D9Device::SetRenderState(D3DRENDERSTATETYPE state, DWORD value)
{
	return Record("SetRenderState", {(uint64_t)state, value});
}

HRESULT STDMETHODCALLTYPE FakeD3D9Device::SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value)
{
	return Record("SetSamplerState", {sampler, (uint64_t)type, value});
}

HRESULT STDMETHODCALLTYPE FakeD3D9Device::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type,
                                                               DWORD value)
{
	return Record("SetTextureStageState", {stage, (uint64_t)type, value});
}

HRESULT STDMETHODCALLTYPE FakeD3D9Device::SetTexture(DWORD stage, IDirect3DBaseTexture9 *texture)
{
	// The device takes no reference to the texture. It is checked for staleness only as it is
	// passed in, so releasing it while bound is not noticed by later draws.
	return Record("SetTexture", {stage, Pointer(texture)}, {texture});
}

HRESULT STDMETHODCALLTYPE FakeD3D9Device::SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX *matrix)
{
	std::vector<uint64_t> values = {(uint64_t)state};
	// The matrix is 16 floats in a row starting at _11, so after the state at index 0 come _11 at
	// 1, _12 at 2 and _44 at 16.
	for (int n = 0; n < 16; n++)
		values.push_back(FakeD3D9_FloatBits((&matrix->_11)[n]));
	return Record("SetTransform", values);
}

HRESULT STDMETHODCALLTYPE FakeD3D9Device::SetViewport(const D3DVIEWPORT9 *viewport)
{
	return Record("SetViewport", {viewport->X, viewport->Y, viewport->Width, viewport->Height,
	                              FakeD3D9_FloatBits(viewport->MinZ), FakeD3D9_FloatBits(viewport->MaxZ)});
}

HRESULT STDMETHODCALLTYPE FakeD3D9Device::SetScissorRect(const RECT *rect)
{
	return Record("SetScissorRect", RectValues(rect));
}

HRESULT STDMETHODCALLTYPE FakeD3D9Device::SetRenderTarget(DWORD index, IDirect3DSurface9 *surface)
{
	return Record("SetRenderTarget", {index, Pointer(surface)}, {surface});
}

HRESULT STDMETHODCALLTYPE FakeD3D9Device::SetDepthStencilSurface(IDirect3DSurface9 *surface)
{
	return Record("SetDepthStencilSurface", {Pointer(surface)}, {surface});
}

HRESULT STDMETHODCALLTYPE FakeD3D9Device::SetMaterial(const D3DMATERIAL9 *material)
{
	std::vector<uint64_t> values;
	// Reads the material as one run of floats: four colours of four parts each, starting with
	// Diffuse, and then Power, which makes 17.
	for (int n = 0; n < 17; n++)
		values.push_back(FakeD3D9_FloatBits((&material->Diffuse.r)[n]));
	return Record("SetMaterial", values);
}

HRESULT STDMETHODCALLTYPE FakeD3D9Device::SetLight(DWORD index, const D3DLIGHT9 *light)
{
	// Only the light's type is logged; its colours, position and ranges are not.
	return Record("SetLight", {index, (uint64_t)light->Type});
}

HRESULT STDMETHODCALLTYPE FakeD3D9Device::LightEnable(DWORD index, BOOL enable)
{
	return Record("LightEnable", {index, (uint64_t)enable});
}

HRESULT STDMETHODCALLTYPE FakeD3D9Device::SetFVF(DWORD fvf)
{
	return Record("SetFVF", {fvf});
}

HRESULT STDMETHODCALLTYPE FakeD3D9Device::SetVertexDeclaration(IDirect3DVertexDeclaration9 *declaration)
{
	return Record("SetVertexDeclaration", {Pointer(declaration)}, {declaration});
}

HRESULT STDMETHODCALLTYPE FakeD3D9Device::SetVertexShader(IDirect3DVertexShader9 *shader)
{
	return Record("SetVertexShader", {Pointer(shader)}, {shader});
}

HRESULT STDMETHODCALLTYPE FakeD3D9Device::SetPixelShader(IDirect3DPixelShader9 *shader)
{
	return Record("SetPixelShader", {Pointer(shader)}, {shader});
}

HRESULT STDMETHODCALLTYPE FakeD3D9Device::SetStreamSource(UINT stream, IDirect3DVertexBuffer9 *buffer, UINT offset,
                                                          UINT stride)
{
	return Record("SetStreamSource", {stream, Pointer(buffer), offset, stride}, {buffer});
}

HRESULT STDMETHODCALLTYPE FakeD3D9Device::SetIndices(IDirect3DIndexBuffer9 *buffer)
{
	return Record("SetIndices", {Pointer(buffer)}, {buffer});
}

HRESULT STDMETHODCALLTYPE FakeD3D9Device::SetVertexShaderConstantF(UINT start, const float *values, UINT count)
{
	return Record("SetVertexShaderConstantF", FloatValues(start, values, count));
}

HRESULT STDMETHODCALLTYPE FakeD3D9Device::SetVertexShaderConstantI(UINT start, const int *values, UINT count)
{
	// Integer registers hold four values each, so count 2 reads eight ints; the BOOL variants read
	// one value per register.
	return Record("SetVertexShaderConstantI", ConstantValues(start, values, count, 4));
}

HRESULT STDMETHODCALLTYPE FakeD3D9Device::SetVertexShaderConstantB(UINT start, const BOOL *values, UINT count)
{
	return Record("SetVertexShaderConstantB", ConstantValues(start, values, count, 1));
}

HRESULT STDMETHODCALLTYPE FakeD3D9Device::SetPixelShaderConstantF(UINT start, const float *values, UINT count)
{
	return Record("SetPixelShaderConstantF", FloatValues(start, values, count));
}

HRESULT STDMETHODCALLTYPE FakeD3D9Device::SetPixelShaderConstantI(UINT start, const int *values, UINT count)
{
	return Record("SetPixelShaderConstantI", ConstantValues(start, values, count, 4));
}

HRESULT STDMETHODCALLTYPE FakeD3D9Device::SetPixelShaderConstantB(UINT start, const BOOL *values, UINT count)
{
	return Record("SetPixelShaderConstantB", ConstantValues(start, values, count, 1));
}

HRESULT STDMETHODCALLTYPE FakeD3D9Device::DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT count, const void *vertices,
                                                          UINT stride)
{
	// Turns primitives into vertices: two triangles need 6 as a list, but 4 as a strip or fan,
	// which both take the last case.
	UINT vertexCount = type == D3DPT_POINTLIST      ? count
	                   : type == D3DPT_LINELIST     ? count * 2
	                   : type == D3DPT_LINESTRIP    ? count + 1
	                   : type == D3DPT_TRIANGLELIST ? count * 3
	                                                : count + 2;
	const uint8_t *bytes = (const uint8_t *)vertices;
	// The vertices are copied because the caller may reuse its memory as soon as the draw returns.
	// The copy is made before Record, so a draw that fails still has an entry, and entries here
	// stay in step with the DrawPrimitiveUP calls in the log.
	DrawnVertices.push_back(std::vector<uint8_t>(bytes, bytes + (size_t)vertexCount * stride));
	return Record("DrawPrimitiveUP", {(uint64_t)type, count, Pointer(vertices), stride});
}

HRESULT STDMETHODCALLTYPE FakeD3D9Device::DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minIndex,
                                                                 UINT vertexCount, UINT primitiveCount,
                                                                 const void *indices, D3DFORMAT format,
                                                                 const void *, UINT stride)
{
	// Anything but a strip is counted as a triangle list: four triangles take 6 indices as a strip
	// and 12 as a list.
	UINT indexCount = type == D3DPT_TRIANGLESTRIP ? primitiveCount + 2 : primitiveCount * 3;
	// The indices are read as 16-bit whatever format says, so callers must pass them in that size.
	// The vertex data is neither copied nor logged.
	const uint16_t *list = (const uint16_t *)indices;
	DrawnIndices.push_back(std::vector<uint16_t>(list, list + indexCount));
	return Record("DrawIndexedPrimitiveUP", {(uint64_t)type, minIndex, vertexCount, primitiveCount,
	                                         (uint64_t)format, stride});
}

HRESULT STDMETHODCALLTYPE FakeD3D9Device::SetDialogBoxMode(BOOL enable)
{
	return Record("SetDialogBoxMode", {(uint64_t)enable});
}

HRESULT STDMETHODCALLTYPE FakeD3D9Device::SetMaximumFrameLatency(UINT latency)
{
	return Record("SetMaximumFrameLatency", {latency});
}

// ---------------------------------------------------------------------------
// The Direct3D object

FakeDirect3D9::FakeDirect3D9()
{
	Owned = false;
	// The qualified name is needed because this class has a Device member of its own, the fake
	// device, which hides the pointer of the same name in the base class.
	FakeD3D9Counted<FakeDirect3D9Stubs>::Device = &Device;
	DisplayMode = D3DDISPLAYMODE{1280, 800, 60, D3DFMT_X8R8G8B8};
	// A copy taken once, after the device has set its capabilities; the two can be changed
	// separately from then on.
	HalCaps = Device.Caps;
	SupportEveryFormat();
}

// Adds to the tables without clearing them, so a test can erase an entry to make a format
// unsupported and call this again to restore it. Formats in neither list, such as D3DFMT_A8,
// remain unavailable.
void FakeDirect3D9::SupportEveryFormat(void)
{
	const D3DFORMAT colors[] = {D3DFMT_R5G6B5,       D3DFMT_X1R5G5B5,      D3DFMT_A1R5G5B5,      D3DFMT_A4R4G4B4,
	                            D3DFMT_X8R8G8B8,     D3DFMT_A8R8G8B8,      D3DFMT_DXT1,          D3DFMT_DXT2,
	                            D3DFMT_DXT3,         D3DFMT_DXT4,          D3DFMT_DXT5,          D3DFMT_A16B16G16R16,
	                            D3DFMT_A16B16G16R16F, D3DFMT_A32B32G32R32F, D3DFMT_G16R16,       D3DFMT_G16R16F,
	                            D3DFMT_G32R32F,      D3DFMT_R16F,          D3DFMT_R32F,          D3DFMT_L8,
	                            D3DFMT_L16,          D3DFMT_A8L8};
	const D3DFORMAT depths[] = {D3DFMT_D16, D3DFMT_D24X8, D3DFMT_D32};
	for (DWORD usage : {(DWORD)0, (DWORD)D3DUSAGE_RENDERTARGET, (DWORD)D3DUSAGE_QUERY_VERTEXTEXTURE})
		Formats[usage].insert(std::begin(colors), std::end(colors));
	Formats[D3DUSAGE_DEPTHSTENCIL].insert(std::begin(depths), std::end(depths));
	DepthMatches.insert(std::begin(depths), std::end(depths));
}

HRESULT STDMETHODCALLTYPE FakeDirect3D9::GetAdapterIdentifier(UINT, DWORD, D3DADAPTER_IDENTIFIER9 *identifier)
{
	Check("Direct3D.GetAdapterIdentifier");
	// Zeroing first, together with copying at most one byte less than each field holds, guarantees
	// that both strings end in a null even when they are cut short.
	memset(identifier, 0, sizeof(*identifier));
	strncpy(identifier->Driver, Driver.c_str(), sizeof(identifier->Driver) - 1);
	strncpy(identifier->Description, Description.c_str(), sizeof(identifier->Description) - 1);
	return S_OK;
}

UINT STDMETHODCALLTYPE FakeDirect3D9::GetAdapterModeCount(UINT, D3DFORMAT format)
{
	Check("Direct3D.GetAdapterModeCount");
	return format == D3DFMT_R5G6B5 ? R5G6B5ModeCount : 1;
}

HRESULT STDMETHODCALLTYPE FakeDirect3D9::GetAdapterDisplayMode(UINT, D3DDISPLAYMODE *mode)
{
	Check("Direct3D.GetAdapterDisplayMode");
	*mode = DisplayMode;
	return S_OK;
}

HRESULT STDMETHODCALLTYPE FakeDirect3D9::CheckDeviceFormat(UINT, D3DDEVTYPE, D3DFORMAT, DWORD usage, D3DRESOURCETYPE,
                                                           D3DFORMAT format)
{
	Check("Direct3D.CheckDeviceFormat");
	// The usage must match a key exactly: two flags combined are not found just because each is
	// present alone. Using find instead of [] keeps a query from adding an empty entry to the
	// table.
	std::map<DWORD, std::set<D3DFORMAT>>::const_iterator formats = Formats.find(usage);
	return formats != Formats.end() && formats->second.count(format) != 0 ? S_OK : D3DERR_NOTAVAILABLE;
}

HRESULT STDMETHODCALLTYPE FakeDirect3D9::CheckDeviceMultiSampleType(UINT, D3DDEVTYPE, D3DFORMAT format, WINBOOL,
                                                                    D3DMULTISAMPLE_TYPE samples, DWORD *levels)
{
	Check("Direct3D.CheckDeviceMultiSampleType");
	std::map<std::pair<D3DFORMAT, int>, DWORD>::const_iterator found =
		MultiSampleLevels.find(std::make_pair(format, (int)samples));
	// A pair of format and sample type that a test has not added counts as unsupported. The levels
	// pointer may be null, as callers may want only the yes or no.
	if (found == MultiSampleLevels.end())
	{
		if (levels != nullptr)
			*levels = 0;
		return D3DERR_NOTAVAILABLE;
	}
	if (levels != nullptr)
		*levels = found->second;
	return S_OK;
}

HRESULT STDMETHODCALLTYPE FakeDirect3D9::CheckDepthStencilMatch(UINT, D3DDEVTYPE, D3DFORMAT, D3DFORMAT,
                                                                D3DFORMAT depthFormat)
{
	Check("Direct3D.CheckDepthStencilMatch");
	// Depends on the depth format alone; the adapter and render target formats are ignored.
	return DepthMatches.count(depthFormat) != 0 ? S_OK : D3DERR_NOTAVAILABLE;
}

HRESULT STDMETHODCALLTYPE FakeDirect3D9::GetDeviceCaps(UINT, D3DDEVTYPE, D3DCAPS9 *caps)
{
	Check("Direct3D.GetDeviceCaps");
	*caps = HalCaps;
	return S_OK;
}

HMONITOR STDMETHODCALLTYPE FakeDirect3D9::GetAdapterMonitor(UINT)
{
	Check("Direct3D.GetAdapterMonitor");
	return Monitor;
}

// Shared by both creation methods. Three things can refuse the device, in this order: the next
// entry of CreateResults, RefuseCreation, and a device that is still lost. The earliest failure is
// the one returned.
HRESULT FakeDirect3D9::Create(int ex, UINT adapter, D3DDEVTYPE type, HWND focus, DWORD behaviour,
                              D3DPRESENT_PARAMETERS *params, int hasMode)
{
	// The parameters are copied, so params must not be null, and changes the caller makes between
	// attempts do not alter earlier entries. Refused attempts are noted too.
	Attempts.push_back(FakeD3D9CreateAttempt{ex, adapter, type, focus, behaviour, *params, hasMode});
	HRESULT result = S_OK;
	// Each attempt uses up one scripted result. With D3DERR_NOTAVAILABLE and then S_OK in the
	// list, the first attempt fails, the second passes this step, and later ones find the list
	// empty and pass as well.
	if (!CreateResults.empty())
	{
		result = CreateResults.front();
		CreateResults.erase(CreateResults.begin());
	}
	if (SUCCEEDED(result))
		result = RefuseCreation;
	// While the device is lost to another program no device can be made;
	// once it can be reset, the device made is a new one, not lost. A
	// driver in trouble makes devices in the same trouble.
	if (SUCCEEDED(result) && Device.CooperativeLevel == D3DERR_DEVICELOST)
		result = D3DERR_DEVICELOST;
	if (SUCCEEDED(result))
	{
		// There is only one device object, so creating it again resets its state and adds a
		// reference rather than making another. Its log and counts carry on from before.
		Device.CooperativeLevel = DriverFailing ? D3DERR_DRIVERINTERNALERROR : D3D_OK;
		Device.AddRef();
	}
	return result;
}

HRESULT STDMETHODCALLTYPE FakeDirect3D9::CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focus, DWORD behaviour,
                                                      D3DPRESENT_PARAMETERS *params, IDirect3DDevice9 **device)
{
	Check("Direct3D.CreateDevice");
	HRESULT result = Create(0, adapter, type, focus, behaviour, params, 0);
	*device = SUCCEEDED(result) ? &Device : nullptr;
	return result;
}

// Differs from CreateDevice in the log by ex being 1, and by noting whether a display mode was
// given; the mode's contents are not kept.
HRESULT STDMETHODCALLTYPE FakeDirect3D9::CreateDeviceEx(UINT adapter, D3DDEVTYPE type, HWND focus, DWORD behaviour,
                                                        D3DPRESENT_PARAMETERS *params, D3DDISPLAYMODEEX *mode,
                                                        IDirect3DDevice9Ex **device)
{
	Check("Direct3D.CreateDeviceEx");
	HRESULT result = Create(1, adapter, type, focus, behaviour, params, mode != nullptr);
	*device = SUCCEEDED(result) ? &Device : nullptr;
	return result;
}

// ---------------------------------------------------------------------------
// The fake library

namespace
{

// The loader functions and entry points are plain function pointers with no room for a context, so
// they reach the test's system through this global. Only one system can be active at a time.
FakeD3D9System *ActiveSystem;
// Only its address matters: it serves as the handle of the fake DLL and cannot be the address of a
// module that is really loaded.
uint8_t FakeD3D9Module;
const SystemApiLoader *SystemLoader;

HMODULE FakeModule(void)
{
	return reinterpret_cast<HMODULE>(&FakeD3D9Module);
}

IDirect3D9 *WINAPI FakeDirect3DCreate9(UINT)
{
	FakeD3D9System &system = *ActiveSystem;
	// Noted before the outcome is decided, so Events shows failed attempts as well, in order with
	// the loads and frees.
	system.Events.push_back("Direct3DCreate9");
	if (system.Create9ReturnsNull)
		return nullptr;
	system.Direct3D.AddRef();
	return &system.Direct3D;
}

HRESULT WINAPI FakeDirect3DCreate9Ex(UINT, IDirect3D9Ex **object)
{
	FakeD3D9System &system = *ActiveSystem;
	system.Events.push_back("Direct3DCreate9Ex");
	*object = nullptr;
	if (FAILED(system.Create9ExResult))
		return system.Create9ExResult;
	system.Direct3D.AddRef();
	*object = &system.Direct3D;
	return S_OK;
}

// Only the bare name d3d9.dll is caught, in any letter case; other names, including one with a
// path, go to the system loader. The load is noted even when HasDll is off and the result is null.
HMODULE LoadFake(const char *dllName)
{
	if (_stricmp(dllName, "d3d9.dll") != 0)
		return SystemLoader->Load(dllName);
	ActiveSystem->Events.push_back("load d3d9.dll");
	return ActiveSystem->HasDll ? FakeModule() : nullptr;
}

// Gives null when the entry point is to look absent. The step through void * lets functions of
// different signatures become a FARPROC without a cast warning; the caller must cast back to the
// true type before calling.
template <typename Function> FARPROC EntryPoint(int present, Function function)
{
	return present ? reinterpret_cast<FARPROC>(reinterpret_cast<void *>(function)) : nullptr;
}

// The handle decides who answers: real modules go to the system loader, while the fake one knows
// just two names and gives null for others.
FARPROC LookupFake(HMODULE module, const char *name)
{
	if (module != FakeModule())
		return SystemLoader->Lookup(module, name);
	if (strcmp(name, "Direct3DCreate9Ex") == 0)
		return EntryPoint(ActiveSystem->HasCreate9Ex, FakeDirect3DCreate9Ex);
	if (strcmp(name, "Direct3DCreate9") == 0)
		return EntryPoint(ActiveSystem->HasCreate9, FakeDirect3DCreate9);
	return nullptr;
}

// Handles have to go back to whoever issued them: the fake one is the address of a variable and
// must not reach FreeLibrary.
void FreeFake(HMODULE module)
{
	if (module == FakeModule())
		ActiveSystem->Events.push_back("free d3d9.dll");
	else
		SystemLoader->Free(module);
}

const SystemApiLoader FakeLoader = {LoadFake, LookupFake, FreeFake};

} // namespace

FakeD3D9Loader::FakeD3D9Loader(FakeD3D9System *system)
{
	// Every other DLL from the system directory, as the library's own
	// loader does.
	static const SystemApiLoader systemDirectory = {
		[](const char *name) -> HMODULE { return LoadLibraryExA(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32); },
		[](HMODULE module, const char *name) -> FARPROC { return GetProcAddress(module, name); },
		[](HMODULE module) { FreeLibrary(module); }};
	// systemDirectory is static because this pointer outlives the constructor. Both globals are
	// set before the loader is installed, since the fake functions use them without a null check.
	// The system passed in has to outlive this object.
	SystemLoader = &systemDirectory;
	ActiveSystem = system;
	SystemApi_SetLoader(&FakeLoader);
}

FakeD3D9Loader::~FakeD3D9Loader()
{
	// The fake functions are uninstalled before ActiveSystem is cleared; in the other order a load
	// in between would go through a null pointer. No previous loader is restored, so these objects
	// should not be nested.
	SystemApi_SetLoader(nullptr);
	ActiveSystem = nullptr;
}
