// ZqGraphicsD3D11StateReapply.cpp
// The device-state cache as a whole: re-sending every cached state (after
// a present or a re-creation, with the force flag set), the draw settings
// after a device re-creation, the defaults at graphics start and the draw
// colour word.

#include "ZqGraphicsD3D11State.h"

#include "ZqGraphicsD3D11.h"
#include "ZqGraphicsD3D11Buffer.h"
#include "ZqGraphicsD3D11Constant.h"
#include "ZqGraphicsD3D11Start.h"
#include "ZqGraphicsD3D11StateObjects.h"
#include "ZqGraphicsWin.h"
#include "filters/ZqImageFilterHardware.h"

#include <float.h>
#include <string.h>

namespace
{

// The library cull mode of a cached D3D11 cull mode.
int LibraryCullMode(D3D11_CULL_MODE cull)
{
	// The rasterizer description stores the Direct3D value while D3D11_State_SetCullMode takes the
	// library's number, so it is converted back before being sent again. Anything but FRONT and
	// BACK gives 0.
	return cull == D3D11_CULL_FRONT ? 2 : cull == D3D11_CULL_BACK ? 1 : 0;
}

// Binds the standard constant buffers to their slots of both stages.
void BindStandardConstantBuffers(void)
{
	ConstantBufferRecord *const *standard = D3D11StandardBuffers;
	// This one check stands for all the standard buffers used below, which are read without a test
	// of their own, so they have to exist together.
	if (standard[ZQ_D3D11_CB_COMMON] == NULL)
		return;
	// The position in each array is the slot number the shaders read from. Slot 0 holds the common
	// buffer in both stages; the other three differ.
	ID3D11Buffer *vs[4] = {standard[ZQ_D3D11_CB_COMMON]->Buffer, standard[ZQ_D3D11_CB_VS_BASE]->Buffer,
	                       standard[ZQ_D3D11_CB_VS_OTHERMATRIX]->Buffer,
	                       standard[ZQ_D3D11_CB_VS_LOCALWORLDMATRIX]->Buffer};
	ID3D11Buffer *ps[4] = {standard[ZQ_D3D11_CB_COMMON]->Buffer, standard[ZQ_D3D11_CB_PS_BASE]->Buffer,
	                       standard[ZQ_D3D11_CB_PS_SHADOWMAP]->Buffer, standard[ZQ_D3D11_CB_FILTER]->Buffer};
	D3D11_State_SetVSConstantBuffers(0, 4, vs);
	D3D11_State_SetPSConstantBuffers(0, 4, ps);
}

} // namespace

// Feeds the cached values back through their own setters, then sends the input assembly and shader
// bindings, the targets and the constant buffers. Without a device it returns 0, where the two
// functions below return -1.
int D3D11_State_ReapplyAll(void)
{
	D3D11DeviceState &state = D3D11State;
	if (!D3D11_Dev_IsCreated())
		return 0;
	// The values passed are the ones already cached, so the flag is needed to have them sent
	// although nothing differs.
	state.Force = 1;
	state.StateChanged = 1;

	D3D11_State_SetFogEnable(state.FogEnable);
	// Passed as a copy, so that the setter's argument is not the cached field itself. The material
	// below is treated alike.
	D3D11_VIEWPORT viewport = state.Viewport;
	D3D11_State_SetViewport(&viewport);
	D3D11_Draw_ReapplyTexture();
	D3D11_State_ResetPipeline();
	D3D11_State_SetDrawMode(state.DrawMode);
	D3D11_Draw_SelectNormalShader();
	D3D11_State_SetDepthEnable(state.DepthStencilDesc.DepthEnable);
	// The setter takes a flag, so the stored write mask is turned back into 0 or 1.
	D3D11_State_SetDepthWriteEnable(state.DepthStencilDesc.DepthWriteMask == D3D11_DEPTH_WRITE_MASK_ALL);
	D3D11_State_SetDepthFunc(state.DepthStencilDesc.DepthFunc);
	D3D11_State_SetDepthBias(state.RasterizerDesc.DepthBias);
	D3D11_State_SetFillMode(state.RasterizerDesc.FillMode);
	D3D11_State_SetCullMode(LibraryCullMode(state.RasterizerDesc.CullMode));
	MaterialParams material = state.Material;
	D3D11_State_SetMaterial(&material);
	D3D11_State_SetSpecularEnable(state.SpecularEnable);
	D3D11_State_SetUseVertexDiffuseColor(state.UseVertexDiffuse);
	D3D11_State_SetUseVertexSpecularColor(state.UseVertexSpecular);

	// Input assembly and shaders straight from the cache.
	D3D11_Ctx_IASetPrimitiveTopology((D3D11_PRIMITIVE_TOPOLOGY)state.Topology);
	if (state.InputLayout != NULL)
	{
		D3D11_Ctx_IASetInputLayout(state.InputLayout);
		state.StateChanged = 1;
	}
	D3D11_State_SetVertexShader(state.VertexShader, state.VertexShaderNormal);
	if (state.IndexBuffer != NULL)
		D3D11_Ctx_IASetIndexBuffer(state.IndexBuffer, state.IndexFormat, 0);
	// A NULL shader is sent as well, which leaves the geometry stage off.
	D3D11_Ctx_GSSetShader(state.GeometryShader, NULL, 0);
	state.StateChanged = 1;
	D3D11_State_SetPixelShader(state.PixelShader, state.PixelShaderNormal);
	D3D11_State_SetVertexBuffer(state.VertexBuffer, state.VertexStride);
	D3D11_State_ApplyRenderTargets();
	D3D11_Ctx_RSSetViewports(1, &state.Viewport);

	for (ConstantBufferRecord *record : D3D11StandardBuffers)
		if (record != NULL)
		{
			// The buffers' contents have to be uploaded again even if no value changed, for
			// instance when the device is new.
			record->Dirty = 1;
			D3D11_ConstantBuffer_Update(record);
		}
	BindStandardConstantBuffers();
	// Left up, the flag would make every later apply rebuild its one-off objects and bind all
	// samplers again.
	state.Force = 0;
	return 0;
}

