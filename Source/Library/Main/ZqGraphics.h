// ZqGraphics.h
// The graphics core: its global state, its start and end, the choice of the
// back end and the entry points around the device, and the records and
// services that other modules read or call.
//
// The state is one global record, GraphicsSystem, read directly by the
// other modules and the back ends; the active back end is the separate
// global GraphicsApiKind. Services of the graphics core that are not
// written yet (graphs, drawing, draw settings, presentation, screen mode,
// lights, shaders and buffers) answer as the core does without anything to
// work on and note their calls in the stand-in record.

#ifndef ZQ_GRAPHICS_H
#define ZQ_GRAPHICS_H

#include "ZqGraphicsMath.h"
#include "ZqHandle.h"
#include "ZqMemImg.h"
#include "ZqWinAPI.h"
#include <stdint.h>
#include <wchar.h>

// ---------------------------------------------------------------------------
// Shared value sets

// GraphicsApiKind: the active back end.
enum
{
	ZQ_GRAPHICSAPI_SOFTWARE = 0,
	ZQ_GRAPHICSAPI_D3D9 = 1,
	ZQ_GRAPHICSAPI_D3D11 = 2
};

// DrawScreenId: draw-screen values besides graph handles.
enum
{
	ZQ_DRAWSCREEN_BACK = -2,  // the back buffer, shown by the screen flip
	ZQ_DRAWSCREEN_TARGET = -4 // the front-buffer target, presented by a timer and on change
};

// ProjectionKind.
enum
{
	ZQ_PROJECTION_PERSPECTIVE = 0,
	ZQ_PROJECTION_ORTHOGRAPHIC = 1,
	ZQ_PROJECTION_MATRIX = 2
};

// The window timer that presents the front-buffer target.
const UINT_PTR ZQ_FRONTBUFFER_TIMER_ID = 0x7FFF;
const UINT ZQ_FRONTBUFFER_TIMER_MS = 32;

// ---------------------------------------------------------------------------
// Shared records

// A colour of four floats.
struct FloatColor
{
	float r;
	float g;
	float b;
	float a;
};

// A 2D vertex, 28 bytes: position with rhw, colour bytes blue, green, red,
// alpha, and texture coordinates.
struct Vertex2D
{
	float x;
	float y;
	float z;
	float rhw;
	uint8_t b;
	uint8_t g;
	uint8_t r;
	uint8_t a;
	float u;
	float v;
};

// Light parameters in the Direct3D 9 light layout.
struct LightParams
{
	int32_t Type; // 1 point, 2 spot, 3 directional
	FloatColor Diffuse;
	FloatColor Specular;
	FloatColor Ambient;
	FloatVector Position;
	FloatVector Direction;
	float Range;
	float Falloff;
	float Attenuation0;
	float Attenuation1;
	float Attenuation2;
	float Theta;
	float Phi;
};

// Material parameters in the Direct3D 9 material layout.
struct MaterialParams
{
	FloatColor Diffuse;
	FloatColor Ambient;
	FloatColor Specular;
	FloatColor Emissive;
	float Power;
};

// One display mode.
struct DisplayModeInfo
{
	int32_t Width;
	int32_t Height;
	int32_t ColorBits;
	int32_t RefreshRate;
};

// One monitor.
struct DisplayInfo
{
	int32_t IsPrimary;
	void *Monitor;     // HMONITOR
	int32_t DpiX;
	int32_t DpiY;
	int32_t Left;      // the monitor's rectangle on the desktop
	int32_t Top;
	int32_t Right;
	int32_t Bottom;
	int32_t Width;
	int32_t Height;
	int32_t DesktopWidth;
	int32_t DesktopHeight;
	int32_t ColorBits;
	int32_t RefreshRate;
	wchar_t DeviceName[32];
	DisplayModeInfo *Modes;
	int32_t ModeCount;
};

// The records of the graphics handle types. So far only their headers:
// graphs, shaders, buffers and shadow maps get their fields with the code
// that creates them.
struct GraphRecord
{
	HandleHeader Header;
};

// The picture a graph and the graphs derived from it share.
struct GraphOrigRecord;
// The parameter record of a textured quad list.
struct GraphQuadListParams;
// A movie handle's record.
struct MovieRecord;

