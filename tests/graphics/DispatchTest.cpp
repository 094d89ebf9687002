// DispatchTest.cpp
// Every dispatcher of the back-end dispatch with each back-end kind: which
// body it reaches, with which arguments, and what it returns, against the
// recording back end, which notes each call with its arguments; and the
// entry points around the device.

#include "GraphicsTestUtil.h"
#include "RecordingBackEnd.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{

// Records the dispatchers pass through; only their addresses matter.
RECT Rect = {1, 2, 3, 4};
// Two graphs let a row pass them in either order, so a dispatcher that swapped its two graph
// arguments would record the wrong addresses.
GraphRecord Graph1, Graph2;
// Plain bytes serve for these types because the tests only compare pointers. Nothing here builds a
// record in the blocks, so a dispatcher under test must hand the pointers on without reading
// fields through them.
uint8_t OrigBlock[64], MovieBlock[64], QuadListBlock[64];
GraphOrigRecord *const Orig = (GraphOrigRecord *)OrigBlock;
MovieRecord *const Movie = (MovieRecord *)MovieBlock;
const GraphQuadListParams *const QuadList = (const GraphQuadListParams *)QuadListBlock;
BaseImageRecord Image1, Image2;
Vertex2D Vertices[3];
FloatMatrix Matrix;
LightParams Light;
ShaderRecord Shader;
ShaderConstantBufferRecord ConstantBuffer;
VertexBufferRecord Buffer;
ShadowMapRecord Shadow1, Shadow2;
// Out1 and Out2 are passed as output pointers, but the tests look only at their addresses and not
// at anything written to them.
int Params[4], Out1, Out2;
uint8_t Code[8];

// Turns expected arguments into the 64-bit form in which calls are recorded. Each argument goes
// through StandIn_Value with its deduced type, so the types in a row matter: floats carry the f
// suffix, and a null graph is written as (void *)nullptr because a bare nullptr would deduce
// std::nullptr_t. Arrays such as Vertices, Params and Code arrive as pointers to their first
// element.
template <typename... Args> std::vector<uint64_t> Values(Args... args)
{
	// The expansion in the braced list keeps the order of the arguments, which the comparison with
	// the recorded call depends on.
	return std::vector<uint64_t>({StandIn_Value(args)...});
}

// One row of the dispatcher table: a call with fixed arguments and what must be recorded and
// returned for it. The same Args and HardwareResult serve both hardware back ends, so a row can
// only describe a dispatcher whose two bodies take the same arguments in the same order.
struct DispatchCase
{
	const char *Dispatcher;
	// The arguments are bound inside the lambda, so dispatchers with quite different signatures
	// fit one table and one loop.
	std::function<int()> Call;
	const char *D3D11Body; // NULL: that back end has no body
	// Filled in for every row, unlike the Direct3D 11 name, so with Direct3D 9 each row must
	// record exactly one call.
	const char *D3D9Body;
	std::vector<uint64_t> Args;
	// A dispatcher that finds no body returns 0. A row with -1 therefore also shows that the
	// body's answer is passed on, while in a row with 0 only the recorded call tells the two paths
	// apart.
	int HardwareResult;    // what the recording back end answers
};

