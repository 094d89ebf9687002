// ZqGraphicsD3D9Device.h
// Direct3D 9 device set-up: the device (Ex or plain) with its retries over
// colour depth, screen size and vertex processing, the capability words of
// the graphics core, the Direct3D format behind every texture format index,
// the screen and the depth buffers, the report of all this in the log, the
// timing that decides how the back buffer is read back, and the pixel
// layout (ColorData) of each Direct3D format.

#ifndef ZQ_GRAPHICSD3D9DEVICE_H
#define ZQ_GRAPHICSD3D9DEVICE_H

#include "ZqGraphics.h"
#include "ZqGraphicsD3D9Call.h"

#include <stdint.h>

// The table entries past the texture format indexes (0-48).
enum
{
	ZQ_D3D9_FORMAT_SCREEN_TARGET = 49, // the screen's render-target format
	ZQ_D3D9_FORMAT_MASK = 50,          // the mask surface
	ZQ_D3D9_FORMAT_DEPTH16 = 51,       // the depth formats of 16, 24 and 32 bits
	ZQ_D3D9_FORMAT_DEPTH24 = 52,
	ZQ_D3D9_FORMAT_DEPTH32 = 53,
	ZQ_D3D9_FORMAT_ENTRY_COUNT = 54
};

// The Direct3D format of each entry; 0 where none is usable. Rebuilt at
// every device set-up.
struct D3D9FormatTable
{
	D3DFORMAT Formats[ZQ_D3D9_FORMAT_ENTRY_COUNT];
};

extern D3D9FormatTable D3D9Formats;

// What the set-up learnt of the device.
struct D3D9DeviceRecord
{
	D3DCAPS9 Caps;                  // the device's, maximum texture sizes of 0 made 256
	DWORD HalVertexShaderVersion;   // the adapter's HAL caps, read before the device exists
	int32_t HardwareVertexProcessing; // the device runs mixed vertex processing
	int32_t VertexShader20;         // shader model flags; all 0 under forced software processing
	int32_t PixelShader20;
	int32_t VertexShader30;         // the 3.0 pair holds only when both stages reach 3.0
	int32_t PixelShader30;
	int32_t TextureStageCount;      // MaxTextureBlendStages
	int32_t StageTempRegister;      // D3DPMISCCAPS_TSSARGTEMP: stages can write the temporary register
	int32_t NativeSubtract;         // D3DPMISCCAPS_BLENDOP
	D3DFORMAT DisplayFormat;        // the back buffer's
	IDirect3DSurface9 *BackBuffer;  // back buffer 0 of swap chain 0
	int32_t LockBackBufferDirect;   // read the back buffer by locking it, not through a render target
	int32_t Adapter;                // the adapter the device was made on
	wchar_t DriverName[256];        // the adapter's texts, 512 bytes each
	wchar_t Description[256];
};

extern D3D9DeviceRecord D3D9Device;

// While clear, the set-up reads the device's caps as carrying no shader
// model, so that the back end draws through the fixed-function stages
// alone. Set by default; tests clear it.
extern int32_t D3D9ShaderCapsEnabled;

// Releases a device there is, then creates one for the window and screen
// settings, retrying at 32 bits, then at 800 x 600 and 1024 x 768; then the
// capability words, the format table, the report and the read-back timing.
// 0; -1 without a Direct3D object, without a device after all tries, or
// without one of the required colour formats (the device then stays for
// the caller to release); -2 when the Ex device could not be made (the Ex
// object is refused from then on: the caller makes a plain Direct3D object
// and sets up again).
int D3D9_SetupDevice(void);
// One creation of the device from the window and screen settings, with the
// software vertex-processing retry, the first clears and the swap chain.
// 0; -1 when the plain device cannot be made or the full-screen colour depth
// is neither 16 nor 32; -2 when the Ex device cannot be made.
int D3D9_Direct3D9_CreateDevice(void);
// 300, 200 or 0 from the shader versions of the adapter's HAL caps; 0
// without a Direct3D object.
int D3D9_Hardware_GetUsableShaderVersion(void);
// Probes the depth, texture and render-target formats and fills the table
// (the device set-up's steps); -1 when a required colour format is missing.
int D3D9_ProbeFormats(void);
// Chooses how the back buffer is read back by timing both ways.
void D3D9_TimeBackBufferReadBack(void);
// The pixel layout of a Direct3D format, or NULL for a format the library
// does not read or write.
const ColorData *D3D9_GetFormatColorData(D3DFORMAT format);
// The graphics core's background colour as 0xAARRGGBB.
D3DCOLOR D3D9_GetBackgroundColor(void);
// The name of a Direct3D format with its "D3DFMT_" prefix; NULL for one the
// set-up never chooses.
const wchar_t *D3D9_GetFormatName(D3DFORMAT format);

#endif
