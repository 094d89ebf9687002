// ZqGraphicsD3D11Draw.cpp
// The vertex batch and its flush, the draw preparation, the draw path's
// cached setters, the 2D pixel-shader choice and the draw colour.

#include "ZqGraphicsD3D11Draw.h"

#include "ZqASyncLoad.h"
#include "ZqGraphicsD3D11.h"
#include "ZqGraphicsD3D11Buffer.h"
#include "ZqGraphicsD3D11Constant.h"
#include "ZqGraphicsD3D11Shader.h"
#include "ZqGraphicsD3D11Shaders.h"
#include "ZqGraphicsD3D11Start.h"
#include "ZqGraphicsD3D11State.h"
#include "ZqGraphicsD3D11StateObjects.h"
#include "ZqLog.h"
#include "ZqModel.h"
#include "ZqSystemWin.h"

#include <string.h>

// Collects 2D vertices in a mapped buffer and draws them together, while a cache of textures,
// blend settings and switches decides which pixel shader and vertex layout they use. A draw first
// prepares the state from the draw settings, then sets its texture, lets the shader choice run if
// something changed, and finally appends vertices. The cached setters draw the waiting batch
// before they store a new value, because those vertices belong to the old state. The choice sets
// the vertex mode, which fixes the vertex size, so it has to run before space is reserved. The
// cache and the batch are global and shared by every function here.
D3D11DrawState D3D11Draw;

