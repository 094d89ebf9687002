// ZqGraphicsD3D11Device.h
// Direct3D 11 device set-up: the adapters and their outputs, the device on
// the adapter that shows the main window, the capability words of the
// graphics core, the format behind every texture format index, the default
// depth buffer, the volume texture of the toon shaders, and the re-creation
// of the device objects that handles own.

#ifndef ZQ_GRAPHICSD3D11DEVICE_H
#define ZQ_GRAPHICSD3D11DEVICE_H

#include "ZqGraphics.h"
#include "ZqGraphicsD3D11Call.h"
#include "ZqHandle.h"

#include <stdint.h>

const int32_t ZQ_D3D11_ADAPTER_MAX = 16;
const int32_t ZQ_D3D11_OUTPUT_MAX = 32;

// One adapter as enumerated at the first set-up of the process.
struct D3D11AdapterRecord
{
	DXGI_ADAPTER_DESC Desc;
	int32_t OutputCount;
	DXGI_OUTPUT_DESC Outputs[ZQ_D3D11_OUTPUT_MAX];
};

struct D3D11AdapterList
{
	D3D11AdapterRecord Adapters[ZQ_D3D11_ADAPTER_MAX];
	int32_t Count;
	int32_t Enumerated;
};

extern D3D11AdapterList D3D11Adapters;

// The table entries past the texture format indexes.
enum
{
	ZQ_D3D11_FORMAT_SCREEN_TARGET = 49, // the screen's render-target format
	ZQ_D3D11_FORMAT_MASK = 50,          // the mask surface
	ZQ_D3D11_FORMAT_ENTRY_COUNT = 51
};

// A depth row: the texture, shader-resource-view and depth-stencil-view
// formats of one depth bit count.
struct D3D11DepthFormatRow
{
	DXGI_FORMAT Texture;
	DXGI_FORMAT ResourceView;
	DXGI_FORMAT DepthView;
};

// The device format behind each texture format index (0: none usable), the
// three depth rows (16, 24, 32 bits) and the screen's format. Rebuilt at
// every device set-up.
struct D3D11FormatTable
{
	DXGI_FORMAT Formats[ZQ_D3D11_FORMAT_ENTRY_COUNT];
	D3D11DepthFormatRow Depth[3];
	DXGI_FORMAT Screen;
};

extern D3D11FormatTable D3D11Formats;

// The default depth buffer: 16 bits, the screen's size.
struct D3D11DepthBuffer
{
	ID3D11Texture2D *Texture;
	ID3D11DepthStencilView *View;
	int32_t Width;
	int32_t Height;
	int32_t Bits;
};

extern D3D11DepthBuffer D3D11DefaultDepth;

// The 128 x 128 x 128 volume that maps an RGB colour to the colour of the
// same hue and saturation at full value; the toon shaders sample it.
struct D3D11FullValueVolume
{
	ID3D11Texture3D *Texture;
	ID3D11ShaderResourceView *View;
};

extern D3D11FullValueVolume D3D11ToonVolume;

// Factory, adapters, device and main output window, then the capability
// words, the format table and their report in the log. -1 when the
// factory, the adapter enumeration, the device or the output window cannot
// be had; what was made is released again.
int D3D11_SetupDevice(void);
// Once per process; -1 when "dxgi.dll" or a factory cannot be had.
int D3D11_EnumerateAdapters(void);
// The capability words of the graphics core for a feature level.
void D3D11_SetCapabilities(int featureLevel);
// Probes the format table on the device and logs each choice.
void D3D11_ProbeFormats(void);
// The name of a DXGI format with its "DXGI_FORMAT_" prefix ("DXGI_FORMAT_
// UNKNOWN" for a format the table never chooses).
const wchar_t *D3D11_GetFormatName(DXGI_FORMAT format);
int D3D11_CreateDepthBuffer(void);
int D3D11_ReleaseDepthBuffer(void);
int D3D11_CreateFullValueVolumeTexture(void);
int D3D11_ReleaseFullValueVolumeTexture(void);
// After a device re-creation: the device objects of graphs, shadow maps,
// vertex and index buffers and shaders are made again.
int D3D11_RecreateDeviceObjects(void);
int D3D11_Hardware_ReleaseShadowMap(ShadowMapRecord *record);

#endif
