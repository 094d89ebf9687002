// DrawTest.cpp
// One small draw per 2D shader kind on bare Direct3D 11 and Direct3D 9
// devices: an 8 x 8 picture of varied colours and alphas drawn over an
// 8 x 8 target with the 2D vertex shader (Direct3D 11: of batch layout 1),
// the textured pixel shader of the kind and the blend-mode table's row, as
// the draw paths set them, then read back and compared with the software
// renderer's pixels for the same mode (modes 0-4, 10 and 11), or, for the
// modes only the hardware draws, with the row's blend arithmetic.

#include "ShaderTestUtil.h"

#include "ZqGraphicsD3D11Shader.h"
#include "ZqGraphicsD3D9Shader.h"
#include "ZqMemImg.h"
#include "ZqMemImgDrawFunction0.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <d3d11.h>
#include <d3d9.h>

#include <math.h>
#include <string.h>

namespace
{

const int Size = 8;
const int Param = 200;                 // blend parameter
const uint8_t Bright[3] = {255, 192, 128};

struct Row
{
	int Mode;        // library blend mode
	int Kind;        // shader kind of its row
	D3D11_BLEND Src, Dest;
	D3D11_BLEND_OP Op;
	D3D11_BLEND SrcAlpha, DestAlpha;
	bool Discard;    // the row's discard column: alpha-0 texels are not drawn
	bool Software;   // the software renderer draws the mode
	int DrawAlpha;   // the draw colour's alpha: the parameter, 255 for mode 0
};

// The rows the draw path uses for these modes: mode 0 with a picture's
// alpha is drawn as row 1 at full alpha, mode 3 as row 16.
const Row Rows[] = {
	{0, 0, D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_OP_ADD, D3D11_BLEND_SRC_ALPHA,
		D3D11_BLEND_INV_SRC_ALPHA, true, true, 255},
	{1, 0, D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_OP_ADD, D3D11_BLEND_SRC_ALPHA,
		D3D11_BLEND_INV_SRC_ALPHA, true, true, Param},
	{2, 0, D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_ONE, D3D11_BLEND_OP_ADD, D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_ONE, true,
		true, Param},
	{3, 0, D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_ONE, D3D11_BLEND_OP_REV_SUBTRACT, D3D11_BLEND_SRC_ALPHA,
		D3D11_BLEND_ONE, true, true, Param},
	{4, 0, D3D11_BLEND_ZERO, D3D11_BLEND_SRC_COLOR, D3D11_BLEND_OP_ADD, D3D11_BLEND_ZERO, D3D11_BLEND_SRC_ALPHA, false,
		true, Param},
	{10, 2, D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_OP_ADD, D3D11_BLEND_SRC_ALPHA,
		D3D11_BLEND_INV_SRC_ALPHA, true, true, Param},
	{11, 1, D3D11_BLEND_ZERO, D3D11_BLEND_SRC_COLOR, D3D11_BLEND_OP_ADD, D3D11_BLEND_ZERO, D3D11_BLEND_SRC_ALPHA, true,
		true, Param},
	{12, 3, D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_OP_ADD, D3D11_BLEND_SRC_ALPHA,
		D3D11_BLEND_INV_SRC_ALPHA, true, false, Param},
	{17, 4, D3D11_BLEND_ONE, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_OP_ADD, D3D11_BLEND_ONE,
		D3D11_BLEND_INV_SRC_ALPHA, true, false, Param},
	{20, 5, D3D11_BLEND_ONE, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_OP_ADD, D3D11_BLEND_ONE,
		D3D11_BLEND_INV_SRC_ALPHA, true, false, Param},
	{21, 6, D3D11_BLEND_ONE, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_OP_ADD, D3D11_BLEND_ONE,
		D3D11_BLEND_INV_SRC_ALPHA, true, false, Param},
};

// The picture: R, G, B, A bytes per texel. Multiply (mode 4) darkens by
// alpha in software and not on the device, so it gets opaque texels.
void MakePicture(bool opaque, uint8_t *texels)
{
	static const uint8_t Alphas[4] = {0, 64, 160, 255};
	for (int y = 0; y < Size; y++)
		for (int x = 0; x < Size; x++)
		{
			uint8_t *t = texels + 4 * (y * Size + x);
			t[0] = (uint8_t)(x * 36);
			t[1] = (uint8_t)(255 - y * 30);
			t[2] = (uint8_t)((x * 7 + y * 13) * 4);
			t[3] = opaque ? 255 : Alphas[(x + y) % 4];
		}
}

// The target before the draw.
void MakeTarget(uint8_t *texels)
{
	for (int y = 0; y < Size; y++)
		for (int x = 0; x < Size; x++)
		{
			uint8_t *t = texels + 4 * (y * Size + x);
			t[0] = (uint8_t)(200 - y * 20);
			t[1] = (uint8_t)(40 + x * 25);
			t[2] = (uint8_t)(120 + (x ^ y) * 9);
			t[3] = 255;
		}
}

// The software renderer's pixels for the mode: the picture as an A8R8G8B8
// memory image drawn with transparency over the target.
void SoftwareDraw(const Row &row, const uint8_t *picture, uint8_t *target)
{
	MEMIMG src = {}, dst = {};
	ASSERT_EQ(0, MemImg_Initialize(&src, Size, Size, -1, 0, ZQ_MEMIMG_KIND_XRGB8, 0, 1, 0, NULL));
	ASSERT_EQ(0, MemImg_Initialize(&dst, Size, Size, -1, 0, ZQ_MEMIMG_KIND_XRGB8, 0, 0, 0, NULL));
	int srcPitch = src.Base->Pitch, dstPitch = dst.Base->Pitch;
	for (int y = 0; y < Size; y++)
		for (int x = 0; x < Size; x++)
		{
			const uint8_t *p = picture + 4 * (y * Size + x), *t = target + 4 * (y * Size + x);
			((uint32_t *)(src.Pixels + y * srcPitch))[x] = (uint32_t)p[3] << 24 | p[0] << 16 | p[1] << 8 | p[2];
			((uint32_t *)(dst.Pixels + y * dstPitch))[x] = 0xFF000000u | t[0] << 16 | t[1] << 8 | t[2];
		}
	RECT clip = {0, 0, Size, Size};
	MemImg_InitializeTables();
	MemImg_SetClipRect(&clip);
	MemImg_SetBlendMode(row.Mode, Param);
	MemImg_SetBrightColor((uint32_t)Bright[0] << 16 | Bright[1] << 8 | Bright[2]);
	MemImg_DrawImage(&dst, &src, 0, 0, 1, NULL);
	MemImg_SetBlendMode(0, 255);
	MemImg_SetBrightColor(0xFFFFFF);
	for (int y = 0; y < Size; y++)
		for (int x = 0; x < Size; x++)
		{
			uint32_t v = ((const uint32_t *)(dst.Pixels + y * dstPitch))[x];
			uint8_t *t = target + 4 * (y * Size + x);
			t[0] = (uint8_t)(v >> 16);
			t[1] = (uint8_t)(v >> 8);
			t[2] = (uint8_t)v;
		}
	MemImg_Release(&src);
	MemImg_Release(&dst);
}

double Factor(D3D11_BLEND f, const double *src, double srcAlpha, const double *dst, int i)
{
	switch (f)
	{
	case D3D11_BLEND_ZERO: return 0;
	case D3D11_BLEND_ONE: return 1;
	case D3D11_BLEND_SRC_COLOR: return src[i];
	case D3D11_BLEND_SRC_ALPHA: return srcAlpha;
	case D3D11_BLEND_INV_SRC_ALPHA: return 1 - srcAlpha;
	default: ADD_FAILURE() << "factor " << f; (void)dst; return 0;
	}
}

// The row's arithmetic over the kind's colour rule, for the modes the
// software renderer does not draw.
void RowDraw(const Row &row, const uint8_t *picture, uint8_t *target)
{
	for (int p = 0; p < Size * Size; p++)
	{
		const uint8_t *s = picture + 4 * p;
		uint8_t *t = target + 4 * p;
		if (row.Discard && s[3] == 0)
			continue;
		double color[3], dst[3];
		double alpha = s[3] / 255.0 * row.DrawAlpha / 255.0;
		for (int i = 0; i < 3; i++)
		{
			double texel = s[i] / 255.0;
			if (row.Kind == 2 || row.Kind == 5)
				texel = 1 - texel;
			double c = texel * Bright[i] / 255.0;
			if (row.Kind == 3 || row.Kind == 6)
				c = fmin(1.0, c * 4);
			if (row.Kind >= 4)
				c *= row.DrawAlpha / 255.0;
			color[i] = c;
			dst[i] = t[i] / 255.0;
		}
		for (int i = 0; i < 3; i++)
		{
			double a = color[i] * Factor(row.Src, color, alpha, dst, i);
			double b = dst[i] * Factor(row.Dest, color, alpha, dst, i);
			double r = row.Op == D3D11_BLEND_OP_REV_SUBTRACT ? b - a : a + b;
			t[i] = (uint8_t)lround(fmin(1.0, fmax(0.0, r)) * 255);
		}
	}
}

template <class T>
struct Released
{
	T *Object = NULL;
	~Released()
	{
		if (Object != NULL)
			Object->Release();
	}
};

ID3D11Buffer *ConstantBuffer(ID3D11Device *device, const void *data, UINT size)
{
	D3D11_BUFFER_DESC desc = {size, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
	D3D11_SUBRESOURCE_DATA init = {data, 0, 0};
	ID3D11Buffer *buffer = NULL;
	EXPECT_EQ(S_OK, device->CreateBuffer(&desc, &init, &buffer));
	return buffer;
}

ID3D11Texture2D *Texture(ID3D11Device *device, const uint8_t *texels, DXGI_FORMAT format, UINT bind, D3D11_USAGE usage,
	UINT cpu)
{
	D3D11_TEXTURE2D_DESC desc = {Size, Size, 1, 1, format, {1, 0}, usage, bind, cpu, 0};
	D3D11_SUBRESOURCE_DATA init = {texels, (format == DXGI_FORMAT_R8_UNORM ? 1u : 4u) * Size, 0};
	ID3D11Texture2D *texture = NULL;
	EXPECT_EQ(S_OK, device->CreateTexture2D(&desc, texels != NULL ? &init : NULL, &texture));
	return texture;
}

// One draw on the Direct3D 11 device: shaders, vertices, the two base
// constant buffers, up to two textures sampled by point, and a blend (or
// none).
struct Draw11
{
	const ShaderCode *VertexShader;
	const ShaderCode *PixelShader;
	D3D11_INPUT_ELEMENT_DESC Elements[16];
	int ElementCount;
	const void *Vertices;
	UINT Stride, VertexCount;
	D3D11_PRIMITIVE_TOPOLOGY Topology;
	const void *VertexConstants;   // 256 bytes into vertex slot 1, or null
	const void *PixelConstants;    // 80 bytes into pixel slot 1, or null
	const uint8_t *Textures[2];    // 8 x 8 texels, or null
	DXGI_FORMAT Formats[2];
	D3D11_RENDER_TARGET_BLEND_DESC Blend;
};

// Draws over the 8 x 8 R8G8B8A8 target (in: its pixels before; out: after).
void RunDraw11(const Draw11 &d, uint8_t *target)
{
	ID3D11DeviceContext *context;
	ID3D11Device *device = TestD3D11Device(&context);
	ASSERT_NE(nullptr, device);
	Released<ID3D11VertexShader> vs;
	Released<ID3D11PixelShader> ps;
	Released<ID3D11InputLayout> layout;
	ASSERT_EQ(S_OK, device->CreateVertexShader(d.VertexShader->Code, d.VertexShader->Size, NULL, &vs.Object));
	ASSERT_EQ(S_OK, device->CreatePixelShader(d.PixelShader->Code, d.PixelShader->Size, NULL, &ps.Object));
	ASSERT_EQ(S_OK, device->CreateInputLayout(d.Elements, (UINT)d.ElementCount, d.VertexShader->Code,
						d.VertexShader->Size, &layout.Object));
	D3D11_BUFFER_DESC vbDesc = {d.Stride * d.VertexCount, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
	D3D11_SUBRESOURCE_DATA vbData = {d.Vertices, 0, 0};
	Released<ID3D11Buffer> vb, vsConstants, psConstants;
	ASSERT_EQ(S_OK, device->CreateBuffer(&vbDesc, &vbData, &vb.Object));
	if (d.VertexConstants != NULL)
		vsConstants.Object = ConstantBuffer(device, d.VertexConstants, 256);
	if (d.PixelConstants != NULL)
		psConstants.Object = ConstantBuffer(device, d.PixelConstants, 80);

	Released<ID3D11Texture2D> textures[2], rt, staging;
	Released<ID3D11ShaderResourceView> views[2];
	Released<ID3D11RenderTargetView> rtv;
	for (int i = 0; i < 2; i++)
		if (d.Textures[i] != NULL)
		{
			textures[i].Object = Texture(device, d.Textures[i], d.Formats[i], D3D11_BIND_SHADER_RESOURCE,
				D3D11_USAGE_DEFAULT, 0);
			ASSERT_EQ(S_OK, device->CreateShaderResourceView(textures[i].Object, NULL, &views[i].Object));
		}
	rt.Object = Texture(device, target, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET, D3D11_USAGE_DEFAULT, 0);
	staging.Object = Texture(device, NULL, DXGI_FORMAT_R8G8B8A8_UNORM, 0, D3D11_USAGE_STAGING, D3D11_CPU_ACCESS_READ);
	ASSERT_EQ(S_OK, device->CreateRenderTargetView(rt.Object, NULL, &rtv.Object));

	D3D11_SAMPLER_DESC samplerDesc = {D3D11_FILTER_MIN_MAG_MIP_POINT, D3D11_TEXTURE_ADDRESS_CLAMP,
		D3D11_TEXTURE_ADDRESS_CLAMP, D3D11_TEXTURE_ADDRESS_CLAMP, 0, 1, D3D11_COMPARISON_ALWAYS, {0, 0, 0, 0},
		-FLT_MAX, FLT_MAX};
	D3D11_BLEND_DESC blendDesc = {};
	blendDesc.RenderTarget[0] = d.Blend;
	D3D11_RASTERIZER_DESC rasterDesc = {D3D11_FILL_SOLID, D3D11_CULL_NONE, FALSE, 0, 0, 0, TRUE, FALSE, FALSE, FALSE};
	Released<ID3D11SamplerState> sampler;
	Released<ID3D11BlendState> blend;
	Released<ID3D11RasterizerState> raster;
	ASSERT_EQ(S_OK, device->CreateSamplerState(&samplerDesc, &sampler.Object));
	ASSERT_EQ(S_OK, device->CreateBlendState(&blendDesc, &blend.Object));
	ASSERT_EQ(S_OK, device->CreateRasterizerState(&rasterDesc, &raster.Object));

	UINT offset = 0;
	D3D11_VIEWPORT viewport = {0, 0, (float)Size, (float)Size, 0, 1};
	const float blendFactor[4] = {0, 0, 0, 0};
	ID3D11SamplerState *samplers[2] = {sampler.Object, sampler.Object};
	ID3D11ShaderResourceView *boundViews[2] = {views[0].Object, views[1].Object};
	context->IASetInputLayout(layout.Object);
	context->IASetPrimitiveTopology(d.Topology);
	context->IASetVertexBuffers(0, 1, &vb.Object, &d.Stride, &offset);
	context->VSSetShader(vs.Object, NULL, 0);
	context->VSSetConstantBuffers(1, 1, &vsConstants.Object);
	context->PSSetShader(ps.Object, NULL, 0);
	context->PSSetConstantBuffers(1, 1, &psConstants.Object);
	context->PSSetShaderResources(0, 2, boundViews);
	context->PSSetSamplers(0, 2, samplers);
	context->RSSetState(raster.Object);
	context->RSSetViewports(1, &viewport);
	context->OMSetBlendState(blend.Object, blendFactor, 0xFFFFFFFF);
	context->OMSetRenderTargets(1, &rtv.Object, NULL);
	context->Draw(d.VertexCount, 0);
	context->CopyResource(staging.Object, rt.Object);
	D3D11_MAPPED_SUBRESOURCE mapped;
	ASSERT_EQ(S_OK, context->Map(staging.Object, 0, D3D11_MAP_READ, 0, &mapped));
	for (int y = 0; y < Size; y++)
		memcpy(target + 4 * Size * y, (const uint8_t *)mapped.pData + mapped.RowPitch * y, 4 * Size);
	context->Unmap(staging.Object, 0);
	context->ClearState();
}

// Draws the picture over the target on the Direct3D 11 device as the draw
// path would: batch layout 1 (six Vertex2D: x, y, z, rhw, colour bytes R,
// G, B, A, u, v), its vertex shader, the kind's textured pixel shader.
void DeviceDraw(const Row &row, const uint8_t *picture, uint8_t *target)
{
	const ShaderCode *codes = D3D11_GetBaseShaderCodes();
	struct Vertex
	{
		float X, Y, Z, Rhw;
		uint8_t Color[4];
		float U, V;
	};
	const float s = (float)Size;
	const uint8_t c[4] = {Bright[0], Bright[1], Bright[2], (uint8_t)row.DrawAlpha};
	Vertex vertices[6] = {{0, 0, 0, 1, {}, 0, 0}, {s, 0, 0, 1, {}, 1, 0}, {0, s, 0, 1, {}, 0, 1},
		{s, s, 0, 1, {}, 1, 1}, {0, s, 0, 1, {}, 0, 1}, {s, 0, 0, 1, {}, 1, 0}};
	for (Vertex &v : vertices)
		memcpy(v.Color, c, 4);

	// The vertex base buffer: the anti-viewport matrix, one column a
	// register, takes pixels to clip space. The pixel base buffer: the alpha
	// test as the selection sets it (greater than 0 for discarding rows,
	// off as reference -1 otherwise), nothing added, not premultiplied.
	float vsBase[64] = {};
	const float columns[16] = {2 / s, 0, 0, -1, 0, -2 / s, 0, 1, 0, 0, 1, 0, 0, 0, 0, 1};
	memcpy(vsBase, columns, sizeof(columns));
	uint8_t psBase[80] = {};
	float alphaRef = row.Discard ? 0.0f : -1 / 255.0f;
	int32_t greater = 5;
	memcpy(psBase + 20, &alphaRef, 4);
	memcpy(psBase + 32, &greater, 4);

	Draw11 d = {};
	d.VertexShader = &codes[D3D11_BASE_VS_BATCH + 1];
	d.PixelShader = &codes[D3D11_TexturedShaderIndex(0, row.Kind, 0, 0, 0)];
	d.ElementCount = D3D11_GetBatchInputElements(1, 0, d.Elements);
	d.Vertices = vertices;
	d.Stride = sizeof(Vertex);
	d.VertexCount = 6;
	d.Topology = D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST;
	d.VertexConstants = vsBase;
	d.PixelConstants = psBase;
	d.Textures[0] = picture;
	d.Formats[0] = DXGI_FORMAT_R8G8B8A8_UNORM;
	d.Blend = {TRUE, row.Src, row.Dest, row.Op, row.SrcAlpha, row.DestAlpha, row.Op, D3D11_COLOR_WRITE_ENABLE_ALL};
	RunDraw11(d, target);
}

// The shader blit over the whole target: the blit vertex shader, a
// pixel shader of the base or mix table, the source in slot 0 and a second
// texture in slot 1, copied without blending.
void BlitDraw(const ShaderCode &pixelShader, const uint8_t *source, const uint8_t *second, DXGI_FORMAT secondFormat,
	uint8_t *target)
{
	// Clip-space position and the source and second coordinates.
	const float vertices[4][6] = {{-1, 1, 0, 0, 0, 0}, {1, 1, 1, 0, 1, 0}, {-1, -1, 0, 1, 0, 1}, {1, -1, 1, 1, 1, 1}};
	Draw11 d = {};
	d.VertexShader = &D3D11_GetBaseShaderCodes()[D3D11_BASE_VS_BLIT];
	d.PixelShader = &pixelShader;
	d.ElementCount = D3D11_GetBlitInputElements(0, d.Elements);
	d.Vertices = vertices;
	d.Stride = sizeof(vertices[0]);
	d.VertexCount = 4;
	d.Topology = D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP;
	d.Textures[0] = source;
	d.Formats[0] = DXGI_FORMAT_R8G8B8A8_UNORM;
	d.Textures[1] = second;
	d.Formats[1] = secondFormat;
	d.Blend = {TRUE, D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD, D3D11_BLEND_ONE, D3D11_BLEND_ZERO,
		D3D11_BLEND_OP_ADD, D3D11_COLOR_WRITE_ENABLE_ALL};
	RunDraw11(d, target);
}

// The Direct3D 9 draw: the base 2D vertex shader with the projection in
// c2-c5 (pixel coordinates to clip space, pixel centres on the texels'),
// the kind's textured pixel shader, the row's render states and the
// device's alpha test as the stage-blend builder sets them.
void Device9Draw(const Row &row, const uint8_t *picture, uint8_t *target)
{
	IDirect3DDevice9 *device = TestD3D9Device();
	ASSERT_NE(nullptr, device);
	char name[D3D9_BASE_NAME_SIZE];
	D3D9_ShaderCode_TexturedName(0, row.Kind, 0, 0, 0, name);
	ShaderCode vsCode, psCode;
	ASSERT_EQ(0, ShaderPackage_LocateMember(D3D9_GetBaseShaderArchive(), D3D9_Base2DVertexShaderName, &vsCode));
	ASSERT_EQ(0, ShaderPackage_LocateMember(D3D9_GetBaseShaderArchive(), name, &psCode));
	Released<IDirect3DVertexShader9> vs;
	Released<IDirect3DPixelShader9> ps;
	ASSERT_EQ(S_OK, device->CreateVertexShader((const DWORD *)vsCode.Code, &vs.Object));
	ASSERT_EQ(S_OK, device->CreatePixelShader((const DWORD *)psCode.Code, &ps.Object));
	const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITION, 0},
		{0, 16, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0}, {0, 20, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0},
		D3DDECL_END()};
	Released<IDirect3DVertexDeclaration9> decl;
	ASSERT_EQ(S_OK, device->CreateVertexDeclaration(elements, &decl.Object));

	// Pictures as A8R8G8B8: bytes B, G, R, A.
	auto toBgra = [](const uint8_t *rgba, uint8_t *bgra) {
		for (int p = 0; p < Size * Size; p++)
		{
			bgra[4 * p] = rgba[4 * p + 2];
			bgra[4 * p + 1] = rgba[4 * p + 1];
			bgra[4 * p + 2] = rgba[4 * p];
			bgra[4 * p + 3] = rgba[4 * p + 3];
		}
	};
	auto fill = [&](IDirect3DSurface9 *surface, const uint8_t *rgba) {
		D3DLOCKED_RECT locked;
		ASSERT_EQ(S_OK, surface->LockRect(&locked, NULL, 0));
		uint8_t bgra[4 * Size * Size];
		toBgra(rgba, bgra);
		for (int y = 0; y < Size; y++)
			memcpy((uint8_t *)locked.pBits + locked.Pitch * y, bgra + 4 * Size * y, 4 * Size);
		surface->UnlockRect();
	};
	Released<IDirect3DTexture9> texture;
	Released<IDirect3DSurface9> level, rt, memory;
	ASSERT_EQ(S_OK, device->CreateTexture(Size, Size, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture.Object, NULL));
	ASSERT_EQ(S_OK, texture.Object->GetSurfaceLevel(0, &level.Object));
	fill(level.Object, picture);
	ASSERT_EQ(S_OK, device->CreateRenderTarget(Size, Size, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE,
						&rt.Object, NULL));
	ASSERT_EQ(S_OK, device->CreateOffscreenPlainSurface(Size, Size, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM,
						&memory.Object, NULL));
	fill(memory.Object, target);
	ASSERT_EQ(S_OK, device->UpdateSurface(memory.Object, NULL, rt.Object, NULL));

	struct Vertex
	{
		float X, Y, Z, Rhw;
		D3DCOLOR Color;
		float U, V;
	};
	const float s = (float)Size;
	const D3DCOLOR c = D3DCOLOR_ARGB(row.DrawAlpha, Bright[0], Bright[1], Bright[2]);
	const Vertex vertices[4] = {{0, 0, 0, 1, c, 0, 0}, {s, 0, 0, 1, c, 1, 0}, {0, s, 0, 1, c, 0, 1}, {s, s, 0, 1, c, 1, 1}};
	const float projection[16] = {2 / s, 0, 0, -1 - 1 / s, 0, -2 / s, 0, 1 + 1 / s, 0, 0, 1, 0, 0, 0, 0, 1};
	const float zero[8] = {};

	IDirect3DSurface9 *oldTarget = NULL;
	device->GetRenderTarget(0, &oldTarget);
	device->SetRenderTarget(0, rt.Object);
	device->BeginScene();
	device->SetVertexDeclaration(decl.Object);
	device->SetVertexShader(vs.Object);
	device->SetPixelShader(ps.Object);
	device->SetVertexShaderConstantF(2, projection, 4);
	device->SetPixelShaderConstantF(5, zero, 1);
	device->SetPixelShaderConstantF(22, zero, 1);
	device->SetTexture(0, texture.Object);
	device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
	device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
	device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
	device->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
	device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
	device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
	device->SetRenderState(D3DRS_LIGHTING, FALSE);
	// The two tables number factors and operations alike.
	device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
	device->SetRenderState(D3DRS_SRCBLEND, (DWORD)row.Src);
	device->SetRenderState(D3DRS_DESTBLEND, (DWORD)row.Dest);
	device->SetRenderState(D3DRS_BLENDOP, (DWORD)row.Op);
	device->SetRenderState(D3DRS_ALPHATESTENABLE, row.Discard ? TRUE : FALSE);
	device->SetRenderState(D3DRS_ALPHAREF, 0);
	device->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
	EXPECT_EQ(S_OK, device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, vertices, sizeof(Vertex)));
	device->EndScene();
	device->SetTexture(0, NULL);
	device->SetVertexShader(NULL);
	device->SetPixelShader(NULL);
	device->SetRenderTarget(0, oldTarget);
	if (oldTarget != NULL)
		oldTarget->Release();