namespace
{

// The alpha-test comparison the shaders take as "greater" (their plain
// variant).
const int CMP_GREATER = 5;
// The hard border uses this one, so a pixel whose alpha equals the border position still passes.
// Both numbers are those of D3D11_COMPARISON_FUNC.
const int CMP_GREATER_EQUAL = 7;

bool DeviceExists(void)
{
	return D3D11_Dev_IsCreated() != 0;
}

// Whether a cached setter must act; it then draws the batch first unless
// the force flag re-sends the cache.
bool BeginChange(bool equal)
{
	// Callers must ask before they write their fields: the flush below still needs the old values
	// to draw the waiting vertices.
	if (!D3D11_State_MustSend(equal))
		return false;
	if (!D3D11State.Force)
		D3D11_Draw_FlushForChange();
	return true;
}

// Maps the batch buffer when it is not mapped; the cursor then points at
// its start. False when it cannot be mapped: no cursor is left.
bool MapBatch(void)
{
	D3D11BatchState &batch = D3D11Batch;
	if (batch.Mapped != NULL)
		return true;
	// Cleared before the attempt, so a failed mapping cannot leave a pointer into a buffer that is
	// no longer mapped.
	batch.Cursor = NULL;
	return D3D11_Batch_Reset() == 0 && batch.Mapped != NULL;
}

// The soft-border factor of the blend texture's border mode: scale and
// shift of the blend texture's alpha for border position b and range w.
void SoftBorderFactor(int b, int w, float *scale, float *shift)
{
	if (w > 128)
	{
		*scale = 1.0f;
		// The shift falls from 1 to -1 as the border position rises. Position 0 gives o = 512 and
		// shift 1.0, position 128 gives q = 257, o = 255 and shift -1/255, position 255 gives o =
		// 0 and shift -1.0.
		int q = b * 512 / 255, o = 512 - q;
		*shift = o >= 256 ? (float)((o - 256) * 255 / 256) / 255.0f : (float)(255 - o * 255 / 256) / -255.0f;
	}
	else if (w > 64)
	{
		*scale = 2.0f;
		// The sign changes at h = 256, which is position 85 (85 * 768 / 255). Position 0 gives a
		// shift of 128/255, about 0.5.
		int h = b * 768 / 255;
		*shift = h <= 256 ? (float)((256 - h) * 128 / 256) / 255.0f : (float)(255 - (768 - h) * 255 / 512) / -255.0f;
	}
	else
	{
		*scale = 4.0f;
		// The steepest ramp: position 0 gives 64/255, about 0.25, and the shift reaches 0 at
		// position 51, where h = 51 * 1280 / 255 = 256.
		int h = b * 1280 / 255;
		*shift = h <= 256 ? (float)((256 - h) * 64 / 256) / 255.0f : (float)(255 - (1280 - h) * 255 / 1024) / -255.0f;
	}
}

// The alpha test a selection applies: on or off, comparison, reference.
struct AlphaTestChoice
{
	int On;
	// A D3D11_COMPARISON_FUNC number, or 0 while the test is off. The shader choice replaces that
	// 0 before it sends the state.
	int Comparison;
	int Reference;
};

// The cached test, else the given default (comparison 0: off).
AlphaTestChoice CachedOr(int comparison, int reference)
{
	const D3D11DrawState &d = D3D11Draw;
	// A mode of -1 means that no test was set, as after a reset. With defaults 5 and 16 the result
	// is then "greater than 16"; a cached mode 7 with reference 100 wins over them.
	if (d.AlphaTestMode != -1)
		return AlphaTestChoice{1, d.AlphaTestMode, d.AlphaTestRef};
	return AlphaTestChoice{comparison != 0, comparison, reference};
}

// Each depth setting of a group when depth is on; depth off clears the
// write enable too.
void ApplyDepth(int enable, int write, int func, int bias)
{
	if (enable)
	{
		D3D11_State_SetDepthEnable(1);
		D3D11_State_SetDepthWriteEnable(write);
		// The settings hold the device's own comparison numbers, so the cast needs no translation
		// table.
		D3D11_State_SetDepthFunc((D3D11_COMPARISON_FUNC)func);
		D3D11_State_SetDepthBias(bias);
		return;
	}
	D3D11_State_SetDepthEnable(0);
	// The comparison and the bias keep their last values while depth is off. The mask is looked at
	// first, so the write switch is not sent again when it is already zero.
	if (D3D11State.DepthStencilDesc.DepthWriteMask != D3D11_DEPTH_WRITE_MASK_ZERO)
		D3D11_State_SetDepthWriteEnable(0);
}

void ApplyTextureAddresses(bool fromSettings)
{
	const DrawSettings &draw = GraphicsSystem.Draw;
	for (int i = 0; i < ZQ_D3D11_SAMPLER_COUNT; i++)
	{
		if (fromSettings)
		{
			D3D11_TEXTURE_ADDRESS_MODE u = (D3D11_TEXTURE_ADDRESS_MODE)draw.TextureAddressU[i],
			                           v = (D3D11_TEXTURE_ADDRESS_MODE)draw.TextureAddressV[i];
			// One call covers both directions when they agree; otherwise each direction is sent
			// separately.
			if (u == v)
				D3D11_State_SetTextureAddress(u, i);
			else
			{
				D3D11_State_SetTextureAddressU(u, i);
				D3D11_State_SetTextureAddressV(v, i);
			}
			continue;
		}
		// Without the address flag every sampler goes back to clamping. The test reads the state's
		// own description, so wrapping left by an earlier draw is found whichever path set it.
		const D3D11_SAMPLER_DESC &desc = D3D11State.Samplers[i].Desc;
		if (desc.AddressU != D3D11_TEXTURE_ADDRESS_CLAMP || desc.AddressV != D3D11_TEXTURE_ADDRESS_CLAMP)
			D3D11_State_SetTextureAddress(D3D11_TEXTURE_ADDRESS_CLAMP, i);
	}
}

// The two texture switches of a preparation's flags and blend mode.
void TextureSwitches(int flags, int blendMode, int *alphaTest, int *alphaBlend)
{
	*alphaTest = *alphaBlend = 0;
	// A draw without a texture, or one not asked to be transparent, gets neither switch, whatever
	// alpha the graph has.
	if ((flags & ZQ_D3D11_PREPARE_TEXTURE) == 0 || (flags & ZQ_D3D11_PREPARE_TRANSPARENT) == 0)
		return;
	if ((flags & (ZQ_D3D11_PREPARE_ALPHA | ZQ_D3D11_PREPARE_ALPHA_TEST)) == 0)
		return;
	*alphaTest = (flags & ZQ_D3D11_PREPARE_ALPHA_TEST) != 0;
	// Linear filtering mixes neighbouring texels and so makes partial alpha at the edges of a
	// cut-out image. An on-or-off test cannot show that, so blending takes over below.
	bool bilinear = (flags & ZQ_D3D11_PREPARE_PIXEL_EXACT) == 0 && GraphicsSystem.Draw.DrawMode == 1;
	// Example: a graph with only the alpha-test flag in blend mode 0 gets test 1, blend 0 with
	// draw mode 0, but test 0, blend 1 with draw mode 1.
	if ((blendMode != 0 && blendMode != 8) || bilinear)
	{
		*alphaBlend = 1;
		*alphaTest = 0;
	}
	else
		*alphaBlend = (flags & ZQ_D3D11_PREPARE_ALPHA) != 0;
}

} // namespace

// The shadow maps of the draw settings into view slots 8-10 with clamped,
// linear samplers; the views to bind grow to cover them.
int D3D11_Draw_CollectShadowMapViews(ID3D11ShaderResourceView **views, int count)
{
	const DrawSettings &draw = GraphicsSystem.Draw;
	for (int i = 0; i < 3; i++)
	{
		if (draw.ShadowMapSlots[i] <= 0)
			continue;
		ShadowMapRecord *record = ShadowMap_RecordFromHandle(draw.ShadowMapSlots[i], 0);
		D3D11TargetViews target;
		// A slot whose handle is stale or whose map has no views is passed over, and its entry
		// keeps the caller's NULL.
		if (record == NULL || D3D11_GetShadowMapTargetViews(record, &target) < 0)
			continue;
		views[8 + i] = target.View;
		D3D11_State_SetTextureAddressUVW(D3D11_TEXTURE_ADDRESS_CLAMP, D3D11_TEXTURE_ADDRESS_CLAMP,
		                                 D3D11_TEXTURE_ADDRESS_CLAMP, 8 + i);
		D3D11_State_SetSamplerFilter(D3D11_FILTER_MIN_MAG_MIP_LINEAR, 8 + i);
		// The count is the highest used slot plus one. With a map in the second slot alone it
		// becomes 10, and the unused entries below it are bound as they stand. The caller's array
		// therefore needs 11 entries, cleared beforehand.
		count = 9 + i;
	}
	return count;
}

