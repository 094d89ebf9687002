// The embedded shader packages at a back end's start: unpacking them (the
// LZ step each start, the Base64 step once per process, measured apart on
// copies of the texts) against the Direct3D 11 start-up they serve,
// measured in the same run: a bare device created on Wine, the 259 base
// shaders and the ten fixed input layouts made from the unpacked codes,
// and all of it released. unpack_share is the part of the start-up that
// unpacks the Direct3D 11 start's packages (the goal is below 0.05);
// unpack_all_share counts the Direct3D 9 packages in as well.

#include "ZqLib.h"

#include "ZqGraphicsD3D11Shader.h"
#include "ZqGraphicsD3D9Shader.h"
#include "ZqLive2DCubism4Win.h"

#include <benchmark/benchmark.h>

#include <windows.h>
#include <d3d11.h>

#include <chrono>
#include <string>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start)
{
	return std::chrono::duration<double>(Clock::now() - start).count();
}

// The packages a Direct3D 11 start unpacks (its base, mix and filter
// packages and the Live2D package of its kind), and those of a Direct3D 9
// start; each set released again after its own unpacking.
void UnpackDirect3D11(void)
{
	if (D3D11_LoadShaderPackageBase() != 1 || Live2DCubism_SetupShaderPackage(&ShaderPackage_Live2DD3D11) != 0)
		abort();
	Live2DCubism_ReleaseShaderPackage();
}

void UnpackDirect3D9(void)
{
	if (D3D9_ShaderCode_UnpackPackages() != 1 || Live2DCubism_SetupShaderPackage(&ShaderPackage_Live2DD3D9) != 0)
		abort();
	Live2DCubism_ReleaseShaderPackage();
	D3D9_ShaderCode_ReleasePackages();
}

// The Direct3D 11 start-up's device work over the unpacked base table.
void StartDirect3D11(PFN_D3D11_CREATE_DEVICE create)
{
	ID3D11Device *device = NULL;
	ID3D11DeviceContext *context = NULL;
	const D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0;
	if (FAILED(create(NULL, D3D_DRIVER_TYPE_HARDWARE, NULL, 0, &level, 1, D3D11_SDK_VERSION, &device, NULL,
			&context)))
		abort();
	const ShaderCode *codes = D3D11_GetBaseShaderCodes();
	std::vector<IUnknown *> objects;
	for (int i = 0; i < D3D11_BASE_TABLE_SIZE; i++)
	{
		bool vertex = i < D3D11_BATCH_LAYOUT_COUNT || i == D3D11_BASE_VS_BLIT || i == D3D11_BASE_VS_BLIT8;
		ID3D11VertexShader *vs = NULL;
		ID3D11PixelShader *ps = NULL;
		HRESULT hr = vertex ? device->CreateVertexShader(codes[i].Code, codes[i].Size, NULL, &vs)
		                    : device->CreatePixelShader(codes[i].Code, codes[i].Size, NULL, &ps);
		if (FAILED(hr))
			abort();
		objects.push_back(vertex ? (IUnknown *)vs : (IUnknown *)ps);
	}
	D3D11_INPUT_ELEMENT_DESC elements[16];
	for (int layout = 0; layout < D3D11_BATCH_LAYOUT_COUNT + 2; layout++)
	{
		int blit = layout - D3D11_BATCH_LAYOUT_COUNT;
		int count = blit < 0 ? D3D11_GetBatchInputElements(layout, 0, elements)
		                     : D3D11_GetBlitInputElements(blit, elements);
		const ShaderCode &vs = codes[blit < 0 ? layout : D3D11_BASE_VS_BLIT + blit];
		ID3D11InputLayout *input = NULL;
		if (FAILED(device->CreateInputLayout(elements, (UINT)count, vs.Code, vs.Size, &input)))
			abort();
		objects.push_back(input);
	}
	for (IUnknown *object : objects)
		object->Release();
	context->Release();
	device->Release();
}