	ASSERT_EQ(S_OK, device->GetRenderTargetData(rt.Object, memory.Object));
	D3DLOCKED_RECT locked;
	ASSERT_EQ(S_OK, memory.Object->LockRect(&locked, NULL, D3DLOCK_READONLY));
	for (int y = 0; y < Size; y++)
		for (int x = 0; x < Size; x++)
		{
			const uint8_t *b = (const uint8_t *)locked.pBits + locked.Pitch * y + 4 * x;
			uint8_t *t = target + 4 * (y * Size + x);
			t[0] = b[2];
			t[1] = b[1];
			t[2] = b[0];
			t[3] = b[3];
		}
	memory.Object->UnlockRect();
}

// Draws every row with a device's draw and compares it with the reference.
void CheckEveryRow(void (*draw)(const Row &, const uint8_t *, uint8_t *))
{
	for (const Row &row : Rows)
	{
		SCOPED_TRACE("blend mode " + std::to_string(row.Mode));
		uint8_t picture[4 * Size * Size], before[4 * Size * Size], device[4 * Size * Size], expected[4 * Size * Size];
		MakePicture(row.Mode == 4, picture);
		MakeTarget(before);
		memcpy(device, before, sizeof(before));
		memcpy(expected, before, sizeof(before));
		draw(row, picture, device);
		if (row.Software)
			SoftwareDraw(row, picture, expected);
		else
			RowDraw(row, picture, expected);
		// The software renderer weighs by parameter x alpha / 65536 and
		// truncates after the bright colour and the weight: up to 4 below
		// the device's rounded result.
		int changed = 0;
		for (int p = 0; p < Size * Size; p++)
		{
			for (int i = 0; i < 3; i++)
				EXPECT_NEAR(expected[4 * p + i], device[4 * p + i], 4)
					<< "pixel " << p % Size << "," << p / Size << " channel " << i;
			changed += memcmp(before + 4 * p, device + 4 * p, 3) != 0;
		}
		// Something was drawn, and alpha-0 texels left the target alone.
		EXPECT_GT(changed, Size * Size / 2);
	}
}

