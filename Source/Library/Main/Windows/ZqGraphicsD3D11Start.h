// ZqGraphicsD3D11Start.h
// The Direct3D 11 back end's start-up and end, the output windows with a
// swap chain each, the sub back buffer the game draws into while the
// picture must be scaled before it is shown, the vertex batch buffer, and
// the frame present.

#ifndef ZQ_GRAPHICSD3D11START_H
#define ZQ_GRAPHICSD3D11START_H

#include "ZqGraphics.h"
#include "ZqGraphicsD3D11Call.h"
#include "ZqGraphicsPace.h"

#include <stdint.h>

const int32_t ZQ_D3D11_WINDOW_TARGET_COUNT = 256;
const int32_t ZQ_D3D11_BATCH_BYTES = 65536;
// Every swap chain and the sub back buffer.
const DXGI_FORMAT ZQ_D3D11_SCREEN_FORMAT = DXGI_FORMAT_R8G8B8A8_UNORM;

// One output window; entry 0 is the main window's, the one presented.
struct D3D11WindowTarget
{
	int32_t InUse;
	HWND Window;
	int32_t MainTarget;
	int32_t Fullscreen;           // the swap chain was made in exclusive full screen
	IDXGISwapChain *SwapChain;
	DXGI_SWAP_CHAIN_DESC SwapChainDesc;
	IDXGIOutput *Output;
	IDXGIOutput1 *Output1;
	IUnknown *ExtraObject;        // attached by other code; released with the entry
	ID3D11Texture2D *ExtraTexture;
	ID3D11ShaderResourceView *ExtraView;
	ID3D11Texture2D *BackBuffer;
	D3D11_TEXTURE2D_DESC BackBufferDesc;
	ID3D11ShaderResourceView *BackBufferView;
	ID3D11RenderTargetView *BackBufferTarget;
	// While the swap chain is lost (released, none made again yet): the
	// render-target slot its back buffer was bound to, plus one (0: none).
	// The back buffer of the swap chain made again is bound there.
	int32_t LostSlot;
	// The present's tries that failed, each tried again about once a
	// second: making the swap chain again or presenting through it, and
	// resizing its buffers to the window.
	ScreenRetryPace SwapChainRetry;
	ScreenRetryPace ResizeRetry;
};

struct D3D11WindowTargetTable
{
	D3D11WindowTarget Entries[ZQ_D3D11_WINDOW_TARGET_COUNT];
	int32_t Count;
	int32_t Fullscreen;           // the exclusive full-screen state in force
};

extern D3D11WindowTargetTable D3D11WindowTargets;

struct D3D11SubBackBufferRecord
{
	ID3D11Texture2D *Texture;
	ID3D11Texture2D *MultiSampleTexture;  // NULL without multisampling
	ID3D11RenderTargetView *Target;
	ID3D11ShaderResourceView *View;
	int32_t Width;
	int32_t Height;
};

extern D3D11SubBackBufferRecord D3D11SubBackBuffer;

// The vertex batch: one dynamic buffer, mapped between draws.
struct D3D11BatchState
{
	ID3D11Buffer *Buffer;
	uint8_t *Mapped;
	uint8_t *Cursor;
	int32_t VertexCount;
};

extern D3D11BatchState D3D11Batch;

// While clear, the back-end choice passes Direct3D 11 by (its start
// fails). It starts set: Direct3D 11 is started wherever it is available;
// tests clear it to refuse the back end.
extern int32_t D3D11StartEnabled;

int D3D11_InitializeBackEnd(void);
int D3D11_TerminateBackEnd(void);
// The batch emptied and its buffer mapped.
int D3D11_Batch_Reset(void);

int D3D11_WindowTarget_Add(HWND window, int isMainTarget);
int D3D11_WindowTarget_Remove(HWND window, int index);
int D3D11_WindowTarget_CreateSwapChain(int index);
int D3D11_WindowTarget_SetupBuffers(int index);
int D3D11_WindowTarget_ReleaseBuffers(int index);
int D3D11_WindowTarget_ResizeBuffers(int index, int width, int height);
int D3D11_WindowTarget_Recreate(int index);

int D3D11_CreateSubBackBuffer(void);
int D3D11_ReleaseSubBackBuffer(void);
int D3D11_ReleaseDeviceObjects(void);
const ColorData *D3D11_GetFormatColorData(DXGI_FORMAT format);

// What the frame present needs to place the screen in the back buffer.
struct D3D11PresentInputs
{
	int32_t ScreenWidth;
	int32_t ScreenHeight;
	int32_t BackBufferWidth;
	int32_t BackBufferHeight;
	int32_t Windowed;
	int32_t FullScreenKind;
	RECT FitRect;                 // the core's full-screen fit rectangle
	int32_t Emulation320x240;
	double ScaleX;
	double ScaleY;
	int32_t FrameUsed;            // the window shell reports a frame to centre in
	int32_t FrameLeft;
	int32_t FrameTop;
	int32_t FrameWidth;
	int32_t FrameHeight;
	int32_t ToolbarUsed;
	int32_t ToolbarBelow;         // resizable or sized directly: the screen sits below the tool bar
	int32_t ToolbarHeight;
	int32_t ToolbarClientHeight;
};

// The source rectangle in the screen and the destination rectangle in the
// back buffer, the overhang past the back buffer cut from both.
void D3D11_ComputePresentRects(const D3D11PresentInputs *inputs, RECT *source, RECT *destination);

#endif