// Builds the table without calling any dispatcher; the calls happen when the test runs each row's
// Call. Most rows use a different value for each neighbouring argument, so a swap shows up: the
// circle row passes 10, 11, 12, the colour, 1, 13, 14 and expects the same sequence. A new row
// also needs the count in the test below raised.
std::vector<DispatchCase> Cases(void)
{
	// The lambdas that use the colour capture by value, since they run after this function has
	// returned. A reference to this local would dangle.
	const uint32_t color = 0x00123456;
	// Five rows have no Direct3D 11 body: the movie update, the system-memory pools, the Z-buffer
	// graph check, the anisotropy limit and the end of a shadow map draw. With Direct3D 11 these
	// must behave as in software, recording nothing and returning 0.
	return {
		// Drawing.
		{"Draw_HardwareClearDrawTarget", [] { return Draw_HardwareClearDrawTarget(&Rect); },
		 "D3D11_Hardware_ClearDrawTarget", "D3D9_Hardware_ClearDrawTarget", Values(&Rect), -1},
		{"Draw_HardwareDrawCircle", [=] { return Draw_HardwareDrawCircle(10, 11, 12, color, 1, 13, 14); },
		 "D3D11_Hardware_DrawCircle", "D3D9_Hardware_DrawCircle", Values(10, 11, 12, color, 1, 13, 14), -1},
		{"Draw_HardwareDrawCircleThick", [=] { return Draw_HardwareDrawCircleThick(10, 11, 12, color, 5); },
		 "D3D11_Hardware_DrawCircleThick", "D3D9_Hardware_DrawCircleThick", Values(10, 11, 12, color, 5), -1},
		{"Draw_HardwareDrawGraphScaled",
		 [] {
			 // The integer and float corners differ by a half, 1 against 1.5 and so on, so passing
			 // one set in place of the other, or rounding the floats, changes the recorded values.
			 return Draw_HardwareDrawGraphScaled(1, 2, 3, 4, 1.5f, 2.5f, 3.5f, 4.5f, &Graph1, &Graph2, 1, 0);
		 },
		 "D3D11_Hardware_DrawGraphScaled", "D3D9_Hardware_DrawGraphScaled",
		 Values(1, 2, 3, 4, 1.5f, 2.5f, 3.5f, 4.5f, &Graph1, &Graph2, 1, 0), -1},
		{"Draw_HardwareFillRectangle", [=] { return Draw_HardwareFillRectangle(5, 6, 7, 8, color); },
		 "D3D11_Hardware_FillRectangle", "D3D9_Hardware_FillRectangle", Values(5, 6, 7, 8, color), -1},
		{"Draw_HardwareDrawGraphAt",
		 [] { return Draw_HardwareDrawGraphAt(7, 8, 7.25f, 8.75f, &Graph1, nullptr, 0, 1); },
		 "D3D11_Hardware_DrawGraphAt", "D3D9_Hardware_DrawGraphAt",
		 Values(7, 8, 7.25f, 8.75f, &Graph1, (void *)nullptr, 0, 1), -1},
		{"Draw_HardwareDrawRectangleOutline", [=] { return Draw_HardwareDrawRectangleOutline(9, 8, 7, 6, color); },
		 "D3D11_Hardware_DrawRectangleOutline", "D3D9_Hardware_DrawRectangleOutline", Values(9, 8, 7, 6, color), -1},
		{"Draw_HardwareDrawGraphQuadF",
		 [] {
			 // The graphs are given in the opposite order to the scaled row, Graph2 first, and the
			 // eight floats count up from 1 to 8, so any exchanged pair of coordinates is visible.
			 return Draw_HardwareDrawGraphQuadF(1.f, 2.f, 3.f, 4.f, 5.f, 6.f, 7.f, 8.f, &Graph2, &Graph1, 1, 0);
		 },
		 "D3D11_Hardware_DrawGraphQuadF", "D3D9_Hardware_DrawGraphQuadF",
		 Values(1.f, 2.f, 3.f, 4.f, 5.f, 6.f, 7.f, 8.f, &Graph2, &Graph1, 1, 0), -1},
		{"Draw_HardwareDrawPrimitive2D",
		 [] { return Draw_HardwareDrawPrimitive2D(Vertices, 3, 4, &Graph1, 1, 0, 0, 0, 0); },
		 "D3D11_Hardware_DrawPrimitive2D", "D3D9_Hardware_DrawPrimitive2D",
		 Values(Vertices, 3, 4, &Graph1, 1, 0, 0, 0, 0), -1},
		{"Draw_HardwareDrawGraphQuadListF", [] { return Draw_HardwareDrawGraphQuadListF(QuadList, &Graph1, &Graph2); },
		 "D3D11_Hardware_DrawGraphQuadListF", "D3D9_Hardware_DrawGraphQuadListF", Values(QuadList, &Graph1, &Graph2),
		 -1},
		{"Draw_HardwareDrawTriangle", [=] { return Draw_HardwareDrawTriangle(1, 2, 3, 4, 5, 6, color, 1); },
		 "D3D11_Hardware_DrawTriangle", "D3D9_Hardware_DrawTriangle", Values(1, 2, 3, 4, 5, 6, color, 1), -1},
		{"Draw_HardwareGetPixel", [] { return Draw_HardwareGetPixel(30, 40); }, "D3D11_Hardware_GetPixel",
		 "D3D9_Hardware_GetPixel", Values(30, 40), -1},
		{"Draw_HardwareRenderVertices", [] { return Draw_HardwareRenderVertices(1); }, "D3D11_Hardware_FlushVertices",
		 "D3D9_Hardware_FlushVertices", Values(1), -1},

		// Graphs.
		{"Graph_HardwareCheckImageNeedsConvert",
		 [] { return Graph_HardwareCheckImageNeedsConvert(Orig, 3, &Out1, 5, &Out2); },
		 "D3D11_Hardware_CheckImageNeedsConvert", "D3D9_Hardware_CheckImageNeedsConvert",
		 Values(Orig, 3, &Out1, 5, &Out2), -1},
		{"Graph_HardwareBltImageToGraph",
		 [] { return Graph_HardwareBltImageToGraph(&Rect, 20, 21, 0x04000007, &Image1, &Image2, 1, 0, 1, 0); },
		 "D3D11_Hardware_BltImageToGraph", "D3D9_Hardware_BltImageToGraph",
		 Values(&Rect, 20, 21, 0x04000007, &Image1, &Image2, 1, 0, 1, 0), -1},
		{"Graph_HardwareCreateOrigTextures", [] { return Graph_HardwareCreateOrigTextures(Orig, 1); },
		 "D3D11_Hardware_CreateGraphTexture", "D3D9_Hardware_CreateGraphTexture", Values(Orig, 1), -1},
		{"Graph_HardwareReleaseOrigTextures", [] { return Graph_HardwareReleaseOrigTextures(Orig); },
		 "D3D11_Hardware_ReleaseGraphTexture", "D3D9_Hardware_ReleaseGraphTexture", Values(Orig), -1},
		{"Graph_HardwareFillGraph", [] { return Graph_HardwareFillGraph(&Graph2, 10, 20, 30, 40, 1); },
		 "D3D11_Hardware_FillGraph", "D3D9_Hardware_FillGraph", Values(&Graph2, 10, 20, 30, 40, 1), -1},
		{"Graph_HardwareCopyDrawTargetToGraph",
		 [] {
			 // With thirteen arguments, mostly integers, the compiler would not catch an exchange
			 // of two of them. The values are all different, so the comparison does.
			 return Graph_HardwareCopyDrawTargetToGraph(&Graph1, &Graph2, 77, 1, 2, 300, 200, 3, 4, 5, 6, 7, 8);
		 },
		 "D3D11_Hardware_CopyDrawTargetToGraph", "D3D9_Hardware_CopyDrawTargetToGraph",
		 Values(&Graph1, &Graph2, 77, 1, 2, 300, 200, 3, 4, 5, 6, 7, 8), -1},
		{"Graph_HardwareUpdateFromMovie", [] { return Graph_HardwareUpdateFromMovie(Movie, &Graph1); }, nullptr,
		 "D3D9_Hardware_UpdateGraphFromMovie", Values(Movie, &Graph1), -1},

		// Screen and device.
		{"Draw_HardwareDeviceExists", [] { return Draw_HardwareDeviceExists(); }, "D3D11_Hardware_DeviceExists",
		 "D3D9_Hardware_DeviceExists", {}, 0},
		{"Screen_HardwareResetDeviceState", [] { return Screen_HardwareResetDeviceState(); },
		 "D3D11_Hardware_ResetDeviceState", "D3D9_Hardware_ResetDeviceState", {}, -1},
		{"Screen_HardwareReleaseSysMemPools", [] { return Screen_HardwareReleaseSysMemPools(); }, nullptr,
		 "D3D9_Hardware_ReleaseSysMemPools", {}, -1},
		{"Screen_HardwareLockDrawTarget",
		 [] { return Screen_HardwareLockDrawTarget(&Rect, &Image1, 99, &Graph1, 2, 3, 1, 4); },
		 "D3D11_Hardware_LockDrawTarget", "D3D9_Hardware_LockDrawTarget",
		 Values(&Rect, &Image1, 99, &Graph1, 2, 3, 1, 4), -1},
		{"Screen_HardwareUnlockDrawTarget", [] { return Screen_HardwareUnlockDrawTarget(); },
		 "D3D11_Hardware_UnlockDrawTarget", "D3D9_Hardware_UnlockDrawTarget", {}, -1},
		{"Screen_HardwareCreateSubBackBufferIfNeeded", [] { return Screen_HardwareCreateSubBackBufferIfNeeded(); },
		 "D3D11_Hardware_CreateSubBackBufferIfNeeded", "D3D9_Hardware_CreateSubBackBufferIfNeeded", {}, 0},

		// Draw settings and transforms.
		{"Draw_HardwareApplyFogEnable", [] { return Draw_HardwareApplyFogEnable(); }, "D3D11_Hardware_ApplyFogEnable",
		 "D3D9_Hardware_ApplyFogEnable", {}, 0},
		{"Draw_HardwareSetBlendGraph", [] { return Draw_HardwareSetBlendGraph(&Graph2, 1, Params); },
		 "D3D11_Hardware_SetBlendGraph", "D3D9_Hardware_SetBlendGraph", Values(&Graph2, 1, Params), -1},
		{"Draw_HardwareSetAddColor", [] { return Draw_HardwareSetAddColor(300, -2, 7); }, "D3D11_Hardware_SetAddColor",
		 "D3D9_Hardware_SetAddColor", Values(300, -2, 7), -1},
		{"Draw_HardwareUpdateFactorColor", [] { return Draw_HardwareUpdateFactorColor(); },
		 "D3D11_Hardware_RefreshDrawColor", "D3D9_Hardware_RefreshDrawColor", {}, -1},
		{"Draw_HardwareSetClipRect", [] { return Draw_HardwareSetClipRect(); }, "D3D11_Hardware_SetClipRect",
		 "D3D9_Hardware_SetClipRect", {}, -1},
		{"Draw_HardwareSetDrawMode", [] { return Draw_HardwareSetDrawMode(2); }, "D3D11_Hardware_SetDrawMode",
		 "D3D9_Hardware_SetDrawMode", Values(2), -1},
		{"Draw_HardwareSetDrawTarget",
		 [] { return Draw_HardwareSetDrawTarget(55, 1, 2, &Graph1, &Graph2, &Shadow1, &Shadow2); },
		 "D3D11_Hardware_SetDrawTarget", "D3D9_Hardware_SetDrawTarget",
		 Values(55, 1, 2, &Graph1, &Graph2, &Shadow1, &Shadow2), -1},
		{"Draw_HardwareFinishSetDrawTarget", [] { return Draw_HardwareFinishSetDrawTarget(-2); },
		 "D3D11_Hardware_FinishSetDrawTarget", "D3D9_Hardware_FinishSetDrawTarget", Values(-2), 0},
		{"Draw_HardwareCheckZBufferGraph", [] { return Draw_HardwareCheckZBufferGraph(-2, &Graph1); }, nullptr,
		 "D3D9_Hardware_CheckZBufferGraph", Values(-2, &Graph1), -1},
		{"Draw_HardwareSetFogColor", [] { return Draw_HardwareSetFogColor(0xFFFFFFFFu); }, "D3D11_Hardware_SetFogColor",
		 "D3D9_Hardware_SetFogColor", Values(0xFFFFFFFFu), -1},
		{"Draw_HardwareSetFogEnable", [] { return Draw_HardwareSetFogEnable(1); }, "D3D11_Hardware_SetFogEnable",
		 "D3D9_Hardware_SetFogEnable", Values(1), -1},
		{"Draw_HardwareSetFogMode", [] { return Draw_HardwareSetFogMode(3); }, "D3D11_Hardware_SetFogMode",
		 "D3D9_Hardware_SetFogMode", Values(3), -1},
		{"Draw_HardwareSetFogRange", [] { return Draw_HardwareSetFogRange(0.5f, 1500.0f); },
		 "D3D11_Hardware_SetFogRange", "D3D9_Hardware_SetFogRange", Values(0.5f, 1500.0f), -1},
		{"Draw_HardwareSetMaxAnisotropy", [] { return Draw_HardwareSetMaxAnisotropy(16); }, nullptr,
		 "D3D9_Hardware_SetMaxAnisotropy", Values(16), -1},
		{"Draw_HardwareSetShaderRenderTarget", [] { return Draw_HardwareSetShaderRenderTarget(3, 1234, 5, 6); },
		 "D3D11_Hardware_SetShaderRenderTarget", "D3D9_Hardware_SetShaderRenderTarget", Values(3, 1234, 5, 6), -1},
		// The bodies get the modes first.
		{"Draw_HardwareSetTextureAddressUV", [] { return Draw_HardwareSetTextureAddressUV(7, 1, 2); },
		 "D3D11_Hardware_SetTextureAddressUV", "D3D9_Hardware_SetTextureAddressUV", Values(1, 2, 7), -1},
		{"Draw_HardwareSetTextureTransform", [] { return Draw_HardwareSetTextureTransform(1, &Matrix, -1); },
		 "D3D11_Hardware_SetTextureTransform", "D3D9_Hardware_SetTextureTransform", Values(1, &Matrix, -1), -1},
		{"Draw_HardwareRefreshProjectionMatrix", [] { return Draw_HardwareRefreshProjectionMatrix(&Matrix); },
		 "D3D11_Hardware_RefreshProjectionMatrix", "D3D9_Hardware_RefreshProjectionMatrix", Values(&Matrix), 0},
		{"Draw_HardwareSetViewMatrix", [] { return Draw_HardwareSetViewMatrix(&Matrix); },
		 "D3D11_Hardware_SetViewMatrix", "D3D9_Hardware_SetViewMatrix", Values(&Matrix), -1},
		{"Draw_HardwareSetWorldMatrix", [] { return Draw_HardwareSetWorldMatrix(&Matrix); },
		 "D3D11_Hardware_SetWorldMatrix", "D3D9_Hardware_SetWorldMatrix", Values(&Matrix), -1},
		{"Draw_HardwareSetViewMatrixState", [] { return Draw_HardwareSetViewMatrixState(&Matrix); },
		 "D3D11_Hardware_SetViewMatrixState", "D3D9_Hardware_SetViewMatrixState", Values(&Matrix), -1},
		{"Draw_HardwareSetWorldMatrixState", [] { return Draw_HardwareSetWorldMatrixState(&Matrix); },
		 "D3D11_Hardware_SetWorldMatrixState", "D3D9_Hardware_SetWorldMatrixState", Values(&Matrix), -1},
		{"Draw_HardwareSelectDepthStencil", [] { return Draw_HardwareSelectDepthStencil(); },
		 "D3D11_Hardware_SelectDepthStencil", "D3D9_Hardware_SelectDepthStencil", {}, -1},
		{"Draw_HardwareUpdateRenderTargetTextureFlag", [] { return Draw_HardwareUpdateRenderTargetTextureFlag(); },
		 "D3D11_Hardware_UpdateRenderTargetTextureFlag",
		 "D3D9_Hardware_UpdateRenderTargetTextureFlag", {}, -1},
		{"Draw_HardwareReleaseBufferHandle", [] { return Draw_HardwareReleaseBufferHandle(&Buffer); },
		 "D3D11_Hardware_ReleaseBufferHandle", "D3D9_Hardware_ReleaseBufferHandle", Values(&Buffer), -1},
		{"IndexBuffer_HardwareWriteData", [] { return IndexBuffer_HardwareWriteData(&Buffer, 8, Code, 4); },
		 "D3D11_Hardware_SetIndexBufferData", "D3D9_Hardware_SetIndexBufferData", Values(&Buffer, 8, Code, 4), -1},
		{"VertexBuffer_HardwareWriteData", [] { return VertexBuffer_HardwareWriteData(&Buffer, 9, Code, 2); },
		 "D3D11_Hardware_SetVertexBufferData", "D3D9_Hardware_SetVertexBufferData", Values(&Buffer, 9, Code, 2), -1},

		// Lights.
		{"Light_HardwareSetLightEnable", [] { return Light_HardwareSetLightEnable(4, 1); },
		 "D3D11_Hardware_SetLightEnable", "D3D9_Hardware_SetLightEnable", Values(4, 1), -1},
		{"Light_HardwareSetLightState", [] { return Light_HardwareSetLightState(5, &Light); },
		 "D3D11_Hardware_SetLightState", "D3D9_Hardware_SetLightState", Values(5, &Light), -1},
		{"Light_HardwareSetLighting", [] { return Light_HardwareSetLighting(1); }, "D3D11_Hardware_SetLighting",
		 "D3D9_Hardware_SetLighting", Values(1), -1},

		// Shaders and shadow maps.
		{"Shader_HardwareCreateFromCode", [] { return Shader_HardwareCreateFromCode(4321, 1, Code, 8, 1, 0); },
		 "D3D11_Hardware_CreateShaderFromCode", "D3D9_Hardware_CreateShaderFromCode", Values(4321, 1, Code, 8, 1, 0),
		 -1},
		{"Shader_HardwareRelease", [] { return Shader_HardwareRelease(&Shader); }, "D3D11_Hardware_ReleaseShader",
		 "D3D9_Hardware_ReleaseShader", Values(&Shader), -1},
		{"Shader_HardwareReleaseConstantBuffer", [] { return Shader_HardwareReleaseConstantBuffer(&ConstantBuffer); },
		 "D3D11_Hardware_ReleaseShaderConstantBuffer", "D3D9_Hardware_ReleaseShaderConstantBuffer",
		 Values(&ConstantBuffer), -1},
		{"Shader_HardwareGetUsableVersion", [] { return Shader_HardwareGetUsableVersion(); },
		 "D3D11_Hardware_GetUsableShaderVersion", "D3D9_Hardware_GetUsableShaderVersion", {}, 0},
		{"ShadowMap_HardwareEndDraw", [] { return ShadowMap_HardwareEndDraw(&Shadow1); }, nullptr,
		 "D3D9_Hardware_EndShadowMapDraw", Values(&Shadow1), -1},
		{"ShadowMap_HardwareRefreshParams",
		 [] {
			 // The lambda supplies the 0 itself, so for this row HardwareResult says nothing about
			 // the body. The recorded name and the empty argument list are the real check.
			 ShadowMap_HardwareRefreshParams();
			 return 0;
		 },
		 "D3D11_Hardware_RefreshShadowMapParams", "D3D9_Hardware_RefreshShadowMapParams", {}, 0},
		{"ShadowMap_HardwareRefreshMatrices",
		 [] {
			 // As with the parameters above, the 0 is the lambda's own and only the recorded call
			 // is tested.
			 ShadowMap_HardwareRefreshMatrices();
			 return 0;
		 },
		 "D3D11_Hardware_RefreshShadowMapMatrices", "D3D9_Hardware_RefreshShadowMapMatrices", {}, 0},
		{"ShadowMap_HardwareRelease", [] { return ShadowMap_HardwareRelease(&Shadow2); },
		 "D3D11_Hardware_ReleaseShadowMap", "D3D9_Hardware_ReleaseShadowMap", Values(&Shadow2), -1},
		{"ShadowMap_HardwareRefreshUse", [] { return ShadowMap_HardwareRefreshUse(2, 0); },
		 "D3D11_Hardware_RefreshShadowMapUse", "D3D9_Hardware_RefreshShadowMapUse", Values(2, 0), 0},

		// Mask screen.
		{"Mask_HardwareReleaseForGrow", [] { return Mask_HardwareReleaseForGrow(); },
		 "D3D11_Hardware_MaskReleaseForGrow", "D3D9_Hardware_MaskReleaseForGrow", {}, 0},
		{"Mask_HardwareCreateSurfaces", [] { return Mask_HardwareCreateSurfaces(64, 32); },
		 "D3D11_Hardware_MaskCreateSurfaces", "D3D9_Hardware_MaskCreateSurfaces", Values(64, 32), 0},
		{"Mask_HardwareCopyAfterGrow", [] { return Mask_HardwareCopyAfterGrow(16, 8); },
		 "D3D11_Hardware_MaskCopyAfterGrow", "D3D9_Hardware_MaskCopyAfterGrow", Values(16, 8), 0},
		{"Mask_HardwareEndMaskedDraw", [] { return Mask_HardwareEndMaskedDraw(&Rect); },
		 "D3D11_Hardware_MaskEndMaskedDraw", "D3D9_Hardware_MaskEndMaskedDraw", Values(&Rect), 0},
		{"Mask_HardwareBeginMaskedDraw", [] { return Mask_HardwareBeginMaskedDraw(&Rect); },
		 "D3D11_Hardware_MaskBeginMaskedDraw", "D3D9_Hardware_MaskBeginMaskedDraw", Values(&Rect), 0},
		{"Mask_HardwareReleaseSurfaces", [] { return Mask_HardwareReleaseSurfaces(); },
		 "D3D11_Hardware_MaskReleaseSurfaces", "D3D9_Hardware_MaskReleaseSurfaces", {}, 0},
		{"Mask_HardwareApplyUse", [] { return Mask_HardwareApplyUse(); }, "D3D11_Hardware_MaskApplyUse",
		 "D3D9_Hardware_MaskApplyUse", {}, 0},
	};
}