TEST(ShaderDrawTest, EveryKindDrawsAsItsBlendRowOnDirect3D11)
{
	ASSERT_EQ(1, D3D11_LoadShaderPackageBase());
	CheckEveryRow(DeviceDraw);
	D3D11_ReleaseShaderPackageBase();
}

TEST(ShaderDrawTest, EveryKindDrawsAsItsBlendRowOnDirect3D9)
{
	ASSERT_EQ(1, D3D9_ShaderCode_UnpackPackages());
	CheckEveryRow(Device9Draw);
	D3D9_ShaderCode_ReleasePackages();
}

TEST(ShaderDrawTest, BlitCopiesAndMasksPassWhereTheMaskIsZero)
{
	ASSERT_EQ(1, D3D11_LoadShaderPackageBase());
	const ShaderCode *codes = D3D11_GetBaseShaderCodes();
	const size_t bytes = 4 * Size * Size;
	uint8_t picture[bytes], before[bytes], out[bytes];
	MakePicture(false, picture);
	MakeTarget(before);
	memcpy(out, before, bytes);
	BlitDraw(codes[D3D11_BASE_PS_BLIT], picture, NULL, DXGI_FORMAT_UNKNOWN, out);
	EXPECT_EQ(0, memcmp(out, picture, bytes));

	// Mask values 0, 100 and 200 in turn: in the one-channel mask image,
	// or in one channel of a picture whose other channels are all 255.
	uint8_t values[Size * Size];
	for (int p = 0; p < Size * Size; p++)
		values[p] = (uint8_t)(p % 3 * 100);
	struct Case
	{
		int Index;
		int Byte;     // the channel's byte in an R8G8B8A8 texel; -1: the one-channel image
		bool Reverse;
	} cases[] = {
		{D3D11_BASE_PS_MASK, -1, false},
		{D3D11_BASE_PS_MASK_REVERSE, -1, true},
		{D3D11_BASE_PS_MASK_CHANNEL + 0, 3, false}, // a
		{D3D11_BASE_PS_MASK_CHANNEL + 1, 0, false}, // r
		{D3D11_BASE_PS_MASK_CHANNEL + 2, 1, false}, // g
		{D3D11_BASE_PS_MASK_CHANNEL + 3, 2, false}, // b
		{D3D11_BASE_PS_MASK_CHANNEL_REVERSE + 0, 3, true},
		{D3D11_BASE_PS_MASK_CHANNEL_REVERSE + 3, 2, true},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE("mask shader " + std::to_string(c.Index));
		uint8_t mask[bytes];
		memset(mask, 255, bytes);
		for (int p = 0; p < Size * Size; p++)
			mask[c.Byte < 0 ? p : 4 * p + c.Byte] = values[p];
		memcpy(out, before, bytes);
		BlitDraw(codes[c.Index], picture, mask, c.Byte < 0 ? DXGI_FORMAT_R8_UNORM : DXGI_FORMAT_R8G8B8A8_UNORM, out);
		for (int p = 0; p < Size * Size; p++)
		{
			bool passes = (values[p] == 0) != c.Reverse;
			EXPECT_EQ(0, memcmp(out + 4 * p, (passes ? picture : before) + 4 * p, 4)) << "pixel " << p;
		}
	}
	D3D11_ReleaseShaderPackageBase();
}