struct ShaderRecord
{
	HandleHeader Header;
};

struct ShaderConstantBufferRecord
{
	HandleHeader Header;
};

struct VertexBufferRecord
{
	HandleHeader Header;
};

// Index buffers are shaped like vertex buffers; one back-end body serves
// both.
typedef VertexBufferRecord IndexBufferRecord;

struct ShadowMapRecord
{
	HandleHeader Header;
};

// ---------------------------------------------------------------------------
// The draw settings, the camera, the transforms and the lights

// The settings every draw reads. The default draw state clears all of it
// except RequestedArea and ModelWord.
struct DrawSettings
{
	int32_t BlendMode;            // DrawBlendMode, 0-37
	int32_t BlendParam;           // 0-255
	uint32_t BrightColor;         // 0x00RRGGBB
	int32_t AddColor[3];          // red, green, blue, unclamped
	float AddColorF[3];           // each / 255
	int32_t AlphaTestMode;        // -1: the blend mode's default; else a comparison function
	int32_t AlphaTestRef;         // 0-255
	int32_t DrawMode;             // sampling: 0 nearest, 1 bilinear, 2 anisotropic
	int32_t MaxAnisotropy;
	int32_t CullMode;             // 0 none, 1 back faces, 2 front faces
	int32_t FogEnable;
	int32_t FogMode;              // 3 linear
	uint32_t FogColor;
	float FogStart;
	float FogEnd;
	int32_t ZEnable2D;
	int32_t ZWrite2D;
	int32_t ZFunc2D;              // Direct3D compare function
	int32_t ZEnable3D;
	int32_t ZWrite3D;
	int32_t ZFunc3D;
	int32_t FillMode;             // 3 solid
	float Depth2D;                // the depth given to 2D primitives
	int32_t TextureAddressU[16];  // per sampler stage: 1 wrap ... 3 clamp ...
	int32_t TextureAddressV[16];
	int32_t TextureAddressW[16];
	int32_t BlendGraph;           // graph handle, or -1
	int32_t BlendGraphBorderParam;
	int32_t BlendGraphBorderRange;
	int32_t RenderTargets[8];     // slot 0 is the draw screen
	int32_t RenderTargetSurfaces[8];
	int32_t RenderTargetMips[8];
	RECT RequestedArea;           // as last asked for; kept by the default reset
	RECT DrawArea;                // clipped to the draw screen; right and bottom exclusive
	float DrawAreaF[4];           // left, top, right, bottom
	int32_t DrawScreenWidth;
	int32_t DrawScreenHeight;
	float ViewportScale;
	int32_t DrawAreaEmpty;
	int32_t TargetHasAlpha;       // computed by the back ends
	int32_t ShaderTextures[16];   // per stage a graph or shadow-map handle, 0 = none
	int32_t ShadowMapSetup;
	int32_t ShadowMapDrawing;
	int32_t ShadowMapDrawn;
	int32_t ModelWord;            // the model module's; kept by the default reset
};

struct CameraRecord
{
	DoubleVector Eye;
	DoubleVector Target;
	DoubleVector Up;
	double HorizontalAngle;
	double VerticalAngle;
	double TwistAngle;
	DoubleMatrix View;
	int32_t Set;
	double CentreX;
	double CentreY;
};

// The matrix state of 3D drawing. Every matrix is kept in f64, in which all
// arithmetic is done, and as the f32 copy that the back ends read.
struct TransformState
{
	int32_t Mode2D;
	DoubleMatrix Projection2D;
	FloatMatrix Projection2DF;
	int32_t Applied3D;
	int32_t WorldSent;
	DoubleMatrix World;
	FloatMatrix WorldF;
	int32_t ViewSent;
	DoubleMatrix View;
	FloatMatrix ViewF;
	int32_t ProjectionSent;
	DoubleMatrix Projection;
	FloatMatrix ProjectionF;
	int32_t ProjectionKind;
	double Near;
	double Far;
	double DotAspect;
	double FieldOfView;
	double OrthoSize;
	DoubleMatrix ProjectionSource;
	DoubleMatrix AreaViewport;
	FloatMatrix AreaViewportF;
	DoubleMatrix AreaInverse;
	FloatMatrix AreaInverseF;
	DoubleMatrix CameraViewport;
	FloatMatrix CameraViewportF;
	int32_t CombinedValid;
	DoubleMatrix Combined;
	FloatMatrix CombinedF;
	int32_t InverseValid;
	DoubleMatrix CombinedInverse;
	FloatMatrix CombinedInverseF;
	DoubleMatrix ViewProjectionViewport;
	DoubleVector FrustumCorners[8];
	FrustumPlane FrustumPlanes[6];
	int32_t TextureTransformUse;
	int32_t TextureTransformSent;
	FloatMatrix TextureTransform;
};