// ---------------------------------------------------------------------------
// The batch

int D3D11_Draw_LayoutOf(int kind, int mode)
{
	// For kind 0 the vertex mode is itself the layout index, with 1 for a mode out of range. Other
	// kinds use layouts 3 and 4.
	if (kind == 0)
		return mode >= 0 && mode <= 2 ? mode : 1;
	return mode == 0 ? 3 : 4;
}

int D3D11_Draw_BatchCapacity(int layout)
{
	// Whole vertices that fit the buffer; the remainder of the division stays unused.
	return ZQ_D3D11_BATCH_BYTES / D3D11VertexLayouts[layout].Stride;
}

void *D3D11_Draw_Reserve(int count, D3D11_PRIMITIVE_TOPOLOGY topology)
{
	D3D11DrawState &d = D3D11Draw;
	D3D11BatchState &batch = D3D11Batch;
	// Deferred drawing was asked for earlier, so it must reach the target before these vertices
	// do.
	if (ZM1_IsDeferredDrawPending())
		ZM1_FlushDeferredDraw();
	int layout = D3D11_Draw_LayoutOf(0, d.VertexMode);
	// A batch has one kind and one topology. The comparison with the capacity is "greater or
	// equal", so a batch is drawn before it would become exactly full.
	if (d.VertexKind != 0 || d.Topology != (int32_t)topology ||
	    batch.VertexCount + count >= D3D11_Draw_BatchCapacity(layout))
	{
		// The new topology is stored after this call, because the flush draws the waiting vertices
		// with the old one.
		D3D11_Hardware_FlushVertices(0, 0);
		d.Topology = (int32_t)topology;
	}
	// Without a mapped buffer there is nowhere to write: the draw is
	// refused rather than written through a missing cursor.
	if (!MapBatch() || batch.Cursor == NULL || count >= D3D11_Draw_BatchCapacity(layout))
		return NULL;
	// The vertices count as present from here on, so the caller must fill all of them before
	// anything can flush the batch.
	void *at = batch.Cursor;
	batch.Cursor += (size_t)count * (size_t)D3D11VertexLayouts[layout].Stride;
	batch.VertexCount += count;
	return at;
}

int D3D11_Hardware_FlushVertices(int kind, int fromLoadingThread)
{
	// The call repeats itself on the main thread with the flag at 0, which keeps it from being
	// handed over again.
	if (fromLoadingThread)
		return Async_CallOnMainThread(fromLoadingThread, [=] { return D3D11_Hardware_FlushVertices(kind, 0); });
	if (!DeviceExists())
		return -1;
	D3D11DrawState &d = D3D11Draw;
	D3D11BatchState &batch = D3D11Batch;
	int count = batch.VertexCount;
	// The count is taken first: nothing below may draw the batch again.
	batch.VertexCount = 0;
	// The count is already zero, so when the program is ending or the draw is to be skipped the
	// waiting vertices are discarded, not kept for later.
	if (count != 0 && !System_IsEndRequested() && !d.Skip)
	{
		int layout = D3D11_Draw_LayoutOf(d.VertexKind, d.VertexMode);
		const D3D11VertexLayout &entry = D3D11VertexLayouts[layout];
		if (batch.Mapped != NULL)
		{
			// Direct3D 11 cannot draw from a buffer that is still mapped. The pointers are cleared
			// with it, which makes the mapping at the end of the flush take place.
			D3D11_Ctx_Unmap_Async(batch.Buffer, 0, 0);
			batch.Mapped = NULL;
			batch.Cursor = NULL;
		}
		D3D11_State_SetPrimitiveTopology((D3D11_PRIMITIVE_TOPOLOGY)d.Topology);
		D3D11_State_SetInputLayout(entry.InputLayout);
		if (layout == ZQ_D3D11_LAYOUT_3D_NORMAL)
			Graphics_D3D11_Shader_Normal3DDraw_Setup();
		else
			D3D11_State_SetVertexShader(entry.VertexShader, 1);
		D3D11_State_ClearGeometryShader();
		D3D11_State_SetVertexBuffer(batch.Buffer, entry.Stride);
		// The setters above may only note a change; it has to reach the context before the draw
		// call.
		D3D11_State_ApplyPending();
		D3D11_Ctx_Draw((UINT)count, 0);
		GraphicsSystem.DrawCallsThisFrame++;
	}
	// Stored after the draw, since the layout of the drawn vertices was looked up with the old
	// kind.
	if (kind >= 0)
		d.VertexKind = kind;
	if (batch.Buffer != NULL)
		MapBatch();
	// Back to the start in every case. If nothing was drawn the buffer is still mapped and its
	// contents are simply overwritten; if mapping failed the cursor is NULL and the next
	// reservation is refused.
	batch.Cursor = batch.Mapped;
	return 0;
}

