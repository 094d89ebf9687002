// RecordingBackEnd.cpp

#include "RecordingBackEnd.h"

#include "ZqStandIn.h"

#include <map>
#include <string>

#include <string.h>

namespace
{

// The answers set by the tests, by entry.
std::map<std::string, int> Answers;

// The recorded names; a name's storage lives as long as the map.
const char *RecordedName(int kind, const char *entry)
{
	// The map is static inside the function, so its entries are kept until the process ends. A
	// pointer returned here can therefore be stored in the call record for as long as the tests
	// run.
	static std::map<std::string, std::string> names;
	// Any kind other than ZQ_GRAPHICSAPI_D3D11 takes the D3D9 prefix. For kind
	// ZQ_GRAPHICSAPI_D3D11 and entry "FlushVertices" the key is "D3D11_Hardware_FlushVertices".
	std::string key = std::string(kind == ZQ_GRAPHICSAPI_D3D11 ? "D3D11" : "D3D9") + "_Hardware_" + entry;
	// emplace adds the name on its first use and otherwise returns the element already there, so
	// the same entry yields the same pointer each time. A std::map does not move its elements when
	// it grows, so earlier c_str() pointers stay valid.
	return names.emplace(key, key).first->second.c_str();
}

// The common body of the recorder entries: notes the call, then returns the answer a test has set
// for this entry, or the caller's default when there is none. The variadic arguments go on to the
// record in the order the entry lists them, so a test must expect them in that order.
template <typename... Args> int Record(int kind, const char *entry, int answer, Args... args)
{
	// The call is recorded before the answer is looked up, so an entry whose answer a test has
	// changed still shows up in the record.
	StandIn_RecordCall(RecordedName(kind, entry), args...);
	// The lookup uses the bare entry name without the API prefix, which is why one set answer
	// serves both tables. With "PresentFrame" set to 0, the D3D11 and the D3D9 recorder both
	// answer 0 in place of their default -1.
	std::map<std::string, int>::const_iterator set = Answers.find(entry);
	return set != Answers.end() ? set->second : answer;
}

// Holds one static function per dispatch entry. The entries are plain function pointers without an
// object to carry state, so the API kind is a template argument: each kind gets its own set of
// functions, and each set knows its prefix. The functions do no graphics work, and pointer
// arguments are noted without being followed.
template <int Kind> struct Recorder
{
	// The default -1 makes a start through this table fail unless a test sets another answer,
	// which is how the caller comes to pass over both recorders.
	static int Initialize(void)
	{
		return Record(Kind, "Initialize", -1);
	}

	static int FinishInitialize(void)
	{
		return Record(Kind, "FinishInitialize", -1);
	}

	static int Terminate(void)
	{
		return Record(Kind, "Terminate", 0);
	}

	static int PresentFrame(void)
	{
		return Record(Kind, "PresentFrame", -1);
	}

	static int ReapplyDeviceState(void)
	{
		return Record(Kind, "ReapplyDeviceState", -1);
	}

	// The default 0 says that there is no device. A test that needs code behind a device check
	// sets this entry's answer to a nonzero value.
	static int DeviceExists(void)
	{
		return Record(Kind, "DeviceExists", 0);
	}

	static int ResetDeviceState(void)
	{
		return Record(Kind, "ResetDeviceState", -1);
	}

	static int RecreateDevice(int change, int width, int height, int bits, int rate)
	{
		return Record(Kind, "RecreateDevice", -1, change, width, height, bits, rate);
	}

	static int ReleaseDevice(void)
	{
		return Record(Kind, "ReleaseDevice", 0);
	}

	static int EnsureSceneEnded(void)
	{
		return Record(Kind, "EnsureSceneEnded", 0);
	}

	static int TestCooperativeLevel(void)
	{
		return Record(Kind, "TestCooperativeLevel", 0);
	}

	// The one entry whose default is 1. The others default to 0 or -1, so a change to a shared
	// default must leave this one alone.
	static int RecreateDue(void)
	{
		return Record(Kind, "RecreateDue", 1);
	}

	static int ReleaseIdleSysMemTextures(void)
	{
		return Record(Kind, "ReleaseIdleSysMemTextures", 0);
	}

	static int ReleaseIdleSysMemSurfaces(void)
	{
		return Record(Kind, "ReleaseIdleSysMemSurfaces", 0);
	}

	static int ReleaseSysMemPools(void)
	{
		return Record(Kind, "ReleaseSysMemPools", -1);
	}

	static int SetDialogBoxMode(int on)
	{
		return Record(Kind, "SetDialogBoxMode", 0, on);
	}

	// The rectangle and both record pointers are noted as addresses only. Nothing is locked and
	// image is not filled in, so a test that sets a success answer must prepare whatever the
	// caller then reads from image.
	static int LockDrawTarget(const RECT *rect, BaseImageRecord *image, int handle, GraphRecord *graph,
	                          int surface, int mip, int readOnly, int tile)
	{
		return Record(Kind, "LockDrawTarget", -1, rect, image, handle, graph, surface, mip, readOnly, tile);
	}

	static int UnlockDrawTarget(void)
	{
		return Record(Kind, "UnlockDrawTarget", -1);
	}

	static int CreateSubBackBufferIfNeeded(void)
	{
		return Record(Kind, "CreateSubBackBufferIfNeeded", 0);
	}

	static int ClearDrawTarget(const RECT *rect)
	{
		return Record(Kind, "ClearDrawTarget", -1, rect);
	}

	static int DrawCircle(int x, int y, int radius, uint32_t color, int fill, int shrinkRight, int shrinkBottom)
	{
		return Record(Kind, "DrawCircle", -1, x, y, radius, color, fill, shrinkRight, shrinkBottom);
	}

	static int DrawCircleThick(int x, int y, int radius, uint32_t color, int thickness)
	{
		return Record(Kind, "DrawCircleThick", -1, x, y, radius, color, thickness);
	}

	static int DrawGraphScaled(int x1, int y1, int x2, int y2, float fx1, float fy1, float fx2, float fy2,
	                           GraphRecord *graph, GraphRecord *blendGraph, int transparent, int intCoords)
	{
		return Record(Kind, "DrawGraphScaled", -1, x1, y1, x2, y2, fx1, fy1, fx2, fy2, graph, blendGraph,
		              transparent, intCoords);
	}

	static int FillRectangle(int x1, int y1, int x2, int y2, uint32_t color)
	{
		return Record(Kind, "FillRectangle", -1, x1, y1, x2, y2, color);
	}

	static int DrawGraphAt(int x, int y, float fx, float fy, GraphRecord *graph, GraphRecord *blendGraph,
	                       int transparent, int intCoords)
	{
		return Record(Kind, "DrawGraphAt", -1, x, y, fx, fy, graph, blendGraph, transparent, intCoords);
	}

	static int DrawRectangleOutline(int x1, int y1, int x2, int y2, uint32_t color)
	{
		return Record(Kind, "DrawRectangleOutline", -1, x1, y1, x2, y2, color);
	}

	static int DrawGraphQuadF(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
	                          GraphRecord *graph, GraphRecord *blendGraph, int transparent, int option)
	{
		return Record(Kind, "DrawGraphQuadF", -1, x1, y1, x2, y2, x3, y3, x4, y4, graph, blendGraph, transparent,
		              option);
	}

	static int DrawPrimitive2D(Vertex2D *vertices, int count, int primitiveType, GraphRecord *graph,
	                           int transparent, int p6, int p7, int p8, int p9)
	{
		return Record(Kind, "DrawPrimitive2D", -1, vertices, count, primitiveType, graph, transparent, p6, p7, p8, p9);
	}

	static int DrawGraphQuadListF(const GraphQuadListParams *params, GraphRecord *graph, GraphRecord *blendGraph)
	{
		return Record(Kind, "DrawGraphQuadListF", -1, params, graph, blendGraph);
	}

	static int DrawTriangle(int x1, int y1, int x2, int y2, int x3, int y3, uint32_t color, int fill)
	{
		return Record(Kind, "DrawTriangle", -1, x1, y1, x2, y2, x3, y3, color, fill);
	}

	// The answer doubles as the pixel value, so a test can feed a colour to the caller through
	// RecordingBackEnd_SetAnswer. Without one the caller gets -1.
	static int GetPixel(int x, int y)
	{
		return Record(Kind, "GetPixel", -1, x, y);
	}

	static int FlushVertices(int asyncFlag)
	{
		return Record(Kind, "FlushVertices", -1, asyncFlag);
	}

	// Both result flags are recorded as pointers and not written. If a test makes this entry
	// succeed, the caller goes on with the values it put into those variables before the call.
	static int CheckImageNeedsConvert(GraphOrigRecord *orig, int imageKind, int *imageNeedsConvert,
	                                  int alphaKind, int *alphaNeedsConvert)
	{
		return Record(Kind, "CheckImageNeedsConvert", -1, orig, imageKind, imageNeedsConvert, alphaKind,
		              alphaNeedsConvert);
	}

	static int BltImageToGraph(const RECT *srcRect, int destX, int destY, int32_t graph,
	                           const BaseImageRecord *image, const BaseImageRecord *alphaImage, int blendGraph,
	                           int useTransColor, int wholePicture, int asyncFlag)
	{
		return Record(Kind, "BltImageToGraph", -1, srcRect, destX, destY, graph, image, alphaImage, blendGraph,
		              useTransColor, wholePicture, asyncFlag);
	}

	static int CreateGraphTexture(GraphOrigRecord *orig, int asyncFlag)
	{
		return Record(Kind, "CreateGraphTexture", -1, orig, asyncFlag);
	}

	static int ReleaseGraphTexture(GraphOrigRecord *orig)
	{
		return Record(Kind, "ReleaseGraphTexture", -1, orig);
	}

	static int FillGraph(GraphRecord *graph, int red, int green, int blue, int alpha, int asyncFlag)
	{
		return Record(Kind, "FillGraph", -1, graph, red, green, blue, alpha, asyncFlag);
	}

	static int CopyDrawTargetToGraph(GraphRecord *dest, GraphRecord *source, int sourceHandle, int surface,
	                                 int mip, int sourceWidth, int sourceHeight, int x1, int y1, int x2, int y2,
	                                 int destX, int destY)
	{
		return Record(Kind, "CopyDrawTargetToGraph", -1, dest, source, sourceHandle, surface, mip, sourceWidth,
		              sourceHeight, x1, y1, x2, y2, destX, destY);
	}

	static int UpdateGraphFromMovie(MovieRecord *movie, GraphRecord *graph)
	{
		return Record(Kind, "UpdateGraphFromMovie", -1, movie, graph);
	}

	static int ApplyFogEnable(void)
	{
		return Record(Kind, "ApplyFogEnable", 0);
	}

	static int SetBlendGraph(GraphRecord *blendGraph, int type, const int *params)
	{
		return Record(Kind, "SetBlendGraph", -1, blendGraph, type, params);
	}

	static int SetAddColor(int red, int green, int blue)
	{
		return Record(Kind, "SetAddColor", -1, red, green, blue);
	}

	static int RefreshDrawColor(void)
	{
		return Record(Kind, "RefreshDrawColor", -1);
	}

	static int SetClipRect(void)
	{
		return Record(Kind, "SetClipRect", -1);
	}

	static int SetDrawMode(int mode)
	{
		return Record(Kind, "SetDrawMode", -1, mode);
	}

	// The new and the previous target are both recorded, in parameter order. FinishSetDrawTarget
	// is a separate entry with its own default of 0, so the two halves of a target change can be
	// given different answers.
	static int SetDrawTarget(int target, int previousSurface, int previousMip, GraphRecord *graph,
	                         GraphRecord *previousGraph, ShadowMapRecord *shadowMap, ShadowMapRecord *previousShadowMap)
	{
		return Record(Kind, "SetDrawTarget", -1, target, previousSurface, previousMip, graph, previousGraph,
		              shadowMap, previousShadowMap);
	}

	static int FinishSetDrawTarget(int target)
	{
		return Record(Kind, "FinishSetDrawTarget", 0, target);
	}

	static int CheckZBufferGraph(int graph, GraphRecord *record)
	{
		return Record(Kind, "CheckZBufferGraph", -1, graph, record);
	}

	static int SetFogColor(uint32_t color)
	{
		return Record(Kind, "SetFogColor", -1, color);
	}

	static int SetFogEnable(int flag)
	{
		return Record(Kind, "SetFogEnable", -1, flag);
	}

	static int SetFogMode(int mode)
	{
		return Record(Kind, "SetFogMode", -1, mode);
	}

	static int SetFogRange(float start, float end)
	{
		return Record(Kind, "SetFogRange", -1, start, end);
	}

	static int SetMaxAnisotropy(int value)
	{
		return Record(Kind, "SetMaxAnisotropy", -1, value);
	}

	static int SetShaderRenderTarget(int slot, int graph, int surface, int mip)
	{
		return Record(Kind, "SetShaderRenderTarget", -1, slot, graph, surface, mip);
	}

	static int SetTextureAddressUV(int modeU, int modeV, int stage)
	{
		return Record(Kind, "SetTextureAddressUV", -1, modeU, modeV, stage);
	}

	static int SetTextureTransform(int use, const FloatMatrix *matrix, int stage)
	{
		return Record(Kind, "SetTextureTransform", -1, use, matrix, stage);
	}

	static int RefreshProjectionMatrix(const FloatMatrix *matrix)
	{
		return Record(Kind, "RefreshProjectionMatrix", 0, matrix);
	}

	static int SetViewMatrix(const FloatMatrix *matrix)
	{
		return Record(Kind, "SetViewMatrix", -1, matrix);
	}

	static int SetWorldMatrix(const FloatMatrix *matrix)
	{
		return Record(Kind, "SetWorldMatrix", -1, matrix);
	}

	static int SetViewMatrixState(const FloatMatrix *matrix)
	{
		return Record(Kind, "SetViewMatrixState", -1, matrix);
	}

	static int SetWorldMatrixState(const FloatMatrix *matrix)
	{
		return Record(Kind, "SetWorldMatrixState", -1, matrix);
	}

	static int SelectDepthStencil(void)
	{
		return Record(Kind, "SelectDepthStencil", -1);
	}

	static int UpdateRenderTargetTextureFlag(void)
	{
		return Record(Kind, "UpdateRenderTargetTextureFlag", -1);
	}

	static int ReleaseBufferHandle(VertexBufferRecord *record)
	{
		return Record(Kind, "ReleaseBufferHandle", -1, record);
	}

	static int SetIndexBufferData(IndexBufferRecord *record, int start, const void *data, int count)
	{
		return Record(Kind, "SetIndexBufferData", -1, record, start, data, count);
	}

	static int SetVertexBufferData(VertexBufferRecord *record, int start, const void *data, int count)
	{
		return Record(Kind, "SetVertexBufferData", -1, record, start, data, count);
	}

	static int SetLightEnable(int index, int on)
	{
		return Record(Kind, "SetLightEnable", -1, index, on);
	}

	static int SetLightState(int index, const LightParams *params)
	{
		return Record(Kind, "SetLightState", -1, index, params);
	}

	static int SetLighting(int flag)
	{
		return Record(Kind, "SetLighting", -1, flag);
	}

	// The shader code is neither read nor released here, whatever freeCode holds; both are just
	// values in the record. The block is still there when the call returns.
	static int CreateShaderFromCode(int handle, int kind, void *code, int size, int freeCode, int asyncFlag)
	{
		return Record(Kind, "CreateShaderFromCode", -1, handle, kind, code, size, freeCode, asyncFlag);
	}

	static int ReleaseShader(ShaderRecord *record)
	{
		return Record(Kind, "ReleaseShader", -1, record);
	}

	static int ReleaseShaderConstantBuffer(ShaderConstantBufferRecord *record)
	{
		return Record(Kind, "ReleaseShaderConstantBuffer", -1, record);
	}

	static int GetUsableShaderVersion(void)
	{
		return Record(Kind, "GetUsableShaderVersion", 0);
	}

	static int EndShadowMapDraw(ShadowMapRecord *record)
	{
		return Record(Kind, "EndShadowMapDraw", -1, record);
	}

	// Returns nothing, so Record's result is dropped and an answer set for this name has no
	// effect. The 0 is there because Record needs a default.
	static void RefreshShadowMapParams(void)
	{
		Record(Kind, "RefreshShadowMapParams", 0);
	}

	// As with RefreshShadowMapParams, only the recorded call matters and a set answer is ignored.
	static void RefreshShadowMapMatrices(void)
	{
		Record(Kind, "RefreshShadowMapMatrices", 0);
	}

	static int ReleaseShadowMap(ShadowMapRecord *record)
	{
		return Record(Kind, "ReleaseShadowMap", -1, record);
	}

	static int RefreshShadowMapUse(int slot, int use)
	{
		return Record(Kind, "RefreshShadowMapUse", 0, slot, use);
	}

	// The seven Mask entries from here to MaskApplyUse default to 0, unlike most drawing entries,
	// which default to -1. Code that works through several mask steps is therefore not stopped by
	// the first of them.
	static int MaskReleaseForGrow(void)
	{
		return Record(Kind, "MaskReleaseForGrow", 0);
	}

	static int MaskCreateSurfaces(int width, int height)
	{
		return Record(Kind, "MaskCreateSurfaces", 0, width, height);
	}

	static int MaskCopyAfterGrow(int oldWidth, int oldHeight)
	{
		return Record(Kind, "MaskCopyAfterGrow", 0, oldWidth, oldHeight);
	}

	static int MaskEndMaskedDraw(const RECT *rect)
	{
		return Record(Kind, "MaskEndMaskedDraw", 0, rect);
	}

	static int MaskBeginMaskedDraw(const RECT *rect)
	{
		return Record(Kind, "MaskBeginMaskedDraw", 0, rect);
	}

	static int MaskReleaseSurfaces(void)
	{
		return Record(Kind, "MaskReleaseSurfaces", 0);
	}

	static int MaskApplyUse(void)
	{
		return Record(Kind, "MaskApplyUse", 0);
	}

	// Declared here and defined below the class, once for each Kind, with every slot filled.
	// Mirror later takes out the slots that the library's table lacks.
	static const GraphicsBackEnd Table;
};

// A new member of GraphicsBackEnd needs a function in Recorder and a line here, in the order in
// which the struct declares its members. A member left out would be null and would look like an
// entry without a body. The unqualified names resolve to this Recorder<Kind>, so each table gets
// the functions with its own prefix.
template <int Kind> const GraphicsBackEnd Recorder<Kind>::Table = {
	.Initialize = Initialize,
	.FinishInitialize = FinishInitialize,
	.Terminate = Terminate,
	.PresentFrame = PresentFrame,
	.ReapplyDeviceState = ReapplyDeviceState,
	.DeviceExists = DeviceExists,
	.ResetDeviceState = ResetDeviceState,
	.RecreateDevice = RecreateDevice,
	.ReleaseDevice = ReleaseDevice,
	.EnsureSceneEnded = EnsureSceneEnded,
	.TestCooperativeLevel = TestCooperativeLevel,
	.RecreateDue = RecreateDue,
	.ReleaseIdleSysMemTextures = ReleaseIdleSysMemTextures,
	.ReleaseIdleSysMemSurfaces = ReleaseIdleSysMemSurfaces,
	.ReleaseSysMemPools = ReleaseSysMemPools,
	.SetDialogBoxMode = SetDialogBoxMode,
	.LockDrawTarget = LockDrawTarget,
	.UnlockDrawTarget = UnlockDrawTarget,
	.CreateSubBackBufferIfNeeded = CreateSubBackBufferIfNeeded,
	.ClearDrawTarget = ClearDrawTarget,
	.DrawCircle = DrawCircle,
	.DrawCircleThick = DrawCircleThick,
	.DrawGraphScaled = DrawGraphScaled,
	.FillRectangle = FillRectangle,
	.DrawGraphAt = DrawGraphAt,
	.DrawRectangleOutline = DrawRectangleOutline,
	.DrawGraphQuadF = DrawGraphQuadF,
	.DrawPrimitive2D = DrawPrimitive2D,
	.DrawGraphQuadListF = DrawGraphQuadListF,
	.DrawTriangle = DrawTriangle,
	.GetPixel = GetPixel,
	.FlushVertices = FlushVertices,
	.CheckImageNeedsConvert = CheckImageNeedsConvert,
	.BltImageToGraph = BltImageToGraph,
	.CreateGraphTexture = CreateGraphTexture,
	.ReleaseGraphTexture = ReleaseGraphTexture,
	.FillGraph = FillGraph,
	.CopyDrawTargetToGraph = CopyDrawTargetToGraph,
	.UpdateGraphFromMovie = UpdateGraphFromMovie,
	.ApplyFogEnable = ApplyFogEnable,
	.SetBlendGraph = SetBlendGraph,
	.SetAddColor = SetAddColor,
	.RefreshDrawColor = RefreshDrawColor,
	.SetClipRect = SetClipRect,
	.SetDrawMode = SetDrawMode,
	.SetDrawTarget = SetDrawTarget,
	.FinishSetDrawTarget = FinishSetDrawTarget,
	.CheckZBufferGraph = CheckZBufferGraph,
	.SetFogColor = SetFogColor,
	.SetFogEnable = SetFogEnable,
	.SetFogMode = SetFogMode,
	.SetFogRange = SetFogRange,
	.SetMaxAnisotropy = SetMaxAnisotropy,
	.SetShaderRenderTarget = SetShaderRenderTarget,
	.SetTextureAddressUV = SetTextureAddressUV,
	.SetTextureTransform = SetTextureTransform,
	.RefreshProjectionMatrix = RefreshProjectionMatrix,
	.SetViewMatrix = SetViewMatrix,
	.SetWorldMatrix = SetWorldMatrix,
	.SetViewMatrixState = SetViewMatrixState,
	.SetWorldMatrixState = SetWorldMatrixState,
	.SelectDepthStencil = SelectDepthStencil,
	.UpdateRenderTargetTextureFlag = UpdateRenderTargetTextureFlag,
	.ReleaseBufferHandle = ReleaseBufferHandle,
	.SetIndexBufferData = SetIndexBufferData,
	.SetVertexBufferData = SetVertexBufferData,
	.SetLightEnable = SetLightEnable,
	.SetLightState = SetLightState,
	.SetLighting = SetLighting,
	.CreateShaderFromCode = CreateShaderFromCode,
	.ReleaseShader = ReleaseShader,
	.ReleaseShaderConstantBuffer = ReleaseShaderConstantBuffer,
	.GetUsableShaderVersion = GetUsableShaderVersion,
	.EndShadowMapDraw = EndShadowMapDraw,
	.RefreshShadowMapParams = RefreshShadowMapParams,
	.RefreshShadowMapMatrices = RefreshShadowMapMatrices,
	.ReleaseShadowMap = ReleaseShadowMap,
	.RefreshShadowMapUse = RefreshShadowMapUse,
	.MaskReleaseForGrow = MaskReleaseForGrow,
	.MaskCreateSurfaces = MaskCreateSurfaces,
	.MaskCopyAfterGrow = MaskCopyAfterGrow,
	.MaskEndMaskedDraw = MaskEndMaskedDraw,
	.MaskBeginMaskedDraw = MaskBeginMaskedDraw,
	.MaskReleaseSurfaces = MaskReleaseSurfaces,
	.MaskApplyUse = MaskApplyUse,
};

// The recorder without the entries that the library's table leaves out, so
// that the dispatch answers 0 where a back end has no body.
GraphicsBackEnd Mirror(const GraphicsBackEnd &recorder, const GraphicsBackEnd &library)
{
	typedef void (*Entry)(void);
	// The struct is treated as a row of equal slots. With 4-byte pointers, a struct of 320 bytes
	// would give 80 slots.
	const size_t count = sizeof(GraphicsBackEnd) / sizeof(Entry);
	// Stops the build when the size of the struct is not a whole number of pointers, since the
	// slot-by-slot copy below would then cut off its tail.
	static_assert(count * sizeof(Entry) == sizeof(GraphicsBackEnd), "a table holds nothing but entries");
	Entry entries[count], libraryEntries[count];
	// memcpy moves the bytes of the struct into an array of pointers and back again. Reading the
	// struct through a cast Entry pointer instead would break the aliasing rules.
	memcpy(entries, &recorder, sizeof(entries));
	memcpy(libraryEntries, &library, sizeof(libraryEntries));
	// Slot i is the same member in both arrays because both came from the same struct type. Only
	// null slots of the library's table are carried over. A slot that the library fills keeps the
	// recorder's function, so no library function ends up in the result.
	for (size_t i = 0; i < count; i++)
		if (libraryEntries[i] == NULL)
			entries[i] = NULL;
	GraphicsBackEnd mirrored;
	memcpy(&mirrored, entries, sizeof(mirrored));
	return mirrored;
}

} // namespace