// The back end kind in force while a test runs, put back afterwards.
class GraphicsDispatch : public testing::Test
{
protected:
	// The kind is a global that outlives the test. Google Test runs this even after a failed
	// ASSERT has left the test body early, so a hardware kind cannot leak into later tests. It
	// sets the software kind outright and does not restore an earlier value.
	void TearDown() override
	{
		GraphicsApiKind = ZQ_GRAPHICSAPI_SOFTWARE;
	}
};

// Runs each row under each of the three kinds, 216 calls in all. Each pass selects the kind,
// empties the recording, makes the call and then compares the number of calls, the body's name,
// its arguments and the result.
TEST_F(GraphicsDispatch, EveryDispatcherReachesTheActiveBackEndsBody)
{
	std::vector<DispatchCase> cases = Cases();
	// Catches a row lost or added by accident; the number has to change together with the table.
	ASSERT_EQ(72u, cases.size());
	const int kinds[] = {ZQ_GRAPHICSAPI_SOFTWARE, ZQ_GRAPHICSAPI_D3D9, ZQ_GRAPHICSAPI_D3D11};
	for (int kind : kinds)
		for (const DispatchCase &c : cases)
		{
			// Every row fails on the same source lines, so the trace is what names the dispatcher
			// and the kind in a failure message.
			SCOPED_TRACE(testing::Message() << c.Dispatcher << " with kind " << kind);
			GraphicsApiKind = kind;
			// Must come before the call, because the checks below read the recording at index 0
			// and expect this row's call there.
			StandIn_Clear();
			int result = c.Call();
			// Picks the body expected for this kind. SetMaxAnisotropy, for example, gives its D3D9
			// name for Direct3D 9 and null for the other two kinds: software has no bodies, and
			// its D3D11 name is null.
			const char *body = kind == ZQ_GRAPHICSAPI_D3D11 ? c.D3D11Body : kind == ZQ_GRAPHICSAPI_D3D9 ? c.D3D9Body
			                                                                                          : nullptr;
			// No body means no call at all and a result of 0, even in rows whose hardware answer
			// is -1. The continue is needed because the checks after this block demand a recorded
			// call.
			if (body == nullptr)
			{
				EXPECT_EQ(0, result);
				EXPECT_EQ(0, StandIn_GetCount());
				continue;
			}
			// An ASSERT because the lines below read entry 0, which must exist. It ends the whole
			// test, so the remaining rows are not run, whereas a wrong name, argument or result
			// lets the loop go on.
			ASSERT_EQ(1, StandIn_GetCount());
			EXPECT_STREQ(body, StandIn_GetName(0));
			int32_t count = 0;
			const uint64_t *values = StandIn_GetValues(0, &count);
			// Compares length and order as well as values. A call without arguments gives an empty
			// range, which matches Args written as {}. The texture address row shows an intended
			// reordering: it calls with 7, 1, 2 and expects 1, 2, 7.
			EXPECT_EQ(c.Args, std::vector<uint64_t>(values, values + count));
			EXPECT_EQ(c.HardwareResult, result);
		}
}