const int32_t ZQ_LIGHT_MAX = 4096;

struct LightRecord
{
	int32_t Id;
	int32_t Handle;
	LightParams Params;
	int32_t DeviceSlot; // -1 = none
	int32_t Enabled;
	int32_t Changed;
};

// The lights, addressed by type-11 handles that never pass the handle
// manager.
struct LightTable
{
	LightRecord *Records[ZQ_LIGHT_MAX];
	int32_t Count;
	int32_t UsedRange;
	int32_t IdCounter;
	int32_t SlotMap[256];
	int32_t PackedCount;
	int32_t LastSlot;
	int32_t Changed;
	int32_t ResendAll;
	int32_t DefaultLight; // -1 after the graphics end
};

// ---------------------------------------------------------------------------
// The graphics module's global state

// The settings new graphs are created with.
struct GraphCreateSettings
{
	int32_t ColorBits;       // 0: the screen's
	int32_t AlphaTest;
	int32_t AlphaChannel;
	int32_t *DividedHandles; // the copy of a divided graph's handle array
	int32_t DividedCount;
};

// A buffer the module lends to the back ends; it only grows.
struct GraphicsTempBuffer
{
	void *Pointer;
	uint32_t Capacity; // bytes
};

const int32_t ZQ_GRAPHICS_TEMP_BUFFERS = 3;

struct GraphicsSystemState
{
	// Start.
	int32_t Started;                // from the back-end choice to the end of the end
	int32_t Terminating;            // while the end deletes objects
	int32_t RestoreCallbackSet;
	void (*RestoreCallback)(void);

	// Capabilities, filled by the back ends.
	int32_t HardwareRendering;      // 1 while a Direct3D back end has a device
	int32_t NotUseHardware;         // software rendering was asked for before start-up
	int32_t MultiSampleCount;
	int32_t MultiSampleQuality;
	int32_t NativeSubtract;         // the device blends mode 3 itself
	int32_t RenderTargetCount;      // at most 8
	int32_t TextureSquareOnly;
	int32_t TexturePow2;
	int32_t TextureMaxWidth;
	int32_t TextureMaxHeight;
	int32_t ShadersUsable;
	int32_t NoHalfPixelOffset;      // 1 with Direct3D 11
	int32_t SoftwareColor;          // never set: colour codes follow HardwareRendering
	int32_t KeepFpuPrecision;       // the DirectDraw object keeps the FPU precision

	// Frame statistics.
	int32_t DrawCallsLastFrame;
	int32_t DrawCallsThisFrame;
	uint64_t LastPresentTime;       // performance-counter values
	uint64_t PreviousPresentTime;

	// The software screens and where software draws go.
	MEMIMG SoftScreen;              // the software back buffer
	MEMIMG SoftSubScreen;
	MEMIMG TextWorkScreen;          // scratch images of text drawing
	MEMIMG TextWorkScreenAlpha;
	MEMIMG *DrawImage;
	MEMIMG *BlendImage;

	// The screen mode.
	int32_t ScreenWidth;            // requested; 0 = not set
	int32_t ScreenHeight;
	int32_t MainWidth;              // effective: 640 x 480 where a requested one is 0
	int32_t MainHeight;
	int32_t ScreenColorBits;        // 16 or 32 (8 accepted); 16 when unset
	int32_t RefreshRate;            // 0 = any

