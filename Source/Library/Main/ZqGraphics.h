// ZqGraphics.h
// The graphics core: its global state, its start and end, the choice of the
// back end and the entry points around the device, and the records and
// services that other modules read or call.
//
// The state is one global record, GraphicsSystem, read directly by the
// other modules and the back ends; the active back end is the separate
// global GraphicsApiKind.

#ifndef ZQ_GRAPHICS_H
#define ZQ_GRAPHICS_H

#include "ZqASyncLoad.h"
#include "ZqGraphicsMath.h"
#include "ZqHandle.h"
#include "ZqImageLoad.h"
#include "ZqMemImg.h"
#include "ZqMovie.h"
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
	wchar_t DeviceName[128];
	DisplayModeInfo *Modes;
	int32_t ModeCount;
};

// A movie handle's record.
struct MovieRecord;
struct GraphRecord;
// The parameter record of a textured quad list.
struct GraphQuadListParams;

// The records of the graphics handle types other than graphs. Each ends
// with a platform tail that the active back end fills; the tail pointer,
// set by the type's init hook, points at it.

// ShaderKind.
enum
{
	ZQ_SHADER_VERTEX = 0,
	ZQ_SHADER_PIXEL = 1,
	ZQ_SHADER_GEOMETRY = 2
};

struct ShaderRecord
{
	HandleHeader Header;
	int32_t Kind;          // ShaderKind, written by the back end
	void *Code;            // the back end's heap copy of the compiled code
	int32_t CodeSize;
	void **Platform;       // -> PlatformTail
	void *PlatformTail[3];
};

struct ShaderConstantBufferRecord
{
	HandleHeader Header;
	void **Platform;
	void *PlatformTail[2];
};

struct VertexBufferRecord
{
	HandleHeader Header;
	int32_t Type;          // vertex buffers: 0 fixed format, 1 by declaration; index buffers: 0 16-bit, 1 32-bit
	int32_t ElementSize;   // bytes per vertex or index
	int32_t ElementCount;
	void *Memory;          // ElementSize x ElementCount bytes: what was last written; the record owns it
	void **Platform;
	void *PlatformTail[1];
};

// Index buffers are shaped like vertex buffers; one back-end body serves
// both.
typedef VertexBufferRecord IndexBufferRecord;

// The camera and projection a shadow map's drawing put aside.
struct ShadowMapSavedCamera
{
	DoubleVector Eye;
	DoubleVector Target;
	DoubleVector Up;
	double HorizontalAngle;
	double VerticalAngle;
	double TwistAngle;
	DoubleMatrix View;
	double CentreX;
	double CentreY;
	int32_t ProjectionKind;
	double Near;
	double Far;
	double DotAspect;
	double FieldOfView;
	double OrthoSize;
	DoubleMatrix ProjectionSource;
};

struct ShadowMapRecord
{
	HandleHeader Header;
	int32_t *LostFlag;             // set to 1 when the shadow map is deleted
	int32_t UseFirstCorners;       // non-zero: Corners[0], else Corners[1]
	FloatVector Corners[2][8];     // the world box the light's projection covers
	int32_t Width;                 // -1 until the map has a size
	int32_t Height;
	int32_t BitDepth;              // 16 or 32 bits per value
	int32_t SecondFormat;          // a 16-bit map takes the second of its two formats
	int32_t FormatIndex;           // TextureFormatIndex of the map: 42, 43 or 44
	int32_t DepthIndex;            // depth format index: 0 16-bit, 1 24-bit, 2 32-bit
	int32_t Drawing;               // drawing into this map is in progress
	FloatMatrix LightView;
	FloatMatrix LightProjection;
	FloatMatrix LightViewProjection; // LightView * LightProjection
	float DepthAdjust;
	int32_t Blur;                  // positive: blurred when its drawing ends
	float Gradation;
	FloatVector LightDirection;    // as the caller gave it
	FloatMatrix LightRotation;     // LightView without translation
	int32_t SavedTargets[8];       // render-target slots 0-7 before drawing
	int32_t SavedSurfaces[8];
	int32_t SavedMips[8];
	int32_t SavedMaskUse;
	int32_t SavedFogEnable;
	ShadowMapSavedCamera Saved;
	void **Platform;
	void *PlatformTail[5];
};

// The user shaders of shader drawing; 0 = none.
struct UserShaderSlots
{
	int32_t Vertex;
	int32_t Geometry;
	int32_t Pixel;
};

// ---------------------------------------------------------------------------
// The draw settings, the camera, the transforms and the lights