// The table is built on the first call and then reused, so the returned pointer is the same each
// time and stays valid until the process ends. Which slots are null is settled at that first call;
// a later change to the library's table would not show here.
const GraphicsBackEnd *RecordingBackEnd_D3D11(void)
{
	static const GraphicsBackEnd table = Mirror(Recorder<ZQ_GRAPHICSAPI_D3D11>::Table, D3D11_BackEnd);
	return &table;
}

// Works like RecordingBackEnd_D3D11 but is filtered against the Direct3D 9 table, so the two
// results can differ in which slots are null.
const GraphicsBackEnd *RecordingBackEnd_D3D9(void)
{
	static const GraphicsBackEnd table = Mirror(Recorder<ZQ_GRAPHICSAPI_D3D9>::Table, D3D9_BackEnd);
	return &table;
}

// Calling this again between tests drops answers that an earlier test left behind. The call record
// is not touched. The Direct3D 11 table is the first argument of Graphics_SetBackEnds and the
// Direct3D 9 table the second; swapped, calls would be recorded under the wrong prefix.
void RecordingBackEnd_Install(void)
{
	Answers.clear();
	Graphics_SetBackEnds(RecordingBackEnd_D3D11(), RecordingBackEnd_D3D9());
}

// A second answer for the same entry replaces the first, and it holds until
// RecordingBackEnd_Install clears the map. The name is copied into the map, so the caller's string
// need not outlive the call. A name that matches no entry is stored without complaint and changes
// nothing, so the spelling has to match the table exactly.
void RecordingBackEnd_SetAnswer(const char *entry, int answer)
{
	Answers[entry] = answer;
}
