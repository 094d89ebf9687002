// Normal2D.ps.hlsl
// The 2D pixel shaders of the Direct3D 11 base table.
//
//   ZQ_KIND            shader kind of the blend-mode table, 0-6
//   ZQ_TEXTURED        0: untextured, 1: the draw texture in slot 0
//   ZQ_BLEND_TEXTURE   with ZQ_TEXTURED: 0 none, then blend-texture mode
//                      + 1: 1 cross-fade by the factor alpha, 2 border
//                      wipe, 3 mask by the blend texture's alpha; the blend
//                      texture in slot 1
//   ZQ_IGNORE_COLOR    the texel's colour counts as white
//   ZQ_IGNORE_ALPHA    the texel's alpha counts as 1
//   ZQ_ALPHA_TEST      0: the greater-than test of the alpha-test constants
//                      (off as the back end sets it: reference -1);
//                      1: the test of the comparison constant; in the border
//                      wipe, 1 is the hard border
//
// Then the additive colour, and the premultiplied output when asked for.

#include "../common/ZqShaderD3D11.hlsli"
#include "../common/ZqShaderKind.hlsli"
#include "ZqShader2D.hlsli"

// The border wipe's weight of a blend-texture alpha: shifted by the
// factor's alpha, then scaled by its blue (the hard border sets (1, 0)).
float ZqBorderWeight(float blendAlpha)
{
	return saturate((blendAlpha + g_Base.FactorColor.a) * g_Base.FactorColor.b);
}

float4 main(ZQ_VS_OUTPUT_2D In) : SV_TARGET
{
#if ZQ_TEXTURED
	float4 texel = g_DiffuseMapTexture.Sample(g_DiffuseMapSampler, In.TexCoord0);
#if ZQ_IGNORE_COLOR
	texel.rgb = float3(1.0, 1.0, 1.0);
#endif
#if ZQ_IGNORE_ALPHA
	texel.a = 1.0;
#endif
#if ZQ_BLEND_TEXTURE >= 1
	float4 blend = g_SubTexture.Sample(g_SubSampler, In.TexCoord1);
#endif
#if ZQ_BLEND_TEXTURE == 2 && ZQ_ALPHA_TEST
	// Hard border: the weight is tested against the border position.
	if (!ZqAlphaTestPasses(ZqBorderWeight(blend.a)))
		discard;
#elif ZQ_BLEND_TEXTURE >= 1
	// The cross-fade ratio / 255 is the factor's alpha; the soft border's
	// scale and shift its blue and alpha.
	texel = ZqApplyBlendTexture(texel, blend, g_Base.FactorColor.a, g_Base.FactorColor.b, g_Base.FactorColor.a);
#endif
#else
	float4 texel = float4(1.0, 1.0, 1.0, 1.0);
#endif
	float4 color = ZqApplyShaderKind(texel, In.Diffuse);
#if ZQ_TEXTURED && ZQ_BLEND_TEXTURE == 2 && ZQ_ALPHA_TEST
	// Tested above.
#elif ZQ_ALPHA_TEST
	if (!ZqAlphaTestPasses(color.a))
		discard;
#else
	if (!ZqAlphaGreaterPasses(color.a))
		discard;
#endif
	color.rgb = saturate(color.rgb + g_Base.DrawAddColor.rgb);
	color.rgb *= lerp(1.0, color.a, g_Base.MulAlphaColor);
	return color;
}