// The settings every draw reads. The default draw state clears all of it
// except RequestedArea and ModelWord.
struct DrawSettings
{
	int32_t BlendMode;            // DrawBlendMode, 0-37
	int32_t BlendParam;           // 0-255
	int32_t CustomBlendParams[7]; // mode 32: blend on, then source, destination, operation and their alpha forms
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
	int32_t ZBias2D;
	int32_t ZEnable3D;
	int32_t ZWrite3D;
	int32_t ZFunc3D;
	int32_t ZBias3D;
	int32_t FillMode;             // 3 solid
	float Depth2D;                // the depth given to 2D primitives
	int32_t TextureAddressU[16];  // per sampler stage: 1 wrap ... 3 clamp ...
	int32_t TextureAddressV[16];
	int32_t TextureAddressW[16];
	int32_t BlendGraph;           // graph handle, or -1
	int32_t BlendGraphBorderParam;
	int32_t BlendGraphBorderRange;
	int32_t BlendGraphType;       // 0 ratio, 1 border, 2 plain
	int32_t BlendGraphParams[6];  // as given with the type: ratio, or border parameter and range
	int32_t BlendGraphPositionMode; // 0: over the drawn graph; 1: at the offset below on the draw screen
	int32_t BlendGraphX;
	int32_t BlendGraphY;
	int32_t DepthBufferGraph;     // the graph serving as depth buffer; -2 the default one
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
	int32_t ShadowMapSlots[3];    // shadow maps in use by 3D drawing, 0 = none
	int32_t ShadowMapSlotCount;
	int32_t SpecularOff;          // 3D drawing without specular light
	int32_t VertexShader2D;       // 2D drawing goes through the 2D vertex shader
	int32_t StageSwitches[2];     // passed through to the Direct3D 9 stage set-up
	int32_t KeepTargetAlpha;      // drawing leaves the draw screen's alpha as it is
	float MaterialExtra[4];       // the material's four further values, read with it
	int32_t MaterialExtraChanged;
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

// The settings new graphs are created with (Graph_InitSetupParamsFromSettings
// and Graph_InitLoadParams copy them). The managed-texture, depth-buffer and
// delete-on-mode-change settings are kept as switches that turn the feature
// off.
struct GraphCreateSettings
{
	int32_t ColorBits;             // 0: the screen's
	int32_t BitsPerChannel;
	int32_t AlphaTest;
	int32_t AlphaChannel;
	int32_t CubeMap;
	int32_t BlendGraph;
	int32_t NotManaged;
	int32_t PlatformFormat;
	int32_t RenderTarget;
	int32_t RenderTargetAlpha;
	int32_t RenderTargetFloat;
	int32_t RenderTargetNoDepth;
	int32_t RenderTargetMipLevels;
	int32_t RenderTargetChannels;
	int32_t RenderTargetDepthBits;
	int32_t MultiSampleCount;
	int32_t MultiSampleQuality;
	int32_t MipLevels;
	int32_t MaxTextureSize;
	int32_t Reserved;
	int32_t NoAlphaCompanion;
	int32_t NoPaletteTextures;
	int32_t NoDeleteOnModeChange;
	int32_t RequestedHandle;
	int32_t *DividedHandles;       // the handle values asked for by a divided creation
	int32_t DividedCount;
	// The four settings of a load.
	int32_t TransColorOff;
	int32_t AlphaFromTransColor;
	int32_t KeyFromTopLeft;
	int32_t NoRestoreSource;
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
	int32_t TexturePow2;            // power-of-two sizes required
	int32_t TextureNonPow2Conditional; // other sizes allowed with conditions
	int32_t TextureMaxWidth;
	int32_t TextureMaxHeight;
	int32_t TextureMaxSize;         // the smaller of the two
	int32_t MaxPrimitiveCount;      // per draw call
	int32_t MaxVertexIndex;
	int32_t SeparateAlphaBlend;     // the device blends alpha with factors of its own
	int32_t VertexColorBgra;        // vertex colours in B8G8R8A8 order, else R8G8B8A8
	int32_t ShadersUsable;
	int32_t YuvSurfaceCapable;      // Direct3D 9 renders Theora frames from YUV surfaces
	int32_t YuvPlaneCapable;        // the back end converts Y and UV plane graphs
	int32_t NoHalfPixelOffset;      // 1 with Direct3D 11
	int32_t SoftwareColor;          // never set: colour codes follow HardwareRendering
	int32_t KeepFpuPrecision;       // the DirectDraw object keeps the FPU precision
	wchar_t DeviceDescription[128]; // the adapter's description
	char ApiName[64];               // "DirectX 11" or "DirectX 9", in the CHAR encoding

	// Settings the back ends read when they create their device.
	int32_t UseChosenAdapter;       // create the device on the adapter below
	int32_t ChosenAdapter;
	int32_t UseDesktopComposition;  // keep desktop composition on
	int32_t ForceSoftwareVertexProcessing;
	int32_t MultiThreadedDevice;    // the device may be called from several threads
	int32_t KeepDevice;             // a re-creation keeps the device it has
	int32_t ZBufferSizeSet;         // the default depth buffer has the size below
	int32_t ZBufferWidth;
	int32_t ZBufferHeight;
	int32_t ZBufferBitDepthSet;     // ... and the bit depth below (16, 24 or 32)
	int32_t ZBufferBitDepth;
	int32_t UseDoubleMatrix;        // model frame matrices are kept in double precision

	// Run around a device re-creation, each with its data: before the
	// device is released and after the graphs are restored.
	void (*BeforeRestoreCallback)(void *data);
	void *BeforeRestoreData;
	void (*AfterRestoreCallback)(void *data);
	void *AfterRestoreData;

	// Frame statistics.
	int32_t DrawCallsLastFrame;
	int32_t DrawCallsThisFrame;
	uint64_t LastPresentTime;       // performance-counter values
	uint64_t PreviousPresentTime;
	uint64_t PresentCount;          // presents made since the start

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
	int32_t FullScreenScalingMode;  // 1: the scaled present samples nearest
	int32_t PixelFormatEmulation;   // the screen is shown in another pixel format
	int32_t PixelFormatEmulationKind; // 0-4, the emulated format

	// Presentation.
	int32_t NoWaitForVSync;
	int32_t BackgroundColorSet;
	int32_t BackgroundRed;
	int32_t BackgroundGreen;
	int32_t BackgroundBlue;
	int32_t BackgroundAlpha;
	int32_t PresentInProgress;

