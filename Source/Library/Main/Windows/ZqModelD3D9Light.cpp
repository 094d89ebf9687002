// ZqModelD3D9Light.cpp
// Software vertex lighting of toon materials on the fixed-function path:
// every vertex of a list's system-memory array is lit with the lights the
// device would use; the vertex colours and texture sets 1 and 2 receive
// what the toon gradation stages look up.

#include "ZqModelD3D9.h"

#include "ZqGraphics.h"
#include "ZqGraphicsD3D9.h"
#include "ZqGraphicsMath.h"
#include "ZqMath.h"

#include <math.h>
#include <string.h>

namespace
{

// The byte cast cuts off the fraction, so a value clamped to this becomes at most 254.
const float Nearly255 = 254.9999f;

float Clamp(float value, float low, float high)
{
	return value < low ? low : (value > high ? high : value);
}

// Scales, clamps, then cuts off the fraction: 0.5 gives 127, and anything from 1 up gives 255.
uint8_t ByteOf(float value)
{
	return (uint8_t)Clamp(value * 255.0f, 0.0f, 255.0f);
}

// Colour bytes in the vertex's order (b, g, r, a).
void ColorBytes(uint8_t out[4], uint32_t argb)
{
	memcpy(out, &argb, 4);
}

// Material colours are floats in r, g, b, a order; the first and third swap places to match the
// vertex bytes.
void MaterialBytes(uint8_t out[4], const float *rgba)
{
	out[0] = ByteOf(rgba[2]);
	out[1] = ByteOf(rgba[1]);
	out[2] = ByteOf(rgba[0]);
	out[3] = ByteOf(rgba[3]);
}

float Dot(FloatVector a, FloatVector b)
{
	return a.x * b.x + a.y * b.y + a.z * b.z;
}

FloatVector Scale(FloatVector v, float s)
{
	FloatVector out = { v.x * s, v.y * s, v.z * s };
	return out;
}

// Points take the translation; normals and directions must not, or moving the model would change
// their direction.
FloatVector Transform(const FloatMatrix &m, FloatVector v, int translate)
{
	FloatVector out;
	if (translate)
		Math_TransformVector(&out, &v, &m);
	else
		Math_TransformVectorNoTranslate(&out, &v, &m);
	return out;
}

float Largest(const float *v)
{
	float m = v[0] > v[1] ? v[0] : v[1];
	return m > v[2] ? m : v[2];
}

// Reads the processor's copy of the vertex shader constants, so lights and material must be
// written there before the lighting runs, even though no shader draws the list.
const float *VsRegister(int index)
{
	const D3D9ConstantSet &set = D3D9ShaderConstants.Sets[ZQ_D3D9_CONST_VS_FLOAT][0];
	return (const float *)(set.Values + index * set.ElementSize);
}

} // namespace

// Scales a colour until its largest channel is 1, keeping the hue: (0.2, 0.4, 0.1) becomes (0.5,
// 1, 0.25). Black and greys return white, which also keeps the division away from zero.
void Color_ToFullHsvValueF(float r, float g, float b, float *outR, float *outG, float *outB)
{
	*outR = *outG = *outB = 1.0f;
	if (r + g + b < 1e-5f)
		return;
	float largest = r > g ? (r > b ? r : b) : (g > b ? g : b);
	float smallest = r < g ? (r < b ? r : b) : (g < b ? g : b);
	if (largest - smallest < 1e-5f)
		return;
	*outR = r / largest;
	*outG = g / largest;
	*outB = b / largest;
}

void ZM1_D3D9_ReadToonLighting(ModelToonLighting *lighting)
{
	memset(lighting, 0, sizeof(*lighting));
	int count = GraphicsSystem.Lights.PackedCount;
	// Held to 0 to 4, the size of the per-light arrays in ZM1_D3D9_LightVerticesWith.
	lighting->LightCount = count < 0 ? 0 : (count > 4 ? 4 : count);
	for (int i = 0; i < lighting->LightCount; i++)
	{
		ModelToonLight &light = lighting->Lights[i];
		const LightParams &params = D3D9State.Lights[i];
		// Each light takes seven registers from 14 on, so light 1 starts at 21. The offsets below
		// count floats, four to a register: block + 8 is the light's third register.
		const float *block = VsRegister(14 + 7 * i);
		light.Type = params.Type;
		light.Position = params.Position;
		light.Direction = params.Direction;
		light.Theta = params.Theta;
		light.Phi = params.Phi;
		memcpy(light.Diffuse, block + 8, 12);
		memcpy(light.Specular, block + 12, 12);
		memcpy(light.Ambient, block + 16, 12);
		light.Attenuation[0] = block[22];
		light.Attenuation[1] = block[23];
		light.Attenuation[2] = block[24];
	}
	memcpy(lighting->Base, VsRegister(1), 12);
	memcpy(lighting->MaterialDiffuse, VsRegister(11), 16);
	memcpy(lighting->MaterialSpecular, VsRegister(12), 16);
	lighting->Power = VsRegister(13)[0];
	lighting->View = GraphicsSystem.Transform.ViewF;
}