// The entry points around the device reach the back end that has one and
// report what it answered; the software renderer has no device to lose,
// rebuild or release.
TEST_F(GraphicsDispatch, DeviceEntryPointsReachTheirBackEnd)
{
	// One scenario: the kind in force, the answers the back end is told to give, the entry point,
	// the exact sequence of bodies it must reach, and its result.
	struct Case
	{
		const char *Name;
		int Kind;
		// The names carry no back-end prefix: "RecreateDevice" is used for Direct3D 9 and Direct3D
		// 11 rows alike. Bodies, by contrast, holds full names.
		std::vector<std::pair<const char *, int>> Answers;
		std::function<int()> Call;
		std::vector<std::string> Bodies;
		int Result;
	};
	// Named once because several rows share each entry point and differ only in kind and answers.
	const std::function<int()> restore = [] { return Graphics_RestoreAfterDeviceLost(); };
	const std::function<int()> restoreIfLost = [] { return Screen_HardwareRestoreIfLost(); };
	const std::function<int()> release = [] { return Screen_HardwareReleaseDevice(); };
	// The calls made to find out whether a device is lost, in order: it must exist, its scene is
	// ended, then its state is tested. Later stages extend this list by copying it, so each list
	// begins with the one before.
	const std::vector<std::string> lostTest = {"D3D9_Hardware_DeviceExists", "D3D9_Hardware_EnsureSceneEnded",
	                                           "D3D9_Hardware_TestCooperativeLevel"};
	// A device that is lost and can be made again is also asked whether a new try is due. Only if
	// it is does the rebuild follow.
	std::vector<std::string> lostAndDue = lostTest;
	lostAndDue.push_back("D3D9_Hardware_RecreateDue");
	std::vector<std::string> lostAndRebuilt = lostAndDue;
	lostAndRebuilt.push_back("D3D9_Hardware_RecreateDevice");
	// The rows follow restoreIfLost through its exits. TestCooperativeLevel answering 1 leads on
	// to a rebuild, 2 stops before it. Rows that must not rebuild set RecreateDevice to -1, so an
	// unwanted rebuild would show in the result as well as in the calls. Two rows depart from the
	// usual rule for a kind without a body: dialog-box mode reaches the Direct3D 9 body even in
	// software, and the re-send without Direct3D 11 returns -1, not 0.
	std::vector<Case> cases = {
		{"a failed restore with Direct3D 9 says so", ZQ_GRAPHICSAPI_D3D9, {{"RecreateDevice", -1}}, restore,
		 {"D3D9_Hardware_RecreateDevice"}, -1},
		{"restore with Direct3D 9", ZQ_GRAPHICSAPI_D3D9, {{"RecreateDevice", 0}}, restore,
		 {"D3D9_Hardware_RecreateDevice"}, 0},
		{"restore with Direct3D 11", ZQ_GRAPHICSAPI_D3D11, {{"RecreateDevice", 0}}, restore,
		 {"D3D11_Hardware_RecreateDevice"}, 0},
		{"no restore in software", ZQ_GRAPHICSAPI_SOFTWARE, {}, restore, {}, 0},
		{"no rebuild in software", ZQ_GRAPHICSAPI_SOFTWARE, {},
		 [] { return Graphics_RebuildPlatform(1, 800, 600, 32, 60); }, {}, 0},
		{"device release with Direct3D 9", ZQ_GRAPHICSAPI_D3D9, {{"ReleaseDevice", -1}}, release,
		 {"D3D9_Hardware_ReleaseDevice"}, -1},
		{"device release with Direct3D 11", ZQ_GRAPHICSAPI_D3D11, {}, release, {"D3D11_Hardware_ReleaseDevice"}, 0},
		{"no device release in software", ZQ_GRAPHICSAPI_SOFTWARE, {}, release, {}, 0},
		{"a lost device is not looked for without a device", ZQ_GRAPHICSAPI_D3D9, {}, restoreIfLost,
		 {"D3D9_Hardware_DeviceExists"}, 0},
		{"a device that is not lost stays", ZQ_GRAPHICSAPI_D3D9, {{"DeviceExists", 1}}, restoreIfLost, lostTest, 0},
		{"a device that cannot be made yet is not rebuilt", ZQ_GRAPHICSAPI_D3D9,
		 {{"DeviceExists", 1}, {"TestCooperativeLevel", 2}, {"RecreateDevice", -1}}, restoreIfLost, lostTest, 0},
		{"a lost device is rebuilt, with the rebuild's result", ZQ_GRAPHICSAPI_D3D9,
		 {{"DeviceExists", 1}, {"TestCooperativeLevel", 1}, {"RecreateDevice", -1}}, restoreIfLost, lostAndRebuilt,
		 -1},
		{"a lost device waits for the back end's pace after a failed try", ZQ_GRAPHICSAPI_D3D9,
		 {{"DeviceExists", 1}, {"TestCooperativeLevel", 1}, {"RecreateDue", 0}, {"RecreateDevice", -1}},
		 restoreIfLost, lostAndDue, 0},
		{"Direct3D 11 loses no device", ZQ_GRAPHICSAPI_D3D11, {{"DeviceExists", 1}, {"TestCooperativeLevel", 1}},
		 restoreIfLost, {}, 0},
		{"nor does the software renderer", ZQ_GRAPHICSAPI_SOFTWARE, {}, restoreIfLost, {}, 0},
		{"trim with Direct3D 9", ZQ_GRAPHICSAPI_D3D9, {},
		 [] {
			 // The result is the lambda's own 0; the row tests that idle textures are released
			 // before idle surfaces.
			 Screen_HardwareTrimWorkSurfaces();
			 return 0;
		 },
		 {"D3D9_Hardware_ReleaseIdleSysMemTextures", "D3D9_Hardware_ReleaseIdleSysMemSurfaces"}, 0},
		{"no trim in software", ZQ_GRAPHICSAPI_SOFTWARE, {},
		 [] {
			 // Here the empty call list is the whole test, since the 0 comes from the lambda.
			 Screen_HardwareTrimWorkSurfaces();
			 return 0;
		 },
		 {}, 0},
		{"dialog-box mode whatever the back end", ZQ_GRAPHICSAPI_SOFTWARE, {},
		 [] { return Screen_HardwareSetDialogBoxMode(1); }, {"D3D9_Hardware_SetDialogBoxMode"}, 0},
		{"re-send with Direct3D 11", ZQ_GRAPHICSAPI_D3D11, {}, [] { return Draw_HardwareReapplyDeviceState(); },
		 {"D3D11_Hardware_ReapplyDeviceState"}, -1},
		{"no re-send without it", ZQ_GRAPHICSAPI_D3D9, {}, [] { return Draw_HardwareReapplyDeviceState(); }, {},
		 -1},
		{"second start step of Direct3D 11", ZQ_GRAPHICSAPI_D3D11, {},
		 [] { return Graphics_HardwareFinishInitialize(); }, {"D3D11_Hardware_FinishInitialize"}, -1},
		{"none in software", ZQ_GRAPHICSAPI_SOFTWARE, {}, [] { return Graphics_HardwareFinishInitialize(); }, {},
		 0},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.Name);
		// Comes before the row's answers are set. Rows name only the answers they need and rely on
		// the defaults for the rest: the Direct3D 11 device release names none and expects 0,
		// straight after a row that set ReleaseDevice to -1.
		RecordingBackEnd_Install();
		for (const std::pair<const char *, int> &answer : c.Answers)
			RecordingBackEnd_SetAnswer(answer.first, answer.second);
		GraphicsApiKind = c.Kind;
		// Done after the installation and the answers, so that the recording holds only what the
		// entry point itself calls.
		StandIn_Clear();
		EXPECT_EQ(c.Result, c.Call());
		// The full sequence is compared, so an extra, missing or reordered call fails even when
		// the result is right.
		EXPECT_EQ(c.Bodies, GraphicsTest_Calls());
	}
	// Starts the last check from a fresh back end, apart from the answers used in the table.
	RecordingBackEnd_Install();
	// The restore keeps the screen mode.
	GraphicsApiKind = ZQ_GRAPHICSAPI_D3D9;
	StandIn_Clear();
	Graphics_RestoreAfterDeviceLost();
	// Checks the arguments, which the table above leaves out. They are compared as signed 64-bit
	// values, so the -1 entries can be written directly.
	EXPECT_EQ(std::vector<int64_t>({0, -1, -1, -1, -1}), GraphicsTest_LastArgs("D3D9_Hardware_RecreateDevice"));
}