void D3D11_Draw_FlushForChange(void)
{
	// Kind -1 keeps the vertex kind, so a state change does not turn the batch into another sort.
	D3D11_Hardware_FlushVertices(-1, 0);
	if (ZM1_IsDeferredDrawPending())
		ZM1_FlushDeferredDraw();
}

// ---------------------------------------------------------------------------
// The draw colour

int D3D11_Hardware_RefreshDrawColor(void)
{
	if (!DeviceExists())
		return -1;
	// The packed colour is copied into each vertex as it is appended. Vertices already in the
	// batch keep their old colour, so no flush is needed here.
	D3D11Draw.Color = D3D11_PackDrawColor();
	return 0;
}

// ---------------------------------------------------------------------------
// Cached setters

int D3D11_Draw_SetTexture(ID3D11Texture2D *texture, ID3D11ShaderResourceView *view)
{
	D3D11DrawState &d = D3D11Draw;
	if (!DeviceExists())
		return -1;
	if (!BeginChange(d.Texture == texture && d.TextureView == view))
		return 0;
	// Going from a texture to none, or back, changes the vertex mode and the shader family.
	// Swapping one texture for another only needs the views bound again, which TextureChanged asks
	// for.
	if ((d.TextureView == NULL) != (view == NULL))
		d.SelectionNeeded = 1;
	d.Texture = texture;
	d.TextureView = view;
	d.TextureChanged = 1;
	return 0;
}

int D3D11_Draw_SetBlendTexture(ID3D11Texture2D *texture, ID3D11ShaderResourceView *view, int width, int height)
{
	D3D11DrawState &d = D3D11Draw;
	if (!DeviceExists())
		return -1;
	if (!BeginChange(d.BlendTexture == texture && d.BlendTextureView == view && d.BlendWidth == width &&
	                 d.BlendHeight == height))
		return 0;
	// Only the view's presence decides between the one-texture and the two-texture vertex layout.
	if ((d.BlendTextureView == NULL) != (view == NULL))
		d.SelectionNeeded = 1;
	d.BlendTexture = texture;
	d.BlendTextureView = view;
	d.BlendWidth = width;
	d.BlendHeight = height;
	// A width of 256 gives 0.00390625. Zero gives 0 instead of a division by zero, which is the
	// case when the blend texture is removed.
	d.BlendInvWidth = width > 0 ? 1.0f / (float)width : 0.0f;
	d.BlendInvHeight = height > 0 ? 1.0f / (float)height : 0.0f;
	d.TextureChanged = 1;
	return 0;
}

int D3D11_Draw_SetBlendGraphParam(int mode, const int *params)
{
	D3D11DrawState &d = D3D11Draw;
	if (!DeviceExists())
		return -1;
	if (mode < 0 || mode > 2)
		return -1;
	// Values that the mode does not use, or that come with NULL params, keep their cached state
	// and so do not count as a change. Mode 0 reads one integer, mode 1 reads two.
	int ratio = d.BlendRatio, border = d.BorderParam, range = d.BorderRange;
	if (mode == 0 && params != NULL)
		ratio = params[0];
	else if (mode == 1 && params != NULL)
	{
		border = params[0];
		range = params[1];
	}
	if (!BeginChange(d.BlendTextureMode == mode && d.BlendRatio == ratio && d.BorderParam == border &&
	                 d.BorderRange == range))
		return 0;
	d.BlendTextureMode = mode;
	d.BlendRatio = ratio;
	d.BorderParam = border;
	d.BorderRange = range;
	d.SelectionNeeded = 1;
	return 0;
}

int D3D11_Draw_SetBlendMode(int mode, const int params[7], int textureAlphaTest, int textureAlphaBlend)
{
	D3D11DrawState &d = D3D11Draw;
	if (!DeviceExists())
		return -1;
	// The size is taken from the cached field because params is a pointer here, and its sizeof
	// would be that of a pointer. The caller must supply all seven integers.
	if (!BeginChange(d.BlendMode == mode && memcmp(d.BlendParams, params, sizeof(d.BlendParams)) == 0 &&
	                 d.TextureAlphaTest == textureAlphaTest && d.TextureAlphaBlend == textureAlphaBlend))
		return 0;
	d.BlendMode = mode;
	memcpy(d.BlendParams, params, sizeof(d.BlendParams));
	d.TextureAlphaTest = textureAlphaTest;
	d.TextureAlphaBlend = textureAlphaBlend;
	d.SelectionNeeded = 1;
	return 0;
}

int D3D11_Draw_SetAlphaTest(int comparison, int reference)
{
	D3D11DrawState &d = D3D11Draw;
	if (!DeviceExists())
		return -1;
	// A comparison of -1 removes the test and lets the shader choice fall back to its own default.
	if (!BeginChange(d.AlphaTestMode == comparison && d.AlphaTestRef == reference))
		return 0;
	d.AlphaTestMode = comparison;
	d.AlphaTestRef = reference;
	d.SelectionNeeded = 1;
	return 0;
}