// Taking the lighting snapshot is kept apart from applying it, so ZM1_D3D9_LightVerticesWith
// depends only on its arguments for lights and view.
void ZM1_D3D9_LightVertices(ModelBaseTriangleList *list, uint8_t renormalise, const FloatMatrix *world)
{
	ModelToonLighting lighting;
	ZM1_D3D9_ReadToonLighting(&lighting);
	ZM1_D3D9_LightVerticesWith(&lighting, list, renormalise, world);
}

// Works in place: reads each vertex's position and normal, which must be final by now, and writes
// its two colours and texture sets 1 and 2. A NULL world means the vertices are already in world
// space.
void ZM1_D3D9_LightVerticesWith(const ModelToonLighting *lighting, ModelBaseTriangleList *list, uint8_t renormalise,
                                const FloatMatrix *world)
{
	uint8_t *vertices = ZM1_D3D9_SysMemVertices(list);
	if (vertices == NULL)
		return;
	const ModelBaseMesh *mesh = list->Mesh;
	const ModelBaseMaterial *material = mesh->Material;
	int type = material != NULL ? material->ShadingType : 0;
	bool sphere = type == 2 && material->SphereMapTexture >= 0;
	const FloatMatrix &view = lighting->View;

	uint8_t materialDiffuse[4];
	uint8_t materialSpecular[4];
	MaterialBytes(materialDiffuse, lighting->MaterialDiffuse);
	MaterialBytes(materialSpecular, lighting->MaterialSpecular);
	// Cone cosines are worked out once per light. A narrower cone has the larger cosine, so an
	// inner Theta compares higher than an outer Phi.
	float cosHalfPhi[4];
	float cosHalfTheta[4];
	for (int i = 0; i < lighting->LightCount; i++)
	{
		float unused;
		Math_SinCosF(lighting->Lights[i].Phi * 0.5f, &unused, &cosHalfPhi[i]);
		Math_SinCosF(lighting->Lights[i].Theta * 0.5f, &unused, &cosHalfTheta[i]);
	}

	for (int vertex = 0; vertex < list->VertexCount; vertex++)
	{
		uint8_t *out = vertices + (size_t)vertex * list->SysMemVertexSize;
		FloatVector p;
		FloatVector n;
		memcpy(&p, out, 12);
		memcpy(&n, out + 12, 12);
		if (world != NULL)
		{
			p = Transform(*world, p, 1);
			n = Math_NormalizeVector(Transform(*world, n, 0));
		}
		if (renormalise)
			n = Scale(n, 1.0f / Math_VectorLength(n));

		uint32_t record[2];
		// Vertex colours come from the mesh's own vertices, found through the list's index table;
		// diffuse and specular lie 8 and 12 bytes into the vertex.
		memcpy(record, (const uint8_t *)mesh->Vertices + (size_t)list->VertexIndices[vertex] * mesh->VertexSize + 8,
		       8);
		uint8_t diffuseSource[4];
		uint8_t specularSource[4];
		if (mesh->UseVertexDiffuse)
			ColorBytes(diffuseSource, record[0]);
		else
			memcpy(diffuseSource, materialDiffuse, 4);
		if (mesh->UseVertexSpecular)
			ColorBytes(specularSource, record[1]);
		else
			memcpy(specularSource, materialSpecular, 4);

		FloatVector pView = Transform(view, p, 1);
		FloatVector nView = Transform(view, n, 0);
		// In view space the camera is at the origin, so the negated position points from the
		// vertex to the eye.
		FloatVector eye = Math_NormalizeVector(Scale(pView, -1.0f));
		float intensity = 0.0f;
		float colorSum[3] = {};
		float ambientSum[3] = {};
		float diffuseOnly[3] = {};
		float litSum[3] = {};
		float specularSum[3] = {};
		for (int i = 0; i < lighting->LightCount; i++)
		{
			const ModelToonLight &light = lighting->Lights[i];
			// Points from the light towards the vertex, which is why the diffuse term below
			// negates its dot product.
			FloatVector l;
			float k = 1.0f;
			if (light.Type == 3)
				l = light.Direction;
			else
			{
				FloatVector v = { light.Position.x - p.x, light.Position.y - p.y, light.Position.z - p.z };
				float d = Math_VectorLength(v);
				l = Scale(v, -1.0f / d);
				// Falls off with distance: factors 1, 0 and 0.25 at distance 2 give 1 / (1 + 1) =
				// 0.5.
				k = 1.0f / (light.Attenuation[0] + light.Attenuation[1] * d + light.Attenuation[2] * d * d);
				if (light.Type == 2)
				{
					// Full strength inside the inner cone, none outside the outer, linear in the
					// cosine between: with cosines 0.5 and 0.9, a vertex at 0.7 gets half. The
					// small minimum range avoids dividing by zero when both cones are equal.
					float c = Dot(light.Direction, l);
					float s;
					if (c < cosHalfPhi[i])
						s = 0.0f;
					else if (c > cosHalfTheta[i])
						s = 1.0f;
					else
					{
						float range = cosHalfTheta[i] - cosHalfPhi[i];
						if (fabsf(range) < 1e-7f)
							range = 1e-7f;
						s = (c - cosHalfPhi[i]) / range;
					}
					k *= s;
				}
			}
			float j = -Dot(l, n);
			if (j < 0.0f)
				j = 0.0f;
			for (int c = 0; c < 3; c++)
			{
				// Type 2 sums the light colours without angle or distance and keeps those in
				// intensity alone. Otherwise the diffuse sum is kept apart for its hue, and the
				// sum with ambient for its brightness.
				if (type == 2)
				{
					colorSum[c] += light.Diffuse[c];
					ambientSum[c] += light.Ambient[c];
				}
				else
				{
					diffuseOnly[c] += light.Diffuse[c] * j * k;
					litSum[c] += (light.Diffuse[c] * j + light.Ambient[c]) * k;
				}
			}
			if (type == 2)
				intensity += j * k;

			FloatVector lView = Transform(view, l, 0);
			// The light direction is subtracted because it points at the surface; the result lies
			// halfway between the eye and the light.
			FloatVector half = Math_NormalizeVector({ eye.x - lView.x, eye.y - lView.y, eye.z - lView.z });
			float h = Dot(half, nView);
			float spec = h > 0.0f ? Math_PowF(h, lighting->Power) : 0.0f;
			float weight = light.Type == 3 ? 1.0f : k;
			for (int c = 0; c < 3; c++)
				specularSum[c] += light.Specular[c] * spec * weight;
		}

		// Offsets follow the vertex format DrawFixedPath declares: colours at 24 and 28, then sets
		// of 16 bytes from 32, which puts set 1 at 48 and set 2 at 64.
		uint8_t *diffuse = out + 24;
		uint8_t *specular = out + 28;
		float *set1 = (float *)(out + 48);
		float *set2 = (float *)(out + 64);
		if (type == 2)
		{
			// Colour bytes are b, g, r; the sums are r, g, b.
			for (int c = 0; c < 3; c++)
			{
				// The source colour is already a byte, while base and ambient run from 0 to 1 and
				// need the 255. Source 100, colour sum 1, base 0.25 and no ambient give 163.75,
				// stored as 163.
				float value = diffuseSource[2 - c] * colorSum[c] + (lighting->Base[c] + ambientSum[c]) * 255.0f;
				diffuse[2 - c] = (uint8_t)Clamp(value, 0.0f, Nearly255);
				float product = specularSource[2 - c] * Clamp(specularSum[c], 0.0f, Nearly255);
				specular[2 - c] = (uint8_t)Clamp(product, 0.0f, 255.0f);
			}
			set1[0] = set1[1] = intensity;
			if (sphere)
			{
				// The first two view columns are the camera's right and up axes in world space.
				// They map the normal from -1..1 to 0..1 with v pointing down, so a normal facing
				// the camera samples the centre (0.5, 0.5).
				FloatVector right = { view.m[0][0], view.m[1][0], view.m[2][0] };
				FloatVector up = { view.m[0][1], view.m[1][1], view.m[2][1] };
				set2[0] = 0.5f + 0.5f * Dot(n, right);
				set2[1] = 0.5f - 0.5f * Dot(n, up);
			}
		}
		else
		{
			float f[3];
			// The colour keeps only the hue of the light; its strength goes into set 1 as the
			// largest lit channel, and the specular strength into set 2.
			Color_ToFullHsvValueF(diffuseOnly[0], diffuseOnly[1], diffuseOnly[2], &f[0], &f[1], &f[2]);
			for (int c = 0; c < 3; c++)
				diffuse[2 - c] = (uint8_t)(diffuseSource[2 - c] * f[c]);
			Color_ToFullHsvValueF(specularSum[0], specularSum[1], specularSum[2], &f[0], &f[1], &f[2]);
			for (int c = 0; c < 3; c++)
				specular[2 - c] = (uint8_t)(specularSource[2 - c] * f[c]);
			float lit[3] = { lighting->Base[0] + litSum[0], lighting->Base[1] + litSum[1],
			                 lighting->Base[2] + litSum[2] };
			set1[0] = set1[1] = Largest(lit);
			set2[0] = set2[1] = Largest(specularSum);
		}
		// Alpha comes straight from the source colours; light does not change it.
		diffuse[3] = diffuseSource[3];
		specular[3] = specularSource[3];
	}
}
