// ZqModel.vs.hlsl
// The vertex shaders of the model table. The input is a model vertex
// (position, normal, two colours, two four-float coordinate sets, then the
// tangent and binormal and the bone indices and weights by layout).
//
//   ZQ_PATH      0 unlit, 1 vertex-lit, 2 per-pixel-lit, 3 shadow-map
//                drawing, 4 outline, 5 outline while drawing a shadow map
//   ZQ_SKIN      0 rigid (LocalWorldMatrix of the base constants), 1 four
//                weights, 2 eight weights (bone matrices of g_LocalWorldMatrix,
//                the index bytes naming a bone's first register)
//   ZQ_TANGENT   1: the vertex carries a tangent and a binormal
//   ZQ_FOG_MODE  0 none, 1 exp, 2 exp2, 3 linear
//   ZQ_SHADOW    1: the positions in the three shadow maps' light spaces
//   ZQ_LIGHT0-2  vertex-lit: the types of lights 0-2
//
// The outline paths push each vertex out along its world normal by the
// outline width of the base constants (ToonOutLineSize.x).

#define ZQ_VERTEX_SHADER 1
#define ZQ_BONE_MATRICES 1
#include "../common/ZqShaderD3D11.hlsli"
#include "ZqShaderModel.hlsli"

#ifndef ZQ_SKIN
#define ZQ_SKIN 0
#endif
#ifndef ZQ_TANGENT
#define ZQ_TANGENT 0
#endif

struct ZQ_VS_INPUT_MODEL
{
	float3 Position : POSITION0;
	float3 Normal : NORMAL0;
	float4 Diffuse : COLOR0;
	float4 Specular : COLOR1;
	float4 TexCoord0 : TEXCOORD0;
	float4 TexCoord1 : TEXCOORD1;
#if ZQ_TANGENT
	float3 Tangent : TANGENT0;
	float3 Binormal : BINORMAL0;
#endif
#if ZQ_SKIN >= 1
	uint4 BlendIndices0 : BLENDINDICES0;
	float4 BlendWeight0 : BLENDWEIGHT0;
#endif
#if ZQ_SKIN == 2
	uint4 BlendIndices1 : BLENDINDICES1;
	float4 BlendWeight1 : BLENDWEIGHT1;
#endif
};

// The second group of four weights (the first again without one, never read).
#if ZQ_SKIN == 2
#define ZQ_BLEND_INDICES1 In.BlendIndices1
#define ZQ_BLEND_WEIGHT1 In.BlendWeight1
#else
#define ZQ_BLEND_INDICES1 In.BlendIndices0
#define ZQ_BLEND_WEIGHT1 In.BlendWeight0
#endif

ZQ_VS_OUTPUT_MODEL main(ZQ_VS_INPUT_MODEL In)
{
	ZQ_VS_OUTPUT_MODEL Out;
	float4 localWorld[3];
#if ZQ_SKIN >= 1
	// The weighted sum of the bone matrices; an index byte names the
	// matrix's first register.
	localWorld[0] = float4(0.0, 0.0, 0.0, 0.0);
	localWorld[1] = localWorld[0];
	localWorld[2] = localWorld[0];
	[loop] for (int i = 0; i < 4 * ZQ_SKIN; i++)
	{
		uint index = i < 4 ? In.BlendIndices0[i & 3] : ZQ_BLEND_INDICES1[i & 3];
		float weight = i < 4 ? In.BlendWeight0[i & 3] : ZQ_BLEND_WEIGHT1[i & 3];
		ZQ_BONE_MATRIX bone = g_BoneMatrices[index / 3];
		localWorld[0] += bone.Row[0] * weight;
		localWorld[1] += bone.Row[1] * weight;
		localWorld[2] += bone.Row[2] * weight;
	}
#else
	localWorld[0] = g_Base.LocalWorldMatrix[0];
	localWorld[1] = g_Base.LocalWorldMatrix[1];
	localWorld[2] = g_Base.LocalWorldMatrix[2];
#endif

	float3 worldNormal = ZqTransform3(float4(In.Normal, 0.0), localWorld);
	float4 world = float4(ZqTransform3(float4(In.Position, 1.0), localWorld), 1.0);
#if ZQ_PATH == 4 || ZQ_PATH == 5
	float worldNormalLength = length(worldNormal);
	if (worldNormalLength > 0.0)
		world.xyz += worldNormal / worldNormalLength * g_Base.ToonOutLineSize.x;
#endif
	float3 view = ZqTransform3(world, g_Base.ViewMatrix);
	// The projection the device holds ends in clip space.
	Out.Position = ZqTransform4(float4(view, 1.0), g_Base.ProjectionMatrix);

	float3 normal = ZqTransform3(float4(worldNormal, 0.0), g_Base.ViewMatrix);
	float normalLength = length(normal);
	normal = normalLength > 0.0 ? normal / normalLength : float3(0.0, 0.0, 0.0);
	Out.ViewNormal = normal;

	float4 uv = float4(In.TexCoord0.xy, 0.0, 1.0);
	Out.TexCoord = float4(dot(uv, g_OtherMatrix.TextureMatrix[0][0]), dot(uv, g_OtherMatrix.TextureMatrix[0][1]),
		In.TexCoord1.xy);
	Out.ViewPositionFog = float4(view, ZqFogFactor(view.z));

	ZqShadowPositions(world, Out.ShadowPosition0, Out.ShadowPosition1, Out.ShadowPosition2);

	// Unlit, shadow-map and outline drawing take the material or vertex
	// colour.
	ZqVertexColors(view, normal, In.Diffuse, In.Specular, false, Out.Diffuse, Out.Specular, Out.LightDiffuse0,
		Out.LightDiffuse1, Out.LightDiffuse2, Out.LightSpecular0, Out.LightSpecular1, Out.LightSpecular2);
#if ZQ_TANGENT && ZQ_PATH == 2
	// Per-pixel lighting has no vertex-lit shares: the view tangent and
	// binormal take their place.
	Out.LightSpecular0.xyz =
		ZqTransform3(float4(ZqTransform3(float4(In.Tangent, 0.0), localWorld), 0.0), g_Base.ViewMatrix);
	Out.LightSpecular1.xyz =
		ZqTransform3(float4(ZqTransform3(float4(In.Binormal, 0.0), localWorld), 0.0), g_Base.ViewMatrix);
#endif
	return Out;
}