namespace
{

// A switch of the draw path; the shader choice runs again after it.
int SetSwitch(int32_t *field, int on)
{
	if (!DeviceExists())
		return -1;
	if (!BeginChange(*field == on))
		return 0;
	*field = on;
	D3D11Draw.SelectionNeeded = 1;
	return 0;
}

void WriteIgnoreTextureColor(void)
{
	// The buffer data can be absent, for instance before the constant buffers exist; the switches
	// are then kept in the draw state alone.
	D3D11ConstBufferPSBase *base = D3D11_StandardBufferData<D3D11ConstBufferPSBase>(ZQ_D3D11_CB_PS_BASE);
	if (base == NULL)
		return;
	const D3D11DrawState &d = D3D11Draw;
	float color = d.IgnoreTextureColor ? 1.0f : 0.0f;
	base->IgnoreTextureColor[0] = base->IgnoreTextureColor[1] = base->IgnoreTextureColor[2] = color;
	base->IgnoreTextureColor[3] = d.IgnoreTextureAlpha ? 1.0f : 0.0f;
	base->NoLightAngleAttenuation = d.PixelFlag;
	// Without this mark the changed values would stay in the memory copy.
	D3D11StandardBuffers[ZQ_D3D11_CB_PS_BASE]->Dirty = 1;
}

} // namespace

int D3D11_Draw_SetIgnoreTextureColor(int on)
{
	// The order matters: SetSwitch may draw the waiting batch, which must still see the old
	// constants, so they are written afterwards.
	int result = SetSwitch(&D3D11Draw.IgnoreTextureColor, on);
	WriteIgnoreTextureColor();
	return result;
}

int D3D11_Draw_SetIgnoreTextureAlpha(int on)
{
	int result = SetSwitch(&D3D11Draw.IgnoreTextureAlpha, on);
	WriteIgnoreTextureColor();
	return result;
}

int D3D11_Draw_SetPixelFlag(int on)
{
	int result = SetSwitch(&D3D11Draw.PixelFlag, on);
	WriteIgnoreTextureColor();
	return result;
}

int D3D11_Draw_SetKeepTargetAlpha(int on)
{
	// This switch has no shader constant. The shader choice passes it on as the eighth blend
	// parameter.
	return SetSwitch(&D3D11Draw.KeepTargetAlpha, on);
}

// ---------------------------------------------------------------------------
// The draw preparation

void D3D11_Draw_PrepareIfNeeded(int flags)
{
	if (D3D11State.StateChanged || GraphicsSystem.StateChanged || flags != D3D11Draw.PreparedFlags)
		D3D11_Draw_Prepare(flags);
}

int D3D11_Draw_Prepare(int flags)
{
	if (!DeviceExists())
		return -1;
	D3D11DrawState &d = D3D11Draw;
	GraphicsSystemState &g = GraphicsSystem;
	const DrawSettings &draw = g.Draw;
	D3D11State.StateChanged = 0;
	g.StateChanged = 0;

	if ((flags & ZQ_D3D11_PREPARE_LIGHTING) && !g.LightingOff)
	{
		// Changed lights are sent through the light module, which takes the place of the plain
		// switch.
		if (g.Lights.Changed)
			Light_RefreshDeviceLights();
		else
			D3D11_State_SetLighting(1);
	}
	else
		D3D11_State_SetLighting(0);
	if (g.MaterialChanged)
	{
		g.MaterialChanged = 0;
		MaterialParams material = g.Material;
		D3D11_State_SetMaterial(&material);
	}
	// The draw settings have no material-colour switches: the vertex
	// colours serve.
	D3D11_State_SetUseVertexDiffuseColor(1);
	D3D11_State_SetUseVertexSpecularColor(1);
	D3D11_State_SetSpecularEnable((flags & ZQ_D3D11_PREPARE_SPECULAR) != 0 && !draw.SpecularOff);

	if (flags & ZQ_D3D11_PREPARE_DEPTH_3D)
		ApplyDepth(draw.ZEnable3D, draw.ZWrite3D, draw.ZFunc3D, draw.ZBias3D);
	else
		ApplyDepth(draw.ZEnable2D, draw.ZWrite2D, draw.ZFunc2D, draw.ZBias2D);
	// Any value but wireframe becomes solid, so a zeroed setting, which is no valid fill mode, is
	// still usable.
	D3D11_State_SetFillMode(draw.FillMode == D3D11_FILL_WIREFRAME ? D3D11_FILL_WIREFRAME : D3D11_FILL_SOLID);
	D3D11_State_SetFogEnable(draw.FogEnable && (flags & ZQ_D3D11_PREPARE_FOG) ? 1 : 0);

	// With the keep flag the blend state, the alpha test and the pixel shader stay as the caller
	// set them.
	if ((flags & ZQ_D3D11_PREPARE_KEEP_BLEND) == 0)
	{
		int alphaTest, alphaBlend;
		TextureSwitches(flags, draw.BlendMode, &alphaTest, &alphaBlend);
		D3D11_Draw_SetBlendMode(draw.BlendMode, draw.CustomBlendParams, alphaTest, alphaBlend);
		D3D11_Draw_SetAlphaTest(draw.AlphaTestMode, draw.AlphaTestRef);
		const D3D11DeviceState &state = D3D11State;
		// The last condition catches a pixel shader that was set from elsewhere: the cache alone
		// would see no change, and the draw would run with the foreign shader.
		if (d.SelectionNeeded || d.TextureChanged ||
		    (g.ShadersUsable && (state.PixelShader == NULL || !state.PixelShaderNormal)))
			D3D11_Draw_SelectNormalShader();
	}

	D3D11_State_SetDrawMode(draw.DrawMode >= 0 && draw.DrawMode <= 2 ? draw.DrawMode : 0);
	if (draw.MaxAnisotropy >= 1)
		D3D11_State_SetMaxAnisotropy(draw.MaxAnisotropy, -1);
	if (flags & ZQ_D3D11_PREPARE_CULL)
		D3D11_State_SetCullMode(draw.CullMode);
	else
		D3D11_State_SetCullMode(0);
	TransformState &transform = g.Transform;
	// The matrix is sent once and then again only after someone clears this mark.
	if (!transform.TextureTransformSent)
	{
		FloatMatrix matrix = transform.TextureTransform;
		D3D11_State_SetTextureTransform(transform.TextureTransformUse, &matrix);
		transform.TextureTransformSent = 1;
	}
	ApplyTextureAddresses((flags & ZQ_D3D11_PREPARE_ADDRESS) != 0);

	d.PreparedFlags = flags;
	// The setters above raised the changed flag for what they sent; the
	// state now matches these flags.
	D3D11State.StateChanged = 0;
	g.StateChanged = 0;
	return 0;
}