TEST(ShaderDrawTest, ChannelMixesPickTheirChannels)
{
	ASSERT_EQ(1, D3D11_LoadShaderPackageBase());
	const size_t bytes = 4 * Size * Size;
	// A premultiplied picture: no colour above its alpha.
	uint8_t picture[bytes];
	MakePicture(false, picture);
	for (int p = 0; p < Size * Size; p++)
		for (int i = 0; i < 3; i++)
			picture[4 * p + i] = (uint8_t)(picture[4 * p + i] * picture[4 * p + 3] / 255);
	struct Case
	{
		int Select[4];
		int Pma;
	} cases[] = {{{2, 1, 0, 3}, 0}, {{3, 3, 3, 0}, 0}, {{0, 0, 1, 2}, 0}, {{0, 1, 2, 3}, 1}, {{2, 1, 0, 3}, 1}};
	for (const Case &c : cases)
	{
		int index = D3D11_ChannelMixIndex(c.Select[0], c.Select[1], c.Select[2], c.Select[3], c.Pma);
		SCOPED_TRACE("mix " + std::to_string(index));
		uint8_t out[bytes];
		MakeTarget(out);
		BlitDraw(D3D11_GetMixShaderCodes()[index], picture, NULL, DXGI_FORMAT_UNKNOWN, out);
		for (int p = 0; p < Size * Size; p++)
		{
			const uint8_t *src = picture + 4 * p;
			double a = src[c.Select[3]] / 255.0;
			for (int i = 0; i < 4; i++)
			{
				double v = src[c.Select[i]] / 255.0;
				// Premultiplied: the colour taken straight, then multiplied
				// by the output alpha.
				if (c.Pma && i != 3)
					v = (c.Select[i] != 3 && src[3] > 0 ? v / (src[3] / 255.0) : v) * a;
				EXPECT_NEAR(v * 255, out[4 * p + i], 1.5) << "pixel " << p << " channel " << i;
			}
		}
	}
	D3D11_ReleaseShaderPackageBase();
}

} // namespace
