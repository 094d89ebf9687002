// DeviceTest.cpp
// Every entry of every package, as the library unpacks it, creates on
// Wine's Direct3D 11 and Direct3D 9 devices, and each batch layout's input
// layout creates against its own vertex shader.

#include "ShaderTestUtil.h"

#include "ZqGraphicsD3D11Shader.h"
#include "ZqGraphicsD3D9Shader.h"
#include "ZqLive2DCubism4Win.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <d3d11.h>
#include <d3d9.h>

#include <string>

namespace
{

// The length test keeps size() - 4 from wrapping below zero on short names, and a bare ".vso" does
// not count. For "a.vso" the comparison starts at index 1.
bool IsVertexMember(const std::string &name)
{
	return name.size() > 4 && name.compare(name.size() - 4, 4, ".vso") == 0;
}

// Creates a shader from code on the Direct3D 11 device; S_OK expected.
HRESULT Create11(ID3D11Device *device, bool vertex, const ShaderCode &code)
{
	// Only the result code matters, so the shader is released at once. The pointer starts as NULL,
	// which lets a failed creation skip the release.
	HRESULT hr;
	if (vertex)
	{
		ID3D11VertexShader *shader = NULL;
		hr = device->CreateVertexShader(code.Code, code.Size, NULL, &shader);
		if (shader != NULL)
			shader->Release();
	}
	else
	{
		ID3D11PixelShader *shader = NULL;
		hr = device->CreatePixelShader(code.Code, code.Size, NULL, &shader);
		if (shader != NULL)
			shader->Release();
	}
	return hr;
}

HRESULT Create9(IDirect3DDevice9 *device, bool vertex, const ShaderCode &code)
{
	HRESULT hr;
	if (vertex)
	{
		IDirect3DVertexShader9 *shader = NULL;
		hr = device->CreateVertexShader((const DWORD *)code.Code, &shader);
		if (shader != NULL)
			shader->Release();
	}
	else
	{
		IDirect3DPixelShader9 *shader = NULL;
		hr = device->CreatePixelShader((const DWORD *)code.Code, &shader);
		if (shader != NULL)
			shader->Release();
	}
	return hr;
}

// The base table opens with one vertex shader per batch layout, at the layout's own index. A
// vertex shader added elsewhere in the table must be named here too, or it would be created as a
// pixel shader and fail.
bool IsBaseVertexShader(int index)
{
	return index < D3D11_BATCH_LAYOUT_COUNT || index == D3D11_BASE_VS_BLIT || index == D3D11_BASE_VS_BLIT8;
}

// Every shader member of an open archive package, created by its kind (a
// text member is no shader).
template <class Create>
void CreateArchiveMembers(const char *package, ArchiveContext *archive, Create create)
{
	// The member is located before the text check, so a listed text member must still be present
	// in the archive. A failed ASSERT leaves only this helper, and the calling test goes on to
	// release its package.
	for (const CompiledEntry &e : ReadCompiledEntries(package))
	{
		ShaderCode code;
		ASSERT_EQ(0, ShaderPackage_LocateMember(archive, e.Member.c_str(), &code)) << e.Member;
		if (e.Member.size() > 4 && e.Member.compare(e.Member.size() - 4, 4, ".txt") == 0)
			continue;
		EXPECT_EQ(S_OK, create(IsVertexMember(e.Member), code)) << package << " " << e.Member;
	}
}

TEST(ShaderDeviceTest, Direct3D11CreatesEveryEntryAndLayout)
{
	ID3D11Device *device = TestD3D11Device(NULL);
	ASSERT_NE(nullptr, device);
	// This loader reports success with 1, while the Live2D setup further down reports it with 0.
	ASSERT_EQ(1, D3D11_LoadShaderPackageBase());
	const ShaderCode *base = D3D11_GetBaseShaderCodes();
	for (int i = 0; i < D3D11_BASE_TABLE_SIZE; i++)
		EXPECT_EQ(S_OK, Create11(device, IsBaseVertexShader(i), base[i])) << "base " << i;
	const ShaderCode *mix = D3D11_GetMixShaderCodes();
	for (int i = 0; i < D3D11_MIX_TABLE_SIZE; i++)
		EXPECT_EQ(S_OK, Create11(device, false, mix[i])) << "mix " << i;

	D3D11_INPUT_ELEMENT_DESC elements[16];
	// Each layout is tried in both bgra variants against the same vertex shader, base[layout].
	// CreateInputLayout checks the elements against the input signature inside that shader's code,
	// so a wrong semantic or a missing element fails here.
	for (int layout = 0; layout < D3D11_BATCH_LAYOUT_COUNT; layout++)
		for (int bgra = 0; bgra < 2; bgra++)
		{
			int count = D3D11_GetBatchInputElements(layout, bgra, elements);
			ID3D11InputLayout *input = NULL;
			EXPECT_EQ(S_OK, device->CreateInputLayout(elements, (UINT)count, base[layout].Code, base[layout].Size,
								&input)) << "layout " << layout << " bgra " << bgra;
			if (input != NULL)
				input->Release();
			// The layout's stride is the end of its last element.
			const D3D11_INPUT_ELEMENT_DESC &last = elements[count - 1];
			// Two floats take 8 bytes, three take 12, and any other format counts as 4. A last
			// element of two floats at offset 16 therefore needs a stride of 24. A layout that
			// ends in a wider format needs a case of its own here.
			int lastSize = last.Format == DXGI_FORMAT_R32G32_FLOAT ? 8 : last.Format == DXGI_FORMAT_R32G32B32_FLOAT ? 12 : 4;
			EXPECT_EQ(D3D11_GetBatchLayoutStride(layout), (int)last.AlignedByteOffset + lastSize) << layout;
		}
	// The two blit shaders have separate layouts, of 3 and 9 elements, both within the 16 that the
	// array holds.
	for (int eight = 0; eight < 2; eight++)
	{
		int count = D3D11_GetBlitInputElements(eight, elements);
		EXPECT_EQ(eight ? 9 : 3, count);
		const ShaderCode &vs = base[eight ? D3D11_BASE_VS_BLIT8 : D3D11_BASE_VS_BLIT];
		ID3D11InputLayout *input = NULL;
		EXPECT_EQ(S_OK, device->CreateInputLayout(elements, (UINT)count, vs.Code, vs.Size, &input)) << eight;
		if (input != NULL)
			input->Release();
	}
	CreateArchiveMembers("D3D11Filter", D3D11_GetFilterShaderArchive(),
		[&](bool vertex, const ShaderCode &code) { return Create11(device, vertex, code); });
	// Released only now, since the input layouts above still read the base shaders' code.
	D3D11_ReleaseShaderPackageBase();

	// The archive getter does not name a package, so each Live2D package is set up, read and
	// released before another takes its place.
	ASSERT_EQ(0, Live2DCubism_SetupShaderPackage(&ShaderPackage_Live2DD3D11));
	CreateArchiveMembers("Live2DD3D11", Live2DCubism_GetShaderArchive(),
		[&](bool vertex, const ShaderCode &code) { return Create11(device, vertex, code); });
	Live2DCubism_ReleaseShaderPackage();
}

TEST(ShaderDeviceTest, Direct3D9CreatesEveryEntry)
{
	IDirect3DDevice9 *device = TestD3D9Device();
	ASSERT_NE(nullptr, device);
	D3DCAPS9 caps;
	ASSERT_EQ(S_OK, device->GetDeviceCaps(&caps));
	// The high word of the version marks the shader kind, so the mask leaves major and minor:
	// 0xFFFF0300 becomes 0x0300, shader model 3.0.
	EXPECT_GE(caps.PixelShaderVersion & 0xFFFF, 0x0300u);
	ASSERT_EQ(1, D3D9_ShaderCode_UnpackPackages());
	// One creator serves the base, filter and Live2D archives, with the member's name deciding the
	// kind.
	auto create = [&](bool vertex, const ShaderCode &code) { return Create9(device, vertex, code); };
	CreateArchiveMembers("D3D9Base", D3D9_GetBaseShaderArchive(), create);
	const ShaderCode *mix = D3D9_GetMixShaderCodes();
	// Mix entries have no member names to tell their kind; all of them are created as pixel
	// shaders.
	for (int i = 0; i < D3D9_MIX_TABLE_SIZE; i++)
		EXPECT_EQ(S_OK, Create9(device, false, mix[i])) << "mix " << i;
	CreateArchiveMembers("D3D9Filter", D3D9_GetFilterShaderArchive(), create);
	D3D9_ShaderCode_ReleasePackages();

	ASSERT_EQ(0, Live2DCubism_SetupShaderPackage(&ShaderPackage_Live2DD3D9));
	CreateArchiveMembers("Live2DD3D9", Live2DCubism_GetShaderArchive(), create);
	Live2DCubism_ReleaseShaderPackage();
}

} // namespace