// ---------------------------------------------------------------------------
// The 2D pixel-shader choice

int D3D11_Draw_SelectNormalShader(void)
{
	if (!DeviceExists())
		return -1;
	D3D11DrawState &d = D3D11Draw;
	D3D11DeviceState &state = D3D11State;
	// The batch holds vertices of the old mode and state: they go first.
	if (!state.Force && D3D11Batch.VertexCount != 0)
		D3D11_Draw_FlushForChange();
	d.SelectionNeeded = 0;
	d.TextureChanged = 0;
	state.StateChanged = 1;

	// A blend texture counts only together with a main texture; alone it leaves the untextured
	// mode.
	bool texture = d.TextureView != NULL, blendTexture = texture && d.BlendTextureView != NULL;
	bool anySwitch = d.TextureAlphaTest || d.TextureAlphaBlend;
	// The -1 left by a reset, or any number outside the table, is treated as mode 0.
	int m = d.BlendMode < 0 || d.BlendMode >= ZQ_D3D11_BLEND_MODE_COUNT ? 0 : d.BlendMode;
	if (m == 3)
		m = 16;
	else if (m == 0)
	{
		if (GraphicsSystem.Draw.TargetHasAlpha)
			m = 14;
		// This comes after the target-alpha row and overrides it: mode 0 with a transparent
		// texture on a target with alpha first picks 14 and ends with 1.
		if (texture && (blendTexture ? d.BlendTextureMode == 1 || anySwitch : d.TextureAlphaBlend != 0))
			m = 1;
	}
	const BlendModeRow *row = &BlendModeTable[m];
	bool blendOn = row->Blend.BlendEnable != FALSE;
	bool depthOn = state.DepthStencilDesc.DepthEnable != FALSE;
	int ignoreAlpha = !anySwitch && (!depthOn || blendTexture) ? 1 : 0;

	AlphaTestChoice test = {0, 0, 0};
	FloatColor factor = {0.0f, 0.0f, 0.0f, 0.0f};
	bool hasFactor = false;
	int mode, group = 0, variant;
	if (!texture)
	{
		mode = 0;
		test = CachedOr(0, 0);
		variant = D3D11_UsesAlphaTestShader(test.On, test.Comparison);
	}
	else if (!blendTexture)
	{
		mode = 1;
		// Three defaults in order: a cut-out texture keeps alpha above 16, a blending row that
		// discards drops alpha 0, and otherwise the test is off. A test set by the caller replaces
		// them.
		test = CachedOr(d.TextureAlphaTest ? CMP_GREATER : blendOn && row->Discard ? CMP_GREATER : 0,
		                d.TextureAlphaTest ? 16 : 0);
		variant = D3D11_UsesAlphaTestShader(test.On, test.Comparison);
	}
	else
	{
		mode = 2;
		group = d.BlendTextureMode + 1;
		if (d.BlendTextureMode == 1)
		{
			int b = d.BorderParam, w = d.BorderRange;
			// At position 255 nothing of the image is to appear, so the flush throws the vertices
			// away.
			d.Skip = b == 255;
			hasFactor = true;
			if (w <= 1)
			{
				// A range of 0 or 1 is a hard edge: position 100 keeps alpha from 100 up, without
				// blending through row 0. Position 0 would keep everything, so it becomes 1 when
				// the texture has transparency. The caller's own alpha test is not consulted.
				test = AlphaTestChoice{1, CMP_GREATER_EQUAL, b == 0 && anySwitch ? 1 : b};
				m = 0;
				row = &BlendModeTable[0];
				variant = 1;
				factor = FloatColor{0.0f, 0.0f, 1.0f, 0.0f};
			}
			else
			{
				variant = 0;
				float scale, shift;
				SoftBorderFactor(b, w, &scale, &shift);
				factor = FloatColor{0.0f, 0.0f, scale, shift};
			}
		}
		else
		{
			bool fallback = d.BlendTextureMode == 0 ? anySwitch || blendOn : blendOn;
			test = CachedOr(fallback ? CMP_GREATER : 0, 0);
			variant = D3D11_UsesAlphaTestShader(test.On, test.Comparison);
			if (d.BlendTextureMode == 0)
			{
				hasFactor = true;
				// The ratio becomes a fraction: 255 gives 1.0, 128 gives about 0.502.
				factor = FloatColor{1.0f, 1.0f, 1.0f, (float)d.BlendRatio / 255.0f};
			}
		}
	}
	// Otherwise a border position of 255 used earlier would go on suppressing later draws.
	if (d.BlendTextureMode != 1 || !blendTexture)
		d.Skip = 0;
	d.AlphaTestVariant = variant;
	int kind = row->ShaderKind;
	// The index functions count through the whole shader set, so the base of the family is taken
	// off to index its own array.
	ID3D11PixelShader *shader =
	    mode == 0
	        ? D3D11Shaders.UntexturedPS[D3D11_UntexturedShaderIndex(kind, variant) - D3D11_BASE_PS_UNTEXTURED]
	        : D3D11Shaders.TexturedPS[D3D11_TexturedShaderIndex(group, kind, 0, ignoreAlpha, variant) -
	                                  D3D11_BASE_PS_TEXTURED];

	d.VertexMode = mode;
	MapBatch();

	// Slots 0 and 1 are for the two textures, 8 to 10 for shadow maps. Cleared entries unbind what
	// an earlier draw left between them.
	ID3D11ShaderResourceView *views[11] = {};
	int viewCount = mode == 0 ? 0 : mode == 1 ? 1 : 2;
	views[0] = d.TextureView;
	if (mode == 2)
		views[1] = d.BlendTextureView;
	viewCount = D3D11_Draw_CollectShadowMapViews(views, viewCount);
	D3D11_State_SetShaderResources(0, viewCount, views);

	if (test.On)
		D3D11_State_SetAlphaTestRef(test.Reference);
	else
	{
		// Off is sent as reference -1 with the plain "greater" comparison.
		D3D11_State_SetAlphaTestRef(-1);
		test.Comparison = CMP_GREATER;
	}
	D3D11_State_SetAlphaTestMode(test.Comparison);
	if (hasFactor)
		D3D11_State_SetFactorColor(&factor);
	int params[8];
	memcpy(params, d.BlendParams, sizeof(d.BlendParams));
	params[7] = d.KeepTargetAlpha;
	// The row worked out above is sent, not the mode that was asked for; the two differ for modes
	// 0 and 3.
	D3D11_State_SetBlendMode(m, params);
	D3D11_State_SetPixelShader(shader, 1);
	return 0;
}

