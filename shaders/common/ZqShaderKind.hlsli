// ZqShaderKind.hlsli
// The colour rule of each pixel-shader kind of the blend-mode table, shared
// by the Direct3D 11 and Direct3D 9 2D pixel shaders (ZQ_KIND 0-6):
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

#endif