// Restores the settings that sit above the plain pipeline state, such as addressing, fog, matrices
// and lights, and ends with D3D11_State_ReapplyAll for the rest.
int D3D11_RestoreDrawSettings(void)
{
	D3D11DeviceState &state = D3D11State;
	if (!D3D11_Dev_IsCreated())
		return -1;
	state.Force = 1;
	state.StateChanged = 1;
	// Vertices still waiting in the batch are dropped, not drawn.
	D3D11Batch.VertexCount = 0;
	D3D11_Draw_RestoreSettings();

	if (state.AllMaxAnisotropy > 0)
		D3D11_State_SetMaxAnisotropy(state.AllMaxAnisotropy, -1);
	for (int i = 0; i < ZQ_D3D11_SAMPLER_COUNT; i++)
	{
		// A copy of the whole description, so that setting U cannot alter the V and W values still
		// to be passed. When one axis fails the later axes of that sampler are skipped, and the
		// loop goes on with the next sampler.
		const D3D11_SAMPLER_DESC desc = state.Samplers[i].Desc;
		if (D3D11_State_SetTextureAddressU(desc.AddressU, i) == 0 &&
		    D3D11_State_SetTextureAddressV(desc.AddressV, i) == 0)
			D3D11_State_SetTextureAddressW(desc.AddressW, i);
	}
	FloatMatrix transform = state.TextureTransform;
	D3D11_State_SetTextureTransform(state.TextureTransformUse, &transform);
	D3D11_State_SetPrimitiveTopology((D3D11_PRIMITIVE_TOPOLOGY)state.Topology);

	D3D11_State_SetFogEnable(state.FogEnable);
	D3D11_State_SetFogColor((uint32_t)state.FogColor);
	D3D11_State_SetFogRange(state.FogStart, state.FogEnd);
	D3D11_State_UpdateFogConstants();

	// The graphics core's matrices reach the matrix constants again.
	TransformState &matrices = GraphicsSystem.Transform;
	// All four are copied before the first setter runs, so none of these calls can change the
	// input of a later one.
	DoubleMatrix world = matrices.World, view = matrices.View, projection = matrices.Projection,
	             viewport = matrices.CameraViewport;
	SetWorldMatrixD(&world);
	SetViewMatrixD(&view);
	Camera_ApplyProjectionMatrixD(&projection);
	SetViewportMatrixD(&viewport);

	D3D11_State_UpdateAmbient();
	D3D11_State_SetLighting(state.Lighting);
	for (int i = 0; i < ZQ_D3D11_LIGHT_COUNT; i++)
		if (state.Lights[i].Type != 0)
		{
			LightParams light = state.Lights[i];
			D3D11_State_SetLightState(i, &light);
			D3D11_State_SetLightEnable(i, state.LightEnable[i]);
		}

	// D3D11_State_ReapplyAll raises and lowers the flag itself.
	state.Force = 0;
	return D3D11_State_ReapplyAll();
}