// ---------------------------------------------------------------------------
// Reset and re-sending

int D3D11_Draw_ReapplyTexture(void)
{
	D3D11DrawState &d = D3D11Draw;
	// The values equal the cache, so the setters act only when the state layer says that equal
	// values must be sent too.
	D3D11_Draw_SetTexture(d.Texture, d.TextureView);
	return D3D11_Draw_SetBlendTexture(d.BlendTexture, d.BlendTextureView, d.BlendWidth, d.BlendHeight);
}

int D3D11_Draw_ReapplyBlendMode(void)
{
	D3D11DrawState &d = D3D11Draw;
	int params[7];
	// A copy is needed because the setter copies its argument into this same field, and memcpy
	// must not be given overlapping memory.
	memcpy(params, d.BlendParams, sizeof(params));
	return D3D11_Draw_SetBlendMode(d.BlendMode, params, d.TextureAlphaTest, d.TextureAlphaBlend);
}

int D3D11_Draw_ResetState(void)
{
	D3D11DrawState &d = D3D11Draw;
	d = D3D11DrawState{};
	d.Topology = D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST;
	// No combination of flags gives -1, so the next check prepares in full. In the same way the
	// blend mode of -1 below differs from any real mode.
	d.PreparedFlags = -1;
	d.BlendMode = -1;
	d.AlphaTestMode = -1;
	d.SelectionNeeded = 1;
	WriteIgnoreTextureColor();
	D3D11_Hardware_RefreshDrawColor();
	return 0;
}

int D3D11_Draw_RestoreSettings(void)
{
	D3D11DrawState &d = D3D11Draw;
	// The textures of the old device are gone; the next draw sets its own.
	d.Texture = NULL;
	d.TextureView = NULL;
	d.BlendTexture = NULL;
	d.BlendTextureView = NULL;
	d.PreparedFlags = -1;
	d.SelectionNeeded = 1;
	D3D11_Draw_ReapplyBlendMode();
	D3D11_Draw_SetAlphaTest(d.AlphaTestMode, d.AlphaTestRef);
	D3D11_Draw_SetIgnoreTextureColor(d.IgnoreTextureColor);
	D3D11_Draw_SetIgnoreTextureAlpha(d.IgnoreTextureAlpha);
	D3D11_Draw_SetPixelFlag(d.PixelFlag);
	D3D11_Draw_SetKeepTargetAlpha(d.KeepTargetAlpha);
	return D3D11_Hardware_RefreshDrawColor();
}