	// Mode change.
	int32_t SetupInProgress;        // graphics start, also in a mode change: no inactive wait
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
	int32_t TextDrawing;            // 1 while a string is rendered or measured
	int32_t StateChanged;           // the back ends compare every setting again
	DrawSettings Draw;
	CameraRecord Camera;
	TransformState Transform;
	LightTable Lights;
	int32_t LightingOff;
	MaterialParams Material;
	int32_t MaterialChanged;
	UserShaderSlots UserShaders;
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

// 0 when the mode is in effect; -1 for bad arguments or a failed change;
// -2 when the screen fell back to 640 x 480 at 16 bits.
int SetScreenMode(int width, int height, int colorBits, int refreshRate);
// Stores the requested size and derives the effective one.
int Screen_SetMainSize(int width, int height);
int Screen_GetMainSize(int *width, int *height);
int Screen_GetColorBits(void);
int Screen_GetModeSettings(int *width, int *height, int *colorBits);
int Screen_GetFullScreenKind(void);
int Screen_IsExclusiveFullScreen(void);
int Screen_SetupFullScreenMode(void);
// Where the screen lands, centred with its aspect kept, on the display.
int Screen_ComputeFullScreenFitRect(void);
// -1 keeps a value; runs when a value differs or a force flag is set.
int Screen_ApplyModeChange(int width, int height, int colorBits, int force, int refreshRate, int forceAgain);
// A position on the display in screen coordinates.
int Screen_DisplayToScreenPos(int x, int y, int *screenX, int *screenY);

// The monitors and their display modes, collected on first use.
int CollectDisplayInfo(void);
int Screen_GetDisplayModeCount(int monitor);
// All four fields -1 for an index out of range.
DisplayModeInfo *Screen_GetDisplayModeEntry(DisplayModeInfo *out, int index, int monitor);
// The five screen surface formats (index 0-4), or NULL.
const ColorData *Screen_GetSurfaceColorData(int index);

// ---------------------------------------------------------------------------
// Draw settings
//
// Each setter returns 0 at once when nothing changes; otherwise it renders
// what is batched under the old value (where the value affects batched
// vertices), stores the new value with its clamp and forwards it to the
// back end, or to the software renderer's own state.

// The blend modes the back ends know: 0-37.
const int32_t ZQ_BLEND_MODE_COUNT = 38;

// -1 for a mode outside 0-37; the parameter is clamped to 0-255.
int SetBlendModeAndParam(int mode, int param);
int GetBlendModeAndParam(int *mode, int *param);
// Each channel clamped to 0-255.
int SetDrawBrightColor(int red, int green, int blue);
// Not clamped; only the hardware back ends add it.
int SetDrawAdditiveColor(int red, int green, int blue);
int GetDrawAdditiveColor(int *red, int *green, int *blue);
// mode -1: the blend mode's default test; else a Direct3D comparison
// function. The reference is clamped to 0-255.
int SetDrawAlphaTestMode(int mode, int reference);
// 0 nearest, 1 bilinear, 2 anisotropic.
int SetDrawSamplingMode(int mode);
int SetFogEnabled(int on);
int SetZBufferEnabled3D(int on);
// stage -1: all 16 stages; another stage outside 0-15 changes nothing.
int SetDrawTextureAddressUV(int modeU, int modeV, int stage);
// -1, with the draw area kept, when the draw screen has no size.
int SetDrawClipRect(int x1, int y1, int x2, int y2);
// A DrawScreenId or a render-target graph; -1 leaves everything as it was.
int SetDrawTarget(int target);
// The draw screen: render-target slot 0.
int GetDrawTarget(void);
int SetShaderRenderTarget(int slot, int target, int surface, int mipLevel);
// handle -1 clears the stage.
int SetShaderTexture(int stage, int handle);
// Type 0 takes the blend ratio, type 1 the border parameter and range,
// type 2 nothing; graph 0 or less clears the blend graph.
int SetBlendGraphWithType(int graph, int type, ...);
int SetBlendGraphWithBorder(int graph, int borderParam, int borderRange);
int Draw_SetBlendGraphWithParams(int graph, int type, const int *params);
// Sends the 3D transforms to the back end before a model draw.
void Draw_EnterMode3D(int keepWorld);
int Draw_ApplyFogEnable(void);
// Advances the movies of the movie graphs set as user-shader textures.
int Draw_UpdateShaderTextureMovies(void);
// The draw area and the draw-screen camera for a new slot 0.
int Draw_ResetViewForNewTarget(void);

// The screen's draw settings, saved and restored around drawing of the
// library's own.
struct ScreenDrawSettings
{
	int32_t UseHardware;
	int32_t Background[4];        // red, green, blue, alpha
	int32_t BlendMode;
	int32_t BlendParam;
	int32_t DrawMode;
	int32_t WaitForVSync;
	int32_t DrawScreen;
	DoubleMatrix View;
	DoubleMatrix CameraViewport;
	DoubleMatrix World;
	int32_t ProjectionKind;
	double FieldOfView;
	double OrthoSize;
	DoubleMatrix ProjectionSource;
	double Near;
	double Far;
	double DotAspect;
	RECT DrawArea;
	int32_t AddressU[16];
	int32_t AddressV[16];
	int32_t CullMode;
	int32_t MaxAnisotropy;
};

int Draw_SaveScreenSettings(ScreenDrawSettings *settings);
int Draw_RestoreScreenSettings(const ScreenDrawSettings *settings);

// ---------------------------------------------------------------------------
// Drawing
//
// Every function runs the common draw path: the checks, the graph and its
// pending load, the blend graph, a movie frame, the 2D mode of the device,
// the subtract emulation and the mask screen, then the back end or the
// software front. Results: 0 drawn or nothing to draw, -1 refused.

// Graph -5: DrawVertexArray2D draws untextured.
const int32_t ZQ_DRAW_NO_GRAPH = -5;

// One textured quad of DrawGraphQuadListF: x, y, u, v per corner, corners
// top-left, top-right, bottom-left, bottom-right; u, v from 0 to 1.
struct GraphQuad
{
	float Corners[4][4];
};

struct GraphQuadListParams
{
	int32_t Count;
	const GraphQuad *Quads;
	int32_t Graph;
	int32_t Transparent;
};

// One screen row of a thick ring: outer left and right, inner left and
// right, and flag bits 1, 2, 4, 8 telling which of the four are set.
struct ThickCircleSpanRow
{
	int16_t OuterLeft;
	int16_t OuterRight;
	int16_t InnerLeft;
	int16_t InnerRight;
	int16_t Flags;
};

// rect NULL, or with a negative x1 or y1: the whole draw screen.
int ClearDrawTarget(const RECT *rect);
int DrawGraphAt(int x, int y, int32_t graph, int transparent);
int DrawGraphAtF(float x, float y, int32_t graph, int transparent);
int DrawGraphScaled(int x1, int y1, int x2, int y2, int32_t graph, int transparent);
int DrawGraphScaledF(float x1, float y1, float x2, float y2, int32_t graph, int transparent);
// Corners top-left, top-right, bottom-right, bottom-left.
int DrawGraphQuadF(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, int32_t graph,
                   int transparent);
// Hardware only: 0 without drawing in software.
int DrawGraphQuadListF(const GraphQuadListParams *params);
int DrawGraphRegion(int x, int y, int srcX, int srcY, int width, int height, int32_t graph, int transparent,
                    int mirrorX, int mirrorY);
int DrawGraphRegionF(float x, float y, int srcX, int srcY, int width, int height, int32_t graph, int transparent,
                     int mirrorX, int mirrorY);
int DrawGraphRegionScaledF(float x1, float y1, float x2, float y2, int srcX, int srcY, int width, int height,
                           int32_t graph, int transparent);
int DrawGraphMirrored(int x, int y, int32_t graph, int transparent, int mirrorX, int mirrorY);
int DrawGraphMirroredF(float x, float y, int32_t graph, int transparent, int mirrorX, int mirrorY);
int DrawBaseImageAt(int x, int y, BaseImageRecord *image);
// Hardware only. The caller's vertices are never changed.
int DrawVertexArray2D(const Vertex2D *vertices, int count, int primitiveType, int32_t graph, int transparent);
int DrawRectangle2D(int x1, int y1, int x2, int y2, uint32_t color, int fill);
int DrawFilledRectangle2D(int x1, int y1, int x2, int y2, uint32_t color);
int DrawRectangleOutline2D(int x1, int y1, int x2, int y2, uint32_t color);
// Thickness 1: a circle, filled or not; another thickness: a ring.
int DrawCircle2D(int x, int y, int radius, uint32_t color, int fill, int thickness);
int DrawTriangle2D(int x1, int y1, int x2, int y2, int x3, int y3, uint32_t color, int fill);

// Internal steps of the draw path.
int Draw_GraphQuadFCore(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                        int32_t graph, int transparent, int option);
void Draw_EnterMode2D(void);
int Graph_CheckBlendGraphUsable(const GraphRecord *graph);
void Draw_SubBlendEmulationBegin(const RECT *rect);
void Draw_SubBlendEmulationEnd(const RECT *rect);
// Fills the rows inside the draw area of a zero-filled table indexed by
// the screen row.
int Draw_ComputeThickCircleSpans(int cx, int cy, int radius, int thickness, ThickCircleSpanRow *table);
// Renders the batched vertices and a pending model draw.
int Draw_FlushAllPending(void);

// ---------------------------------------------------------------------------
// The software drawing front: the draw path's software calls.

int Draw_SoftwareCircle(int x, int y, int radius, uint32_t color, int fill, int p6, int p7);
// -1 when the span table cannot grow.
int Draw_SoftwareCircleThick(int x, int y, int radius, uint32_t color, int thickness);
int Draw_SoftwareGraphScaled(int x1, int y1, int x2, int y2, const GraphRecord *graph, int transparent);
int Draw_SoftwareFillRectangle(int x1, int y1, int x2, int y2, uint32_t color);
int Draw_SoftwareGraphAt(int x, int y, const GraphRecord *graph, int transparent);
int Draw_SoftwareRectangleOutline(int x1, int y1, int x2, int y2, uint32_t color);
// Corners top-left, top-right, bottom-left, bottom-right.
int Draw_SoftwareGraphQuad(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, const GraphRecord *graph,
                           int transparent);
int Draw_SoftwareGraphQuadF(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                            const GraphRecord *graph, int transparent);
int Draw_SoftwareTriangle(int x1, int y1, int x2, int y2, int x3, int y3, uint32_t color, int fill);

// ---------------------------------------------------------------------------
// Presentation and screen lock

// The game's per-frame present.
int FlipScreen(void);
int Screen_PrepareAndFlip(void);
// -1 before start-up or once the end is requested.
int Screen_PresentBase(void);
int GetWaitForVSync(void);
// -1 once the library is started.
int SetWaitForVSync(int flag);
// The DirectDraw 7 object kept for vertical-blank waits, or NULL.
void *Screen_GetDirectDrawObject(void);
// Describes a rectangle (right and bottom exclusive) of the draw screen
// (graph -1) or of a graph or screen as an image over its own pixels.
int Screen_LockDrawTarget(const RECT *rect, BaseImageRecord *image, int graph, int surface, int mip, int readOnly,
                          int tile);
int Screen_UnlockDrawTarget(void);
// The raw pixel of the draw screen, or -1.
int ReadDrawTargetPixel(int x, int y);

// ---------------------------------------------------------------------------
// Graph handles
//
// A graph is a picture the program draws and draws into. Its record,
// GraphRecord, shows a rectangle of a GraphOrigRecord, the picture that one
// graph creates and the graphs derived from it share by reference count.
// With a hardware back end the picture is a set of texture tiles and each
// graph keeps one draw entry per tile it overlaps; with the software
// renderer the picture is one MEMIMG and each graph a view of it.
//
// Every operation validates its handle (Graph_RecordFromHandle). On the
// main thread it first waits for a pending asynchronous load of the graph,
// and a graph whose load failed is no graph. Operations that run inside a
// load item take a trailing loading-thread flag; with it set they neither
// wait for loads nor wait while the window is inactive.

// The most tiles along one axis and in all.
const int32_t ZQ_GRAPH_TILE_AXIS_MAX = 32;
const int32_t ZQ_GRAPH_TILE_MAX = 256;
// The entries a graph record holds before it is enlarged.
const int32_t ZQ_GRAPH_TILE_DRAW_INLINE = 4;
// The number of texture formats.
const int32_t ZQ_TEXTURE_FORMAT_COUNT = 49;
// The pixel formats of software pictures.
enum
{
	ZQ_GRAPH_SOFTFORMAT_16 = 51,
	ZQ_GRAPH_SOFTFORMAT_16_ALPHA = 52,
	ZQ_GRAPH_SOFTFORMAT_32 = 53,
	ZQ_GRAPH_SOFTFORMAT_32_ALPHA = 54
};

// The device objects of one texture tile; what they are is the back end's.
struct GraphTexturePlatform
{
	void *Objects[16];
};

// One texture of a hardware picture.
struct GraphTextureTile
{
	GraphTexturePlatform *Platform;
	int32_t X;             // where the tile lies in the picture
	int32_t Y;
	int32_t UsedWidth;     // the part holding picture pixels
	int32_t UsedHeight;
	int32_t TextureWidth;
	int32_t TextureHeight;
};

// One corner of a tile draw entry: its place in the graph and in the
// texture (u, v from 0 to 1).
struct GraphTileVertex
{
	float X;
	float Y;
	float U;
	float V;
};

// The piece of a graph that lies on one tile.
struct GraphTileDrawInfo
{
	int32_t GraphX;        // where the piece starts in the graph
	int32_t GraphY;
	float GraphXF;
	float GraphYF;
	int32_t TileX;         // where it starts in the tile's texture
	int32_t TileY;
	float TileXF;
	float TileYF;
	int32_t Width;
	int32_t Height;
	float WidthF;
	float HeightF;
	GraphTileVertex Vertices[4]; // top-left, top-right, bottom-left, bottom-right
	uint8_t OnAntiDiagonal[4];   // 1: the corner lies on or above the graph's anti-diagonal
	GraphTextureTile *Tile;
};

// The format of a picture, as the back ends create its textures.
struct GraphFormatDesc
{
	uint8_t Hardware;          // textures, not a MEMIMG
	uint8_t Cube;
	uint8_t AlphaChannel;
	uint8_t RenderTarget;      // software: 1 unless the picture is a blend graph
	uint8_t Software;
	uint8_t Managed;           // the driver may keep the contents over a device loss
	uint8_t MoviePicture;
	uint32_t PlatformFormat;   // 0, or the back end's own format code (or FourCC) in place of the index
	uint8_t BlockKind;         // ColorData format kind of the source pixels (hardware)
	uint8_t MipLevels;
	uint8_t AlphaTest;         // the transparent colour becomes one-bit alpha
	uint8_t FloatPixels;
	uint8_t ColorBits;
	uint8_t ChannelCount;      // 0: ordinary colour
	uint8_t BitsPerChannel;    // 0: from ColorBits
	uint8_t BlendGraph;        // a one-channel picture used as a blend image
	uint8_t Palette;           // software only
	uint8_t MultiSampleCount;
	uint8_t MultiSampleQuality;
};

// The tiles of a hardware picture; Tiles points into the picture's own
// allocation, followed by one platform block per tile.
struct GraphOrigTiles
{
	int32_t MipLevels;
	int32_t TileCount;
	GraphTextureTile *Tiles;
};

// The picture a graph and the graphs derived from it share.
struct GraphOrigRecord
{
	int32_t RefCount;          // the graphs showing it
	int32_t PixelFormat;       // TextureFormatIndex, or ZQ_GRAPH_SOFTFORMAT_*
	GraphFormatDesc Format;
	uint32_t TransparentColor; // 0x00RRGGBB
	int32_t Width;
	int32_t Height;
	int32_t DepthBuffer;       // a render target with its own depth buffer
	int32_t DepthKind;         // 0 default, 1 24-bit, 2 32-bit
	int32_t Restored;          // used while graphs are restored
	int32_t ExactSize;         // one texture of exactly the picture's size
	int32_t Movie;             // the movie feeding it, or -1
	void *SharedTexture;       // a device texture shared with another device, or NULL
	union
	{
		MEMIMG Image;          // software
		GraphOrigTiles Hard;   // hardware
	};
};

// Where a graph's pixels came from, kept to reload them after a device
// loss.
struct GraphRestoreSource
{
	wchar_t *FileName;
	BaseImageRecord *Image;
	BaseImageRecord *AlphaImage;
	void *FileImage;
	int32_t FileImageSize;
	void *AlphaFileImage;
	int32_t AlphaFileImageSize;
	int32_t Mirror;
	int32_t Premultiplied;
	int32_t TransColorOff;
	int32_t RefCount;
};

// The draw entries of a hardware graph. The record holds
// ZQ_GRAPH_TILE_DRAW_INLINE of them and is enlarged for more; the entries
// then run on past the array.
struct GraphTileDrawList
{
	int32_t Count;
	GraphTileDrawInfo Entries[ZQ_GRAPH_TILE_DRAW_INLINE];
};

struct GraphRecord
{
	HandleHeader Header;
	int32_t *LostFlag;             // set to 1 when the graph is deleted
	GraphRestoreSource *RestoreSource;
	int32_t SourceX;               // the point of the last transferred image at the graph's (0, 0)
	int32_t SourceY;
	float SourceXF;
	float SourceYF;
	GraphOrigRecord *Orig;
	int32_t UseX;                  // the graph's rectangle in the picture
	int32_t UseY;
	float UseXF;
	float UseYF;
	int32_t Width;
	int32_t Height;
	float WidthF;
	float HeightF;
	void *OwnedBlock[2];           // freed with the graph
	uint32_t OwnedBlockSize[2];
	int32_t KeepAlways;            // survives mode changes and the graphics end
	int32_t KeepOnModeChange;
	int32_t DeleteOnDeviceLost;
	union
	{
		MEMIMG Image;              // software: a view of the picture
		GraphTileDrawList Tiles;   // hardware
	} Draw;
};

// The parameters a graph is created with.
struct GraphSetupParams
{
	uint32_t TransparentColor;     // 0x00RRGGBB
	int32_t ColorBits;             // 0: the screen's
	int32_t FloatPixels;
	int32_t ChannelCount;
	int32_t BitsPerChannel;
	int32_t AlphaTest;
	int32_t AlphaChannel;
	int32_t CubeMap;
	int32_t BlendGraph;
	int32_t Managed;
	int32_t MoviePicture;
	int32_t PlatformFormat;
	int32_t RenderTarget;
	int32_t RenderTargetAlpha;
	int32_t RenderTargetFloat;
	int32_t RenderTargetDepth;
	int32_t RenderTargetMipLevels; // 0 counts as 1
	int32_t RenderTargetChannels;
	int32_t RenderTargetDepthBits; // 24 or 32; else the default depth format
	int32_t MultiSampleCount;
	int32_t MultiSampleQuality;
	int32_t MipLevels;             // -1 the full chain, 0 one level, n n levels
	int32_t MaxTextureSize;        // 0: the device's
	int32_t Reserved;
	int32_t NoAlphaCompanion;      // do not look for a separate alpha picture
	int32_t NoPaletteTextures;     // convert 8-bit palette pictures
	int32_t KeepAlways;
	int32_t KeepOnModeChange;
	int32_t RequestedHandle;       // 0 or less: any
	int32_t *DividedHandles;       // owned by the record
	int32_t DividedCount;
	int32_t ExactSize;
};

// The parameters of a graph load: the settings in force when it began.
struct GraphLoadParams
{
	ImageLoadParams Image;
	MovieOpenParams Movie;
	GraphSetupParams Setup;
	int32_t TransColorOff;         // loaded pixels are not keyed by the transparent colour
	int32_t AlphaFromTransColor;   // turn transparent-colour pixels into alpha 0 first
	int32_t KeyFromTopLeft;        // the top-left pixel is the transparent colour
	int32_t NoRestoreSource;
};

// One creation request; the workers of both paths run from it.
struct GraphCreateRequest
{
	GraphLoadParams Load;
	int32_t Reuse;                 // 1: load into the existing graph (or pieces)
	int32_t Graph;
	int32_t BaseGraph;             // divided creation: the graph of the whole picture
	const wchar_t *FileName;       // UTF-16
	const void *FileImage;
	int32_t FileImageSize;
	const void *AlphaFileImage;
	int32_t AlphaFileImageSize;
	const BITMAPINFO *Dib;
	const void *DibBits;
	const BITMAPINFO *AlphaDib;
	const void *AlphaDibBits;
	BaseImageRecord *Image;        // the caller's decoded pictures
	BaseImageRecord *AlphaImage;
	// Divided creation.
	int32_t PieceCount;
	int32_t Columns;
	int32_t Rows;
	int32_t FloatFlag;
	int32_t PieceWidth;
	float PieceWidthF;
	int32_t PieceHeight;
	float PieceHeightF;
	int32_t ColumnStep;            // 0: the piece size
	float ColumnStepF;
	int32_t RowStep;
	float RowStepF;
	int32_t *Handles;              // PieceCount entries
	int32_t UseFlag;
	int32_t Mirror;                // mirror left to right; pieces count from the right
	int32_t MovieFlag;
};

// The pictures a request decoded, or the caller's.
struct GraphDecodedImages
{
	int32_t Owned;
	int32_t Result;                // -1 nothing, 0 with an alpha picture, 1 without
	BaseImageRecord Image;
	BaseImageRecord AlphaImage;
	BaseImageRecord *UseImage;
	BaseImageRecord *UseAlphaImage;
};

// ---- Records and life cycle ------------------------------------------------

// The record of a live graph, or NULL; waits for a pending load unless
// noWait is set.
GraphRecord *Graph_RecordFromHandle(int32_t graph, int noWait);
// -2 and -4: the screen's size; a graph its size; a shadow map its size.
int GetGraphExtent(int32_t graph, int *width, int *height);
int IsGraphHandleValid(int32_t graph);
int Graph_CreateOrig(GraphSetupParams *setup, int32_t graph, int width, int height, int alphaChannel,
                     int palette, int paletteBits, int formatKind, int mipCount, int asyncFlag);
int Graph_InitDerived(int32_t graph, int floatFlag, int x, float fx, int y, float fy, int width, float fwidth,
                      int height, float fheight, int32_t source, int asyncFlag);
int Graph_DeriveFrom(int32_t graph, int floatFlag, int x, float fx, int y, float fy, int width, float fwidth,
                     int height, float fheight, int32_t source, int asyncFlag);
int32_t CreateDerivedGraph(int x, int y, int width, int height, int32_t source);
int32_t CreateDerivedGraph_WithParams(int floatFlag, int x, float fx, int y, float fy, int width, float fwidth,
                                      int height, float fheight, int32_t source, int asyncFlag);
// The hooks of the "Graph" handle type.
int Graph_OnHandleDelete(HandleHeader *record);
int Graph_DumpHandle(HandleHeader *record);
// The filter of the deletions at a mode change or the end: 1 keeps.
int Graph_KeepOnModeChange(HandleHeader *record);
int Graph_SetRestoreSourceFile(int32_t graph, const wchar_t *fileName, int mirror, int premultiplied,
                               int transColorOff, int32_t sourceGraph, int asyncFlag);
int SetGraphLostNotifyFlag(int32_t graph, int32_t *flag);
int SetGraphDeleteOnDeviceLost(int32_t graph, int flag);
int Graph_InitSetupParams(GraphSetupParams *setup, int colorBits, int alphaChannel, int alphaTest);
int Graph_InitRenderTargetSetupParams(GraphSetupParams *setup, int colorBits, int alphaChannel);
int Graph_InitSetupParamsFromSettings(GraphSetupParams *setup);
int Graph_InitLoadParams(GraphLoadParams *load);
int SetTransparentColor(int red, int green, int blue);
int GetTransparentColor(int *red, int *green, int *blue);
// Graphs created afterwards are deleted by a screen-mode change (flag 1) or
// kept (0).
int SetDeleteGraphsOnModeChange(int flag);
int GetDeleteGraphsOnModeChange(void);

// ---- Texture tiling and formats ------------------------------------------

// The tile sizes along one axis into list (ZQ_GRAPH_TILE_AXIS_MAX entries,
// or NULL to count): their number, or -1 for a size that needs more tiles
// or a device without a texture size. The picture creation passes
// oneTexture 1 and powerOfTwo 0; powerOfTwo 1 takes power-of-two sizes
// whatever the device allows.
int Graph_ListTextureTiles(int size, int32_t *list, int oneTexture, int powerOfTwo, int maxOverride,
                           int blockFlag);
// The tiles of a width x height picture under the device rules into tiles
// (ZQ_GRAPH_TILE_MAX entries): their number, or -1 when it needs too many.
int Graph_LayoutTextureTiles(int width, int height, int maxOverride, int blockFlag, GraphTextureTile *tiles);
int Graph_SetupFormatDesc(GraphFormatDesc *desc, const GraphSetupParams *setup, int width, int height,
                          int alphaChannel, int palette, int paletteBits, int formatKind, int mipCount);
int Graph_CreateOrigForImage(GraphSetupParams *setup, int32_t graph, const BaseImageRecord *image,
                             const BaseImageRecord *alphaImage, int useFlag, int asyncFlag);
int Graph_TextureFormatIndexOf(const GraphFormatDesc *desc);
// NULL above index 48.
const ColorData *Graph_GetTextureFormatColorData(int index);
const ColorData *GetTextureColorFormat(int alphaChannel, int alphaTest, int bits32, int renderTarget);
int Graph_BuildTileDrawInfo(int32_t graph, int floatFlag, int asyncFlag);
int Graph_MipLevelSize(int width, int height, int level, int *outWidth, int *outHeight);
int IsGraphMultiSampleTarget(int32_t graph);
int GetGraphTextureExtent(int32_t graph, int *width, int *height);

// ---- Creation and loading ----------------------------------------------------

int32_t LoadGraphFromFile(const char *path, int flag);
int32_t Graph_LoadFileA(const char *path, int useFlag, int mirror, int movieFlag);
int32_t Graph_LoadFileW(const wchar_t *path, int useFlag, int mirror, int movieFlag);
int32_t Graph_CreateFromMemory_WithParams(GraphLoadParams *load, int reuse, int32_t graph, const void *fileImage,
                                          int size, const void *alphaFileImage, int alphaSize, int useFlag,
                                          int mirror, int asyncSwitch);
int32_t Graph_CreateFromDib_WithParams(GraphLoadParams *load, int reuse, int32_t graph, const BITMAPINFO *info,
                                       const void *bits, const BITMAPINFO *alphaInfo, const void *alphaBits,
                                       int useFlag, int mirror, int asyncSwitch);
int32_t Graph_CreateFromBaseImage_WithParams(GraphLoadParams *load, int reuse, int32_t graph,
                                             BaseImageRecord *image, BaseImageRecord *alphaImage, int useFlag,
                                             int mirror, int asyncSwitch, int asyncFlag);
int32_t CreateGraphForBaseImage(BaseImageRecord *image, BaseImageRecord *alphaImage, int useFlag, int asyncFlag);
int32_t CreateBlankGraph_WithParams(GraphSetupParams *setup, int width, int height, int ignored, int palette,
                                    int paletteBits, int asyncSwitch, int asyncFlag);
int FillGraph(int32_t graph, int red, int green, int blue, int alpha, int asyncFlag);
int FillGraphRect(int32_t graph, int x, int y, int width, int height, int red, int green, int blue, int alpha);
int32_t Graph_GetWhiteTexture(void);
int32_t Graph_GetSsaoNoiseTexture(void);
int32_t Graph_CreateWithRequest(GraphCreateRequest *request, int asyncSwitch, int asyncFlag);
int Graph_LoadWithRequest(GraphCreateRequest *request, int asyncFlag);
int Graph_DecodeRequestImages(const GraphCreateRequest *request, GraphDecodedImages *decoded);
int Graph_ReleaseRequestImages(const GraphCreateRequest *request, GraphDecodedImages *decoded);
int Graph_CreateFromImages(GraphLoadParams *load, int reuse, int32_t graph, BaseImageRecord *image,
                           BaseImageRecord *alphaImage, int useFlag, int asyncFlag);
void Graph_LoadItemWorker(AsyncLoadItem *item);
void Graph_BlankLoadItemWorker(AsyncLoadItem *item);

// ---- Image transfer ------------------------------------------------------------

int Graph_TransferImageRectCore(const RECT *rect, int destX, int destY, int32_t graph,
                                const BaseImageRecord *image, const BaseImageRecord *alphaImage, int blendGraph,
                                int useTransColor, int wholePicture, int asyncFlag);
int TransferBaseImageToGraph(const BaseImageRecord *image, const BaseImageRecord *alphaImage, int x, int y,
                             int32_t graph, int useTransColor, int asyncFlag);
int TransferBaseImageRectToGraph(const BaseImageRecord *image, const BaseImageRecord *alphaImage,
                                 const RECT *rect, int destX, int destY, int32_t graph, int useTransColor,
                                 int asyncFlag);
int TransferBitmapOrBaseImageToGraph(const ColorData *bitmapColor, HBITMAP bitmap, HBITMAP alphaBitmap,
                                     int bitmapFlag, const BaseImageRecord *image,
                                     const BaseImageRecord *alphaImage, int x, int y, int32_t graph);
int TransferBitmapOrBaseImageRectToGraph(const ColorData *bitmapColor, HBITMAP bitmap, HBITMAP alphaBitmap,
                                         int bitmapFlag, const BaseImageRecord *image,
                                         const BaseImageRecord *alphaImage, const RECT *rect, int destX,
                                         int destY, int32_t graph);
int TransferDividedImageToGraphs(const BaseImageRecord *image, const BaseImageRecord *alphaImage, int count,
                                 int columns, int rows, int columnStep, float columnStepF, int rowStep,
                                 float rowStepF, const int32_t *handles, int mirror, int useTransColor,
                                 int asyncFlag);
int CopyDrawTargetToGraph(int x1, int y1, int x2, int y2, int32_t graph);
int Graph_CopyScreenRectToGraph(int32_t source, int surface, int mip, int x1, int y1, int x2, int y2, int destX,
                                int destY, int32_t graph);
// The part of a width x height transfer placed at (x, y) in the graph that
// lies on the entry's piece, as a rectangle in the tile's texture and one
// in the source (origin added); -1 when they do not meet.
int Graph_ClipTransferToTile(const GraphTileDrawInfo *entry, const POINT *sourceOrigin, int width, int height,
                             int x, int y, RECT *textureRect, RECT *sourceRect, int roundTo4);
int Graph_ClipTransferToOrigTexture(const GraphTextureTile *tile, const POINT *sourceOrigin, int width,
                                    int height, int x, int y, RECT *textureRect, RECT *sourceRect, int roundTo4);
// Part index of a transfer into a graph: over the picture's tiles when
// wholePicture is set (index < Orig->Hard.TileCount), else over the graph's
// draw entries (index < Draw.Tiles.Count); the tile it lies on comes out.
int Graph_ClipTransferToPart(const GraphRecord *graph, int index, int wholePicture, const POINT *sourceOrigin,
                             int width, int height, int x, int y, RECT *textureRect, RECT *sourceRect, int roundTo4,
                             const GraphTextureTile **tile);
// A rectangle of a draw target locked for reading and transferred into a
// graph at (destX, destY), for graphs a device copy cannot reach. 0; -1
// when the lock fails.
int Graph_CopyLockedRectToGraph(const RECT *rect, int32_t source, int surface, int mip, int32_t graph, int destX,
                                int destY);

// ---- Divided graphs --------------------------------------------------------------

int CreateDividedGraphsFromMemory(const void *fileImage, int size, int count, int columns, int rows,
                                  int pieceWidth, int pieceHeight, int32_t *handles, int useFlag, int mirror,
                                  const void *alphaFileImage, int alphaSize);
int Graph_CreateDividedFromMemory_WithParams(GraphLoadParams *load, int reuse, const void *fileImage, int size,
                                             int count, int columns, int rows, int floatFlag, int pieceWidth,
                                             float pieceWidthF, int pieceHeight, float pieceHeightF,
                                             int32_t *handles, int useFlag, int mirror,
                                             const void *alphaFileImage, int alphaSize, int asyncSwitch,
                                             int asyncFlag);
int Graph_CreateDividedWithRequest(GraphCreateRequest *request, int asyncSwitch, int asyncFlag);
int Graph_LoadDividedWithRequest(GraphCreateRequest *request, int asyncFlag);
int Graph_DivideImage(GraphLoadParams *load, int reuse, int32_t baseGraph, BaseImageRecord *image,
                      BaseImageRecord *alphaImage, int count, int columns, int rows, int floatFlag,
                      int pieceWidth, float pieceWidthF, int pieceHeight, float pieceHeightF, int columnStep,
                      float columnStepF, int rowStep, float rowStepF, int32_t *handles, int useFlag, int mirror,
                      int asyncFlag);
void Graph_DividedLoadItemWorker(AsyncLoadItem *item);

// ---- Restore after device loss ---------------------------------------------------

// Sets or drops (no source given) the graph's restore source; a source
// graph shares its source.
void Graph_SetRestoreSource(const int32_t *noRestoreSource, int32_t graph, const wchar_t *fileName,
                            const ColorData *bitmapColor, HBITMAP bitmap, HBITMAP alphaBitmap,
                            const void *fileImage, int size, const void *alphaFileImage, int alphaSize,
                            const BaseImageRecord *image, const BaseImageRecord *alphaImage, int mirror,
                            int premultiplied, int transColorOff, int32_t sourceGraph, int asyncFlag);
int Graph_RunRestoreCallback(void);
void Graph_RestoreAll(void);
int Graph_DeleteDeviceLostGraphs(void);

// ---- Movie graphs ----------------------------------------------------------------

int Graph_OpenMovie(GraphCreateRequest *request, int32_t graph, const wchar_t *fileName, const void *fileImage,
                    int size, int useFlag, int movieFlag, int asyncFlag);
int Graph_MovieFrameCallback(MovieRecord *movie, int32_t graph);

// ---------------------------------------------------------------------------
// Camera, projection and transforms
//
// The matrices of 3D drawing live in GraphicsSystem.Transform, the camera in
// GraphicsSystem.Camera. Every matrix setter renders what is batched under
// the old matrices first, stores the matrix in both precisions, recomputes
// the combined matrix and the frustum, and with hardware forwards the
// matrix to the back end. The setters return 0.

int SetWorldMatrixD(const DoubleMatrix *matrix);
int SetWorldMatrixF(const FloatMatrix *matrix);
int SetViewMatrixD(const DoubleMatrix *matrix);
int SetViewMatrixF(const FloatMatrix *matrix);
// The camera viewport: projected coordinates to draw-screen pixels.
int SetViewportMatrixD(const DoubleMatrix *matrix);
// Makes the matrix the projection in force.
int Camera_ApplyProjectionMatrixD(const DoubleMatrix *matrix);
// The caller's projection (kind 2), kept through later rebuilds.
int SetProjectionMatrixD(const DoubleMatrix *matrix);
// Builds the projection source from the kind and its parameters and
// applies it. A parameter set the builders refuse leaves the source as it
// was. Until the draw screen has a size the default aspect is used.
int Camera_RebuildProjection(void);
// The camera at eye looking at target; up is made orthogonal to the view
// direction. -1, with the camera unchanged, when the eye (almost) equals
// the target or up is (almost) parallel to the view direction.
int SetCameraEyeTargetUp(FloatVector eye, FloatVector target, FloatVector up);
int SetCameraEyeTargetUpD(DoubleVector eye, DoubleVector target, DoubleVector up);
// Puts the vanishing point at draw-screen pixel (x, y).
int SetCameraProjectionCentreD(double x, double y);
// The camera every new draw screen gets: looking along +z at the plane
// z = 0, which spans the draw screen's height, with a 60-degree field of
// view and the projection centre in the middle of the screen.
int Camera_SetDrawScreenCamera(void);
// Recomputes the combined matrix and the frustum unless they are current.
void Camera_RefreshCombinedMatrices(void);
void Camera_UpdateAnglesFromView(void);
// A draw-screen position (x, y in pixels, z a depth 0..1) to the position
// the combined matrix maps there; (-1, -1, -1) when the combined matrix has
// no inverse or the position lies at infinity (w = 0).
DoubleVector Camera_UnprojectFromScreenD(DoubleVector screen);
// A position through the combined matrix to its screen position and depth;
// (-1, -1, -1) for a position on the eye plane (w = 0).
DoubleVector Camera_ProjectToScreenD(DoubleVector position);
// 1 when the box of the eight corners lies wholly outside one plane of the
// frustum, else 0.
int Camera_IsBoxOutsideFrustum(const FloatVector *corners);
// Sends a world matrix or texture transform (stage -1: all stages) straight
// to the device, leaving the stored one to be sent again by the next 3D
// draw.
int Draw_SetDeviceWorldMatrix(const FloatMatrix *matrix);
int Draw_SetDeviceTextureTransform(int use, const FloatMatrix *matrix, int stage);

// ---------------------------------------------------------------------------
// Lights
//
// Up to ZQ_LIGHT_MAX lights in GraphicsSystem.Lights, addressed by handles
// of type 11 that never pass the handle manager. Before a lit draw the
// enabled lights are packed into device slots, directional lights first,
// and only lights whose slot or parameters changed are sent again.

// A new enabled light with the default parameters (no type yet), or -1
// when the table is full or memory runs out.
int Light_Create(void);
// A new directional light; -1 for a zero direction or when no light can be
// made.
int Light_CreateDirectional(FloatVector direction);
// 0, or -1 for anything that is not a live light handle.
int Light_Delete(int light);
int Light_DeleteAllButDefault(void);
// Sends the lighting switch and, when lights changed, packs and sends them.
int Light_RefreshDeviceLights(void);
int SetLightingEnabled(int on);
// The record of a live light handle, or NULL.
LightRecord *Light_RecordFromHandle(int light);

// ---------------------------------------------------------------------------
// Shader, buffer and shadow-map handles

// The hooks of the five handle types.
int Shader_InitRecord(HandleHeader *record);
int Shader_ReleaseRecord(HandleHeader *record);
int ShaderConstantBuffer_InitRecord(HandleHeader *record);
int ShaderConstantBuffer_ReleaseRecord(HandleHeader *record);
int VertexBuffer_InitRecord(HandleHeader *record);
int VertexBuffer_ReleaseRecord(HandleHeader *record);
int ShadowMap_InitRecord(HandleHeader *record);
int ShadowMap_ReleaseRecord(HandleHeader *record);

// A shader of the kind from compiled code, or -1 (with no handle left)
// without a device that runs shaders, before the graphics start or when the
// back end refuses the code. With freeCode the shader owns the caller's
// code block and frees it.
int Shader_CreateFromImage_WithParams(int kind, void *code, int size, int freeCode, int asyncFlag,
                                      int onLoadingThread);
int CreatePixelShaderFromMemory(void *code, int size);
void Shader_CreateAsyncWorker(AsyncLoadItem *item);
// The record of a live handle, or NULL; waits for a pending load unless
// noWait is set.
ShaderRecord *Shader_RecordFromHandle(int32_t handle, int noWait);
ShadowMapRecord *ShadowMap_RecordFromHandle(int32_t handle, int noWait);
// A handle of 0 or less clears the slot; -1 for a shader of the wrong kind.
int SetUserVertexShader(int32_t shader);
int SetUserPixelShader(int32_t shader);
// Writes elements [start, start + count) from data; -1, with nothing
// changed, for a range outside the buffer or when the device write fails.
int VertexBuffer_WriteData(int start, const void *data, int count, int32_t buffer);
int IndexBuffer_WriteData(int start, const void *data, int count, int32_t buffer);
// 0, or -1 for a direction of zero length.
int ShadowMap_SetLightDirection(int32_t shadowMap, FloatVector direction);
// Fits the light's projection around the selected corner set and makes it
// the view and projection in force; -1, with nothing changed, for a box
// that is flat as seen from the light.
int ShadowMap_RefreshMatrices(ShadowMapRecord *record);
int ShadowMap_EndDraw(void);

// ---------------------------------------------------------------------------
// Small helpers

// Clips rect in place to bounds: the second corner is first raised to the
// first where it is smaller, then bottom, top, right and left, in this
// order, are clamped into bounds. Returns 0.
int Draw_ClipRectToBounds(RECT *rect, const RECT *bounds);
// The box whose border a rectangle outline from (x1, y1) to (x2, y2)
// lights, corners in any order: the software outline runs through the
// columns x1 and x2 - 1 and the rows y1 and y2 - 1 (an empty box when
// those are one pixel: the software outline then lights nothing).
RECT Draw_OutlineBox(int x1, int y1, int x2, int y2);

// The projection a hardware back end gives its device: in 2D mode the 2D
// projection, otherwise the projection and the camera viewport (clip
// coordinates to draw-screen pixels around the projection centre); then
// the draw area's inverse, which turns pixels of the draw area back into
// clip coordinates.
void Draw_DeviceProjection(FloatMatrix *out);
// The create hook of handle types whose records need no set-up.
int Stub_ReturnZero(HandleHeader *record);
// The 16-bit units of a UTF-16 text before its terminating 0.
int Str_LengthU16(const wchar_t *text);

#endif