	// Full screen.
	int32_t FullScreenKind;         // 0 desktop-sized window, 1 desktop resolution, 2 multiple, 3 best mode
	int32_t FullScreenWidth;        // the display mode of a full-screen window
	int32_t FullScreenHeight;
	int32_t FullScreenBits;
	int32_t FullScreenRate;
	RECT FitRect;                   // where the screen lands on the display
	RECT OutputMonitorRect;
	int32_t Emulation320x240;       // the window is then 640 x 480

	// Presentation.
	int32_t NoWaitForVSync;
	int32_t BackgroundColorSet;
	int32_t BackgroundRed;
	int32_t BackgroundGreen;
	int32_t BackgroundBlue;
	int32_t BackgroundAlpha;
	int32_t PresentInProgress;

	// Mode change.
	int32_t SetupInProgress;        // graphics start or change mode
	int32_t ModeChangeRunning;
	int32_t PreviousScreenWidth;    // the size before that change
	int32_t PreviousScreenHeight;

	// The display information: empty until collected.
	DisplayInfo *Displays;
	int32_t DisplayCount;
	int32_t PrimaryDisplay;
	int32_t UseChosenDisplay;
	int32_t ChosenDisplay;

	int32_t ScreenLocked;
	int32_t UseGdiDrawing;

	// Graph creation, with the transparent-colour setting (0x00RRGGBB).
	GraphCreateSettings GraphCreate;
	uint32_t TransparentColor;

	GraphicsTempBuffer TempBuffers[ZQ_GRAPHICS_TEMP_BUFFERS];
	// The work buffer of the 2D vertex-array draw.
	void *VertexWorkBuffer;
	uint32_t VertexWorkBufferSize;

	// Drawing.
	int32_t StateChanged;           // the back ends compare every setting again
	DrawSettings Draw;
	CameraRecord Camera;
	TransformState Transform;
	LightTable Lights;
	int32_t LightingOff;
	MaterialParams Material;
	int32_t MaterialChanged;
};

extern GraphicsSystemState GraphicsSystem;
// The active back end, written only by SelectGraphicsApi.
extern int32_t GraphicsApiKind;

// ---------------------------------------------------------------------------
// Start and end

// 0 when started (also when it already was); -1 when it cannot start, with
// the module ended again.
int Graphics_InitializeSystem(void);
// Always 0.
int Graphics_TerminateSystem(void);
// The default draw settings, camera, transforms and lights.
int Draw_InitializeDefaultState(void);
// The four software screens at the requested screen size; -1, with none
// left, when one cannot be made.
int Screen_CreateSoftwareScreens(void);
int Screen_ReleaseSoftwareScreens(void);

// Hardware or software rendering; -1 once the library is started.
int SetUseHardwareRendering(int use);
// Before start-up: 1 unless hardware is forbidden; after: the hardware flag.
int Draw_IsHardwareRendering(void);
// 0 (software), 200, 300, 400 or 500.
int GetUsableShaderVersion(void);
int Draw_GetNoHalfPixelOffset(void);
// Makes temporary buffer index (0-2) hold at least size bytes; -1 for
// another index or when memory runs out (the old buffer then stays).
int Draw_ReserveTempBuffer(int index, uint32_t size);
// Selects the depth buffer of the current draw target again.
int Draw_RefreshZBufferSetup(void);

// NULL registers the default function that reloads every graph after a
// device loss.
int SetRestoreGraphCallback(void (*callback)(void));
int HasRestoreGraphCallback(void);

// Allows GDI to draw over the device (dialog-box mode with Direct3D 9).
int GetUseGdiDrawing(void);
int SetUseGdiDrawing(int flag);

// ---------------------------------------------------------------------------
// Screen mode and display information

int SetScreenMode(int width, int height, int colorBits, int refreshRate);
int Screen_GetMainSize(int *width, int *height);
int Screen_GetColorBits(void);
int Screen_GetModeSettings(int *width, int *height, int *colorBits);
int Screen_GetFullScreenKind(void);
int Screen_IsExclusiveFullScreen(void);
int Screen_SetupFullScreenMode(void);
// -1 keeps a value; runs when a value differs or a force flag is set.
int Screen_ApplyModeChange(int width, int height, int colorBits, int force, int refreshRate, int forceAgain);
// Negative when the position cannot be converted.
int Screen_DisplayToScreenPos(int x, int y, int *screenX, int *screenY);