// ---------------------------------------------------------------------------
// Pieces and quads

ID3D11Texture2D *D3D11_Draw_PieceTexture(const GraphTileDrawInfo *piece)
{
	if (piece == NULL || piece->Tile == NULL || piece->Tile->Platform == NULL)
		return NULL;
	// Object 1 of a tile is its texture and object 2 its view. A missing piece gives NULL for
	// both, which leads to the untextured mode.
	return (ID3D11Texture2D *)piece->Tile->Platform->Objects[1];
}

ID3D11ShaderResourceView *D3D11_Draw_PieceView(const GraphTileDrawInfo *piece)
{
	if (piece == NULL || piece->Tile == NULL || piece->Tile->Platform == NULL)
		return NULL;
	return (ID3D11ShaderResourceView *)piece->Tile->Platform->Objects[2];
}

void D3D11_Draw_SelectIfNeeded(void)
{
	// Both marks are cleared by the choice, so repeated calls for one texture cost nothing.
	if (D3D11Draw.SelectionNeeded || D3D11Draw.TextureChanged)
		D3D11_Draw_SelectNormalShader();
}

void D3D11_Draw_UsePieceTexture(const GraphTileDrawInfo *piece, int checkSelection)
{
	D3D11_Draw_SetTexture(D3D11_Draw_PieceTexture(piece), D3D11_Draw_PieceView(piece));
	// With 0 the caller must run the choice itself before it appends vertices, as the vertex mode
	// may be out of date until then.
	if (checkSelection)
		D3D11_Draw_SelectIfNeeded();
}

void D3D11_Draw_UseBlendPiece(const GraphTileDrawInfo *piece)
{
	if (piece == NULL || piece->Tile == NULL)
	{
		D3D11_Draw_SetBlendTexture(NULL, NULL, 0, 0);
		return;
	}
	D3D11_Draw_SetBlendTexture(D3D11_Draw_PieceTexture(piece), D3D11_Draw_PieceView(piece),
	                           piece->Tile->TextureWidth, piece->Tile->TextureHeight);
}

int D3D11_Draw_GraphFlags(const GraphRecord *graph)
{
	// The graph and its original must exist; neither is tested. The transparent flag is left to
	// the caller, and without it the two alpha flags have no effect on the texture switches.
	const GraphFormatDesc &format = graph->Orig->Format;
	return ZQ_D3D11_PREPARE_TEXTURE | (format.AlphaChannel ? ZQ_D3D11_PREPARE_ALPHA : 0) |
	       (format.AlphaTest ? ZQ_D3D11_PREPARE_ALPHA_TEST : 0);
}

int D3D11_Draw_AppendQuad(const D3D11QuadCorner corners[4])
{
	// Two triangles, 0-1-2 and 3-2-1, share the edge between corners 1 and 2 and wind the same
	// way. The corners therefore go row by row, not around the outline.
	static const int order[6] = {0, 1, 2, 3, 2, 1};
	const D3D11DrawState &d = D3D11Draw;
	// Quads carry texture coordinates: the untextured mode (a piece without
	// a view) has no room for them in its vertices.
	if (d.VertexMode != 1 && d.VertexMode != 2)
	{
		Log_AddTextUtf16(L"テクスチャの無い描画モードで画像を描画しようとしました\n");
		return -1;
	}
	// The vertex type written below must match the mode that gave the stride, so nothing may
	// change the mode between this call and the writes.
	void *at = D3D11_Draw_Reserve(6, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
	if (at == NULL)
		return -1;
	float z = GraphicsSystem.Draw.Depth2D;
	if (d.VertexMode == 2)
	{
		D3D11Vertex2DBlend *v = (D3D11Vertex2DBlend *)at;
		for (int i = 0; i < 6; i++)
		{
			const D3D11QuadCorner &c = corners[order[i]];
			// The blend texture's coordinates come before the main texture's in this vertex; the
			// four floats would also compile the other way round.
			v[i] = D3D11Vertex2DBlend{c.X, c.Y, z, 1.0f, d.Color, 0, c.BlendU, c.BlendV, c.U, c.V};
		}
		return 0;
	}
	Vertex2D *v = (Vertex2D *)at;
	for (int i = 0; i < 6; i++)
	{
		const D3D11QuadCorner &c = corners[order[i]];
		v[i].x = c.X;
		v[i].y = c.Y;
		v[i].z = z;
		v[i].rhw = 1.0f;
		// The packed colour is copied over the four channel bytes that start at b, so its byte
		// order must be that of the vertex.
		memcpy(&v[i].b, &d.Color, 4);
		v[i].u = c.U;
		v[i].v = c.V;
	}
	return 0;
}
