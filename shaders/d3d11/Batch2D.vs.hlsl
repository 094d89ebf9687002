// Batch2D.vs.hlsl
// The vertex shader of one batch vertex layout (ZQ_LAYOUT 0-7). Its input
// is that layout's vertex exactly as the batch stores it:
//
//   0  screen position x, y, z, rhw; colour
//   1  as 0, then texture u, v
//   2  screen position; colour; second colour; blend-texture u, v; texture u, v
//   3  position x, y, z; colour
//   4  as 3, then u, v
//   5  position; normal; colour; second colour; u, v; second u, v
//   6  position; second position (four floats); normal; tangent; binormal;
//      colour; second colour; u, v; second u, v
//   7  as 2
//
// Screen positions go to clip space through the anti-viewport matrix;
// positions of the 3D layouts through the world, view and projection
// matrices, and their texture coordinates through the texture transform.

#define ZQ_VERTEX_SHADER 1
#include "../common/ZqShaderD3D11.hlsli"
#include "ZqShader2D.hlsli"

#define ZQ_SCREEN_LAYOUT (ZQ_LAYOUT <= 2 || ZQ_LAYOUT == 7)

struct ZQ_VS_INPUT
{
#if ZQ_SCREEN_LAYOUT
	float4 Position : POSITION0;
#else
	float3 Position : POSITION0;
#endif
#if ZQ_LAYOUT == 6
	float4 Position1 : POSITION1;
#endif
#if ZQ_LAYOUT == 5 || ZQ_LAYOUT == 6
	float3 Normal : NORMAL0;
#endif
#if ZQ_LAYOUT == 6
	float3 Tangent : TANGENT0;
	float3 Binormal : BINORMAL0;
#endif
	float4 Diffuse : COLOR0;
#if ZQ_LAYOUT == 2 || ZQ_LAYOUT == 7 || ZQ_LAYOUT == 5 || ZQ_LAYOUT == 6
	float4 Specular : COLOR1;
#endif
#if ZQ_LAYOUT != 0 && ZQ_LAYOUT != 3
	float2 TexCoord0 : TEXCOORD0;
#endif
#if ZQ_LAYOUT == 2 || ZQ_LAYOUT == 7 || ZQ_LAYOUT == 5 || ZQ_LAYOUT == 6
	float2 TexCoord1 : TEXCOORD1;
#endif
};

ZQ_VS_OUTPUT_2D main(ZQ_VS_INPUT In)
{
	ZQ_VS_OUTPUT_2D Out;
#if ZQ_SCREEN_LAYOUT
	// rhw is 1 / w of a pre-transformed vertex: undo it for the rasterizer.
	float w = In.Position.w != 0.0 ? 1.0 / In.Position.w : 1.0;
	Out.Position = ZqTransform4(float4(In.Position.xyz, 1.0), g_Base.AntiViewportMatrix) * w;
#else
	float4 world = float4(ZqTransform3(float4(In.Position, 1.0), g_Base.LocalWorldMatrix), 1.0);
	float4 view = float4(ZqTransform3(world, g_Base.ViewMatrix), 1.0);
	Out.Position = ZqTransform4(view, g_Base.ProjectionMatrix);
#endif
	Out.Diffuse = In.Diffuse;
#if ZQ_LAYOUT == 2 || ZQ_LAYOUT == 7 || ZQ_LAYOUT == 5 || ZQ_LAYOUT == 6
	Out.Specular = In.Specular;
#else
	Out.Specular = float4(0.0, 0.0, 0.0, 0.0);
#endif
#if ZQ_LAYOUT == 2 || ZQ_LAYOUT == 7
	// The blend texture's coordinates come first in these layouts.
	Out.TexCoord0 = In.TexCoord1;
	Out.TexCoord1 = In.TexCoord0;
#elif ZQ_LAYOUT == 1
	Out.TexCoord0 = In.TexCoord0;
	Out.TexCoord1 = float2(0.0, 0.0);
#elif ZQ_LAYOUT == 4 || ZQ_LAYOUT == 5 || ZQ_LAYOUT == 6
	float4 uv = float4(In.TexCoord0, 0.0, 1.0);
	Out.TexCoord0 = float2(dot(uv, g_OtherMatrix.TextureMatrix[0][0]), dot(uv, g_OtherMatrix.TextureMatrix[0][1]));
#if ZQ_LAYOUT == 4
	Out.TexCoord1 = float2(0.0, 0.0);
#else
	Out.TexCoord1 = In.TexCoord1;
#endif
#else
	Out.TexCoord0 = float2(0.0, 0.0);
	Out.TexCoord1 = float2(0.0, 0.0);
#endif
	return Out;
}
