// ZqShader2D.hlsli
// What the batch vertex shaders hand the 2D pixel shaders on Direct3D 11:
// one structure for every batch layout, so any 2D pixel shader links with
// any batch vertex shader.

#ifndef ZQ_SHADER_2D_HLSLI
#define ZQ_SHADER_2D_HLSLI

struct ZQ_VS_OUTPUT_2D
{
	float4 Position : SV_POSITION;
	float4 Diffuse : COLOR0;
	float4 Specular : COLOR1;
	float2 TexCoord0 : TEXCOORD0;   // the draw texture
	float2 TexCoord1 : TEXCOORD1;   // the blend texture
};

#endif