// The Base64 step of every package, on copies of the texts (the library
// does it once per process, in place).
void BM_ShaderPackageBase64Once(benchmark::State &state)
{
	const ShaderPackageText *texts[] = {&ShaderPackage_D3D11Base, &ShaderPackage_D3D11Mix, &ShaderPackage_D3D11Filter,
		&ShaderPackage_D3D9Base, &ShaderPackage_D3D9Mix, &ShaderPackage_D3D9Filter, &ShaderPackage_Live2DD3D11,
		&ShaderPackage_Live2DD3D9};
	// Fresh copies of the generated texts (the globals may be decoded already).
	const char *sources[] = {ZqShaderPackageText_D3D11Base, ZqShaderPackageText_D3D11Mix,
		ZqShaderPackageText_D3D11Filter, ZqShaderPackageText_D3D9Base, ZqShaderPackageText_D3D9Mix,
		ZqShaderPackageText_D3D9Filter, ZqShaderPackageText_Live2DD3D11, ZqShaderPackageText_Live2DD3D9};
	if (ShaderPackage_D3D11Base.Decoded)
	{
		// Registered first: the unpacking below decodes the texts in place.
		state.SkipWithError("the package texts are decoded already");
		return;
	}
	std::vector<std::string> copies;
	for (int i = 0; i < 8; i++)
		copies.emplace_back(sources[i], texts[i]->TextLength);
	size_t bytes = 0;
	for (auto _ : state)
	{
		bytes = 0;
		for (int i = 0; i < 8; i++)
		{
			std::string text = copies[i];
			uint32_t size = Archive_DecodeBase64(&text[0], text.size(), &text[0], text.size());
			if (size == ZQ_ARCHIVE_DECODE_FAILED)
				abort();
			bytes += text.size();
		}
	}
	state.counters["text_KB"] = (double)bytes / 1024;
}
BENCHMARK(BM_ShaderPackageBase64Once)->Unit(benchmark::kMillisecond);

void BM_ShaderPackageUnpackVsD3D11Start(benchmark::State &state)
{
	HMODULE module = LoadLibraryW(L"d3d11.dll");
	PFN_D3D11_CREATE_DEVICE create =
		module != NULL ? (PFN_D3D11_CREATE_DEVICE)(void *)GetProcAddress(module, "D3D11CreateDevice") : NULL;
	if (create == NULL)
	{
		state.SkipWithError("no d3d11.dll");
		return;
	}
	UnpackDirect3D11(); // the process's one Base64 step
	D3D11_ReleaseShaderPackageBase();
	UnpackDirect3D9();
	double unpack11Seconds = 0, unpack9Seconds = 0, startSeconds = 0;
	for (auto _ : state)
	{
		Clock::time_point start = Clock::now();
		UnpackDirect3D11();
		unpack11Seconds += Seconds(start);
		start = Clock::now();
		StartDirect3D11(create);
		startSeconds += Seconds(start);
		D3D11_ReleaseShaderPackageBase();
		start = Clock::now();
		UnpackDirect3D9();
		unpack9Seconds += Seconds(start);
	}
	double n = (double)state.iterations();
	state.counters["d3d11_start_ms"] = startSeconds / n * 1e3;
	state.counters["unpack_d3d11_ms"] = unpack11Seconds / n * 1e3;
	state.counters["unpack_d3d9_ms"] = unpack9Seconds / n * 1e3;
	// The Direct3D 11 start's own packages, and every package.
	state.counters["unpack_share"] = unpack11Seconds / (unpack11Seconds + startSeconds);
	state.counters["unpack_all_share"] = (unpack11Seconds + unpack9Seconds) / (unpack11Seconds + unpack9Seconds + startSeconds);
}
BENCHMARK(BM_ShaderPackageUnpackVsD3D11Start)->Unit(benchmark::kMillisecond)->MinTime(3.0);

} // namespace
