// ZqShaderD3D11.hlsli
// The standard constant buffers of the Direct3D 11 back end, member by
// member as the back end writes them (16-byte registers; a float3 or int3
// leaves the rest of its register to the next member), and the texture and
// sampler slots every built-in shader uses.

#ifndef ZQ_SHADER_D3D11_HLSLI
#define ZQ_SHADER_D3D11_HLSLI

struct ZQ_LIGHT
{
	int Type;                 // 0 none, 1 point, 2 spot, 3 directional
	int3 Padding1;
	float3 Position;          // view space
	float RangePow2;
	float3 Direction;         // view space
	float FallOff;
	float3 Diffuse;
	float SpotParam0;         // cos(phi / 2)
	float3 Specular;
	float SpotParam1;         // 1 / (cos(theta / 2) - cos(phi / 2))
	float4 Ambient;           // times the material ambient while enabled
	float Attenuation0;
	float Attenuation1;
	float Attenuation2;
	float Padding2;
};

struct ZQ_MATERIAL
{
	float4 Diffuse;
	float4 Specular;
	float4 Ambient_Emissive;  // global ambient x material ambient + emissive
	float Power;
	float TypeParam0;
	float TypeParam1;
	float TypeParam2;
};

struct ZQ_FOG
{
	float LinearAdd;          // end / (end - start)
	float LinearDiv;          // -1 / (end - start)
	float Density;
	float E;                  // 2.7182817
	float4 Color;
};

struct ZQ_CONST_COMMON
{
	ZQ_LIGHT Light[6];        // 0
	ZQ_MATERIAL Material;     // 672
	ZQ_FOG Fog;               // 736
};

// 768 bytes, vertex slot 0 and pixel slot 0.
cbuffer cbD3D11_CONST_BUFFER_COMMON : register(b0)
{
	ZQ_CONST_COMMON g_Common;
};

#ifdef ZQ_VERTEX_SHADER

struct ZQ_VS_CONST_BASE
{
	float4 AntiViewportMatrix[4]; // pixel coordinates to clip space, one column a register
	float4 ProjectionMatrix[4];   // projection x viewport, one column a register
	float4 ViewMatrix[3];         // first three columns
	float4 LocalWorldMatrix[3];   // first three columns
	float4 ToonOutLineSize;
	float DiffuseSource;          // 1.0: the vertex colour, 0.0: the material
	float SpecularSource;
	float MulSpecularColor;
	float Padding;
};

// 256 bytes, vertex slot 1.
cbuffer cbD3D11_CONST_BUFFER_VS_BASE : register(b1)
{
	ZQ_VS_CONST_BASE g_Base;
};

struct ZQ_VS_CONST_OTHERMATRIX
{
	float4 ShadowMapLightViewProjectionMatrix[3][4];
	float4 TextureMatrix[3][2];   // [0] is the texture-coordinate transform
};

// 288 bytes, vertex slot 2.
cbuffer cbD3D11_CONST_BUFFER_VS_OTHERMATRIX : register(b2)
{
	ZQ_VS_CONST_OTHERMATRIX g_OtherMatrix;
};

struct ZQ_VS_CONST_LOCALWORLDMATRIX
{
	float4 Matrix[54 * 3];        // 54 bone matrices of three registers
};

// 2592 bytes, vertex slot 3. A shader that indexes the bone matrices at
// run time declares them as whole matrices instead (ZQ_BONE_MATRICES): the
// compiler copies the array for every run-time index, so one index per
// bone keeps the code short.
#ifndef ZQ_BONE_MATRICES
cbuffer cbD3D11_CONST_BUFFER_VS_LOCALWORLDMATRIX : register(b3)
{
	ZQ_VS_CONST_LOCALWORLDMATRIX g_LocalWorldMatrix;
};
#else
struct ZQ_BONE_MATRIX
{
	float4 Row[3];
};

cbuffer cbD3D11_CONST_BUFFER_VS_LOCALWORLDMATRIX : register(b3)
{
	ZQ_BONE_MATRIX g_BoneMatrices[54];
};
#endif

// Row vector times a matrix stored one column a register.
float4 ZqTransform4(float4 v, float4 columns[4])
{
	return float4(dot(v, columns[0]), dot(v, columns[1]), dot(v, columns[2]), dot(v, columns[3]));
}

float3 ZqTransform3(float4 v, float4 columns[3])
{
	return float3(dot(v, columns[0]), dot(v, columns[1]), dot(v, columns[2]));
}

#else

struct ZQ_PS_CONST_BASE
{
	float4 FactorColor;
	float MulAlphaColor;          // 1.0: multiply the output colour by its alpha
	float AlphaTestRef;           // reference / 255
	float2 Padding1;
	int AlphaTestCmpMode;         // D3D11_COMPARISON_FUNC value
	int NoLightAngleAttenuation;
	int2 Padding2;
	float4 IgnoreTextureColor;    // xyz: ignore the texture colour, w: its alpha
	float4 DrawAddColor;          // additive colour, 0..1
};

// 80 bytes, pixel slot 1.
cbuffer cbD3D11_CONST_BUFFER_PS_BASE : register(b1)
{
	ZQ_PS_CONST_BASE g_Base;
};

struct ZQ_SHADOWMAP_DATA
{
	float AdjustDepth;
	float GradationParam;
	float Enable_Light0;
	float Enable_Light1;
	float Enable_Light2;
	float3 Padding;
};

struct ZQ_PS_CONST_SHADOWMAP
{
	ZQ_SHADOWMAP_DATA Data[3];
};

// 96 bytes, pixel slot 2.
cbuffer cbD3D11_CONST_BUFFER_PS_SHADOWMAP : register(b2)
{
	ZQ_PS_CONST_SHADOWMAP g_ShadowMap;
};

// The draw texture, the blend texture and the shader blit's third texture.
Texture2D g_DiffuseMapTexture : register(t0);
SamplerState g_DiffuseMapSampler : register(s0);
Texture2D g_SubTexture : register(t1);
SamplerState g_SubSampler : register(s1);

// The alpha test of the pixel-shader base buffer: comparison codes as
// D3D11_COMPARISON_FUNC (1 never .. 8 always), alpha and reference compared
// as 8-bit values. False means the pixel is discarded.
bool ZqAlphaTestPasses(float alpha)
{
	float a = floor(alpha * 255.0 + 0.5);
	float r = floor(g_Base.AlphaTestRef * 255.0 + 0.5);
	int mode = g_Base.AlphaTestCmpMode;
	if (mode == 1) return false;
	if (mode == 2) return a < r;
	if (mode == 3) return a == r;
	if (mode == 4) return a <= r;
	if (mode == 5) return a > r;
	if (mode == 6) return a != r;
	if (mode == 7) return a >= r;
	return true;
}

// The greater-than test alone: the plain variants' only test (with the
// test off the back end sets the reference to -1, which every pixel passes).
bool ZqAlphaGreaterPasses(float alpha)
{
	return floor(alpha * 255.0 + 0.5) > floor(g_Base.AlphaTestRef * 255.0 + 0.5);
}

#endif

#endif