int CollectDisplayInfo(void);
int Screen_GetDisplayModeCount(int monitor);
DisplayModeInfo *Screen_GetDisplayModeEntry(DisplayModeInfo *out, int index, int monitor);

// ---------------------------------------------------------------------------
// Draw settings and drawing

int SetDrawTarget(int target);
// The draw screen: render-target slot 0.
int GetDrawTarget(void);
int SetDrawAdditiveColor(int red, int green, int blue);
int SetDrawSamplingMode(int mode);
// Clears the draw screen, or the rectangle of it.
int ClearDrawTarget(const RECT *rect);
// Renders the batched vertices and a pending model draw.
int Draw_FlushAllPending(void);

// The screen's draw settings, saved and restored around drawing of the
// library's own.
struct ScreenDrawSettings
{
	int32_t Saved;
};

int Draw_SaveScreenSettings(ScreenDrawSettings *settings);
int Draw_RestoreScreenSettings(const ScreenDrawSettings *settings);

// ---------------------------------------------------------------------------
// Presentation

int Screen_PrepareAndFlip(void);
int GetWaitForVSync(void);
int SetWaitForVSync(int flag);
// The DirectDraw 7 object kept for vertical-blank waits, or NULL.
void *Screen_GetDirectDrawObject(void);

// ---------------------------------------------------------------------------
// Graph handles

// The parameters of a new graph, as far as its set-up defaults go.
struct GraphSetupParams
{
	uint32_t TransparentColor; // 0x00RRGGBB, 0xFF00FF by default
	int32_t ColorBits;
	int32_t AlphaChannel;
	int32_t AlphaTest;
};

struct BaseImageRecord;

int IsGraphHandleValid(int32_t graph);
int32_t CreateGraphForBaseImage(const BaseImageRecord *image, const BaseImageRecord *alphaImage, int flag,
                                void *loadParams);
int Graph_InitSetupParams(GraphSetupParams *setup, int colorBits, int alphaChannel, int alphaTest);
int32_t CreateBlankGraph_WithParams(const GraphSetupParams *setup, int width, int height, int flag1, int flag2,
                                    int flag3, int flag4, void *loadParams);
int CopyDrawTargetToGraph(int x1, int y1, int x2, int y2, int32_t graph);
int GetGraphExtent(int32_t graph, int *width, int *height);
int DrawGraphAt(int x, int y, int32_t graph, int transparent);
int DrawGraphScaled(int x1, int y1, int x2, int y2, int32_t graph, int transparent);

// The hooks of the "Graph" handle type.
int Graph_OnHandleDelete(HandleHeader *record);
int Graph_DumpHandle(HandleHeader *record);
// The filter of the deletions at a mode change or the end: 0 deletes.
int Graph_KeepOnModeChange(HandleHeader *record);

// The hooks of the shader, buffer and shadow-map handle types.
int Shader_InitRecord(HandleHeader *record);
int Shader_ReleaseRecord(HandleHeader *record);
int ShaderConstantBuffer_InitRecord(HandleHeader *record);
int ShaderConstantBuffer_ReleaseRecord(HandleHeader *record);
int VertexBuffer_InitRecord(HandleHeader *record);
int VertexBuffer_ReleaseRecord(HandleHeader *record);
int ShadowMap_InitRecord(HandleHeader *record);
int ShadowMap_ReleaseRecord(HandleHeader *record);

// ---------------------------------------------------------------------------
// Lights

// A new directional light's handle, or -1.
int Light_CreateDirectional(FloatVector direction);
int Light_Delete(int light);
int Light_DeleteAllButDefault(void);

// ---------------------------------------------------------------------------
// Small helpers

// Clips rect in place to bounds: the second corner is first raised to the
// first where it is smaller, then bottom, top, right and left, in this
// order, are clamped into bounds. Returns 0.
int Draw_ClipRectToBounds(RECT *rect, const RECT *bounds);
// The create hook of handle types whose records need no set-up.
int Stub_ReturnZero(HandleHeader *record);
// The 16-bit units of a UTF-16 text before its terminating 0.
int Str_LengthU16(const wchar_t *text);

#endif