// Writes the default descriptions straight into the cache, sets the other defaults through their
// setters and finally sends everything with D3D11_State_ReapplyAll. The descriptions come first
// because the setters work on the same cached state.
int D3D11_Hardware_SetDefaultDeviceState(void)
{
	D3D11DeviceState &state = D3D11State;
	if (!D3D11_Dev_IsCreated())
		return -1;
	Filter_ResetShaderCache();
	state.Force = 1;

	D3D11_RASTERIZER_DESC &rasterizer = state.RasterizerDesc;
	// The zeroed bias, scissor and winding fields keep this description within the rasterizer
	// cache, at index 31.
	memset(&rasterizer, 0, sizeof(rasterizer));
	rasterizer.FillMode = D3D11_FILL_SOLID;
	rasterizer.CullMode = D3D11_CULL_NONE;
	rasterizer.DepthClipEnable = TRUE;
	rasterizer.MultisampleEnable = TRUE;

	D3D11_DEPTH_STENCIL_DESC &depth = state.DepthStencilDesc;
	// Depth testing starts off, with the comparison already in place for when it is enabled. The
	// cache index is 4.
	D3D11_FillDepthStencilDesc(&depth, D3D11_COMPARISON_LESS_EQUAL);

	memset(&state.BlendDesc, 0, sizeof(state.BlendDesc));
	// Blending off, so the source replaces the target. The blend apply reads this description only
	// in mode -1.
	for (D3D11_RENDER_TARGET_BLEND_DESC &target : state.BlendDesc.RenderTarget)
		target = {FALSE,           D3D11_BLEND_ONE,  D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD,
		          D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD, D3D11_COLOR_WRITE_ENABLE_ALL};

	for (D3D11SamplerCache &sampler : state.Samplers)
	{
		D3D11_SAMPLER_DESC &desc = sampler.Desc;
		// The zeroed LOD bias and border colour, together with the full LOD range set below, are
		// what the sampler cache requires. The result has index 389.
		memset(&desc, 0, sizeof(desc));
		desc.Filter = D3D11_FILTER_MIN_MAG_MIP_POINT;
		desc.AddressU = desc.AddressV = desc.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
		desc.MaxAnisotropy = 16;
		desc.ComparisonFunc = D3D11_COMPARISON_ALWAYS;
		desc.MinLOD = -FLT_MAX;
		desc.MaxLOD = FLT_MAX;
	}
	DrawSettings &draw = GraphicsSystem.Draw;
	for (int i = 0; i < ZQ_D3D11_SAMPLER_COUNT; i++)
	{
		int32_t *modes[3] = {&draw.TextureAddressU[i], &draw.TextureAddressV[i], &draw.TextureAddressW[i]};
		// Direct3D has no address mode 0, so an unset entry becomes CLAMP; modes already chosen
		// are kept.
		for (int32_t *mode : modes)
			if (*mode == 0)
				*mode = D3D11_TEXTURE_ADDRESS_CLAMP;
	}

	D3D11_State_SetSamplerFilter(D3D11_FILTER_MIN_MAG_MIP_POINT, -1);
	state.DrawMode = 0;
	D3D11_State_SetMaxAnisotropy(16, -1);
	FloatMatrix identity;
	Math_LoadIdentityMatrix(&identity);
	D3D11_State_SetTextureTransform(0, &identity);
	D3D11_State_SetLighting(1);
	MaterialParams material;
	// Members not set below remain zero.
	memset(&material, 0, sizeof(material));
	material.Diffuse = {0.8f, 0.8f, 0.8f, 1.0f};
	material.Specular = {0.8f, 0.8f, 0.8f, 0.0f};
	material.Power = 20.0f;
	D3D11_State_SetMaterial(&material);
	D3D11_State_SetUseVertexDiffuseColor(1);
	D3D11_State_SetUseVertexSpecularColor(1);
	D3D11_State_SetSpecularEnable(1);
	D3D11_State_SetFogEnable(0);
	D3D11_State_SetFogColor(0);
	state.FogMode = 0;
	D3D11_State_SetFogRange(0.0f, 1.0f);
	state.FogDensity = 1.0f;
	// Written directly into the cache, so D3D11_State_UpdateAmbient has to follow to carry it on.
	state.GlobalAmbient = FloatColor{0.0f, 0.0f, 0.0f, 0.0f};
	D3D11_State_UpdateAmbient();
	D3D11_State_SetViewportRect(0.0f, 0.0f, (float)GraphicsSystem.MainWidth, (float)GraphicsSystem.MainHeight);

	D3D11_Draw_ResetState();

	const D3D11WindowTarget &main = D3D11WindowTargets.Entries[0];
	D3D11_State_SetRenderTarget(main.BackBuffer, main.BackBufferTarget, 0);
	// With params[7] at 0, blend mode 0 uses cache slot 0, the one that does not keep the target
	// alpha.
	const int params[8] = {0, 0, 0, 0, 0, 0, 0, 0};
	D3D11_State_SetBlendMode(0, params);
	D3D11_State_SetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);

	state.Force = 0;
	D3D11_State_ReapplyAll();
	state.StateChanged = 1;
	D3D11_Batch_Reset();
	return 0;
}

// Packs the brightness colour and the blend parameter into one vertex colour. With a brightness of
// 0xFF8040, a blend mode other than 0 and a parameter of 128, the result is 0x80FF8040 in the BGRA
// layout and 0x804080FF otherwise.
uint32_t D3D11_PackDrawColor(void)
{
	const DrawSettings &draw = GraphicsSystem.Draw;
	// Blend mode 0 ignores the parameter and is fully opaque. In other modes only the low eight
	// bits count, so 256 would give 0.
	uint32_t alpha = draw.BlendMode != 0 ? (uint32_t)draw.BlendParam & 0xFF : 255;
	uint32_t red = (draw.BrightColor >> 16) & 0xFF, green = (draw.BrightColor >> 8) & 0xFF,
	         blue = draw.BrightColor & 0xFF;
	// The layout has to match the vertex format in use, or red and blue change places.
	if (GraphicsSystem.VertexColorBgra)
		return alpha << 24 | red << 16 | green << 8 | blue;
	return alpha << 24 | blue << 16 | green << 8 | red;
}
