// Normal3D.vs.hlsl
// The vertex shaders of 3D ordinary drawing (the 3D table). Their input is
// a vertex of batch layout 5: position, normal, colour, second colour,
// u, v, second u, v.
//
//   ZQ_PATH      0 unlit, 1 vertex-lit, 2 per-pixel-lit, 3 shadow-map drawing
//   ZQ_FOG_MODE  0 none, 1 exp, 2 exp2, 3 linear (the fog factor goes to
//                the pixel shader)
//   ZQ_SHADOW    1: the positions in the three shadow maps' light spaces
//   ZQ_LIGHT0-2  vertex-lit: the types of lights 0-2 (0 none, 1 point,
//                2 spot, 3 directional), each light's share handed on
//                apart so the pixel shader can shadow it

#define ZQ_VERTEX_SHADER 1
#include "../common/ZqShaderD3D11.hlsli"
#include "ZqShader3D.hlsli"

struct ZQ_VS_INPUT_3D
{
	float3 Position : POSITION0;
	float3 Normal : NORMAL0;
	float4 Diffuse : COLOR0;
	float4 Specular : COLOR1;
	float2 TexCoord0 : TEXCOORD0;
	float2 TexCoord1 : TEXCOORD1;
};

ZQ_VS_OUTPUT_3D main(ZQ_VS_INPUT_3D In)
{
	ZQ_VS_OUTPUT_3D Out;
	float4 world = float4(ZqTransform3(float4(In.Position, 1.0), g_Base.LocalWorldMatrix), 1.0);
	float3 view = ZqTransform3(world, g_Base.ViewMatrix);
	Out.Position = ZqTransform4(float4(view, 1.0), g_Base.ProjectionMatrix);

	float3 worldNormal = ZqTransform3(float4(In.Normal, 0.0), g_Base.LocalWorldMatrix);
	float3 normal = ZqTransform3(float4(worldNormal, 0.0), g_Base.ViewMatrix);
	float normalLength = length(normal);
	normal = normalLength > 0.0 ? normal / normalLength : float3(0.0, 0.0, 0.0);

	float4 uv = float4(In.TexCoord0, 0.0, 1.0);
	Out.TexCoord0 = float2(dot(uv, g_OtherMatrix.TextureMatrix[0][0]), dot(uv, g_OtherMatrix.TextureMatrix[0][1]));
	Out.ViewPositionFog = float4(view, ZqFogFactor(view.z));
	Out.ViewNormal = normal;

	ZqShadowPositions(world, Out.ShadowPosition0, Out.ShadowPosition1, Out.ShadowPosition2);

	// Unlit and shadow-map drawing take the vertex colour as it is.
	ZqVertexColors(view, normal, In.Diffuse, In.Specular, true, Out.Diffuse, Out.Specular, Out.LightDiffuse0,
		Out.LightDiffuse1, Out.LightDiffuse2, Out.LightSpecular0, Out.LightSpecular1, Out.LightSpecular2);
	return Out;
}