// The software front screen is presented by a window timer that the
// target -4 starts, with or without a back end.
TEST_F(GraphicsDispatch, FrontBufferTimerStartsOnlyForTheFrontTarget)
{
	// A real start is needed because the timer belongs to the main window. No hardware kind is
	// chosen in this test, and the loop expects no back-end call for any target.
	ASSERT_EQ(0, GraphicsTest_Start());
	HWND window = Window_GetMainHandle();
	// Removes a timer that may already be running, which the first target would otherwise appear
	// to have started. The result is ignored, as there may be none.
	KillTimer(window, ZQ_FRONTBUFFER_TIMER_ID);
	// Only the last entry should start the timer. The others include the back screen, two other
	// negative targets and a positive value.
	const int targets[] = {ZQ_DRAWSCREEN_BACK, -3, -16, 0x04000001, ZQ_DRAWSCREEN_TARGET};
	for (int target : targets)
	{
		StandIn_Clear();
		EXPECT_EQ(0, Draw_HardwareFinishSetDrawTarget(target));
		EXPECT_EQ(0, StandIn_GetCount());
		// KillTimer succeeds only if the timer exists, so it serves as the probe and also clears
		// the timer before the next target. For ZQ_DRAWSCREEN_BACK both sides are false; for
		// ZQ_DRAWSCREEN_TARGET both must be true.
		EXPECT_EQ(target == ZQ_DRAWSCREEN_TARGET, KillTimer(window, ZQ_FRONTBUFFER_TIMER_ID) != 0) << target;
	}
	// Ends what the start at the top began. It comes after the loop because the timer checks need
	// the window handle.
	EXPECT_EQ(0, TerminateLibrary());
}

} // namespace
