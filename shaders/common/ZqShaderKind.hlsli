// ZqShaderKind.hlsli
// The colour rule of each pixel-shader kind of the blend-mode table, shared
// by the Direct3D 11 and Direct3D 9 2D pixel shaders (ZQ_KIND 0-6), and the
// rule of the blend texture:
//
//   0  texel x draw colour
//   1  as 0, then the colour goes white where the alpha is low, so the
//      multiply blend leaves the target as it is there
//   2  inverted texel x draw colour (the inverted blend)
//   3  texel x draw colour x 4
//   4  as 0, then x the draw colour's alpha (premultiplied output)
//   5  as 2, then x the draw colour's alpha
//   6  as 3, then x the draw colour's alpha
//
// An untextured draw passes a white texel. The draw colour's alpha carries
// the blend parameter.

#ifndef ZQ_SHADER_KIND_HLSLI
#define ZQ_SHADER_KIND_HLSLI

float4 ZqApplyShaderKind(float4 texel, float4 diffuse)
{
#if ZQ_KIND == 2 || ZQ_KIND == 5
	texel.rgb = 1.0 - texel.rgb;
#endif
	float4 color = texel * diffuse;
#if ZQ_KIND == 1
	color.rgb = lerp(float3(1.0, 1.0, 1.0), color.rgb, color.a);
#elif ZQ_KIND == 3 || ZQ_KIND == 6
	color.rgb = saturate(color.rgb * 4.0);
#endif
#if ZQ_KIND >= 4
	color.rgb = color.rgb * diffuse.a;
#endif
	return color;
}

// The blend texture's rule on the draw texture's texel (ZQ_BLEND_TEXTURE:
// 1 cross-fade to the blend texel by crossFade; 2 the soft border wipe:
// the texel's alpha weighed by (the blend alpha + borderShift) x
// borderScale, the shift first as the software renderer's border table
// has it; 3 the texel's alpha weighed by the blend alpha; else the texel
// as it is).
float4 ZqApplyBlendTexture(float4 texel, float4 blend, float crossFade, float borderScale, float borderShift)
{
#if ZQ_BLEND_TEXTURE == 1
	texel = lerp(texel, blend, crossFade);
#elif ZQ_BLEND_TEXTURE == 2
	texel.a *= saturate((blend.a + borderShift) * borderScale);
#elif ZQ_BLEND_TEXTURE == 3
	texel.a *= blend.a;
#endif
	return texel;
}

#endif
