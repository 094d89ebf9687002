// ZqGraphicsD3D11State.cpp
// The device-state cache: the input-assembly, shader and constant-buffer
// setters and the commit before a draw.

#include "ZqGraphicsD3D11State.h"

#include "ZqGraphicsD3D11.h"
#include "ZqGraphicsD3D11Buffer.h"
#include "ZqGraphicsWin.h"
#include "ZqModel.h"

#include <string.h>

D3D11DeviceState D3D11State;

namespace
{

// Binds a run of constant buffers of one stage unless every slot already
// holds its buffer.
template <typename Bind>
int SetConstantBuffers(ID3D11Buffer **cache, int first, int count, ID3D11Buffer *const *buffers, Bind bind)
{
	if (!D3D11_Dev_IsCreated() || first < 0 || count < 0 || first + count > ZQ_D3D11_CONSTANT_SLOT_COUNT)
		return -1;
	if (!D3D11State.Force && memcmp(cache + first, buffers, sizeof(ID3D11Buffer *) * (size_t)count) == 0)
		return 0;
	bind((UINT)first, (UINT)count, buffers);
	memcpy(cache + first, buffers, sizeof(ID3D11Buffer *) * (size_t)count);
	return 0;
}

} // namespace

void D3D11_State_Flush(void)
{
	Draw_HardwareRenderVertices(0);
	if (ZM1_IsDeferredDrawPending())
		ZM1_FlushDeferredDraw();
}

int D3D11_State_SetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY topology)
{
	if (!D3D11_Dev_IsCreated())
		return -1;
	if (!D3D11_State_MustSend(D3D11State.Topology == (int32_t)topology))
		return 0;
	D3D11_Ctx_IASetPrimitiveTopology(topology);
	D3D11State.Topology = (int32_t)topology;
	return 0;
}

int D3D11_State_SetInputLayout(ID3D11InputLayout *layout)
{
	if (!D3D11_Dev_IsCreated())
		return -1;
	if (!D3D11_State_MustSend(D3D11State.InputLayout == layout))
		return 0;
	if (layout != NULL)
		D3D11_Ctx_IASetInputLayout(layout);
	D3D11State.InputLayout = layout;
	D3D11State.StateChanged = 1;
	return 0;
}

int D3D11_State_SetVertexShader(ID3D11VertexShader *shader, int normal)
{
	if (!D3D11_State_MustSend(D3D11State.VertexShader == shader))
		return 0;
	if (!D3D11_Dev_IsCreated())
		return -1;
	D3D11_Ctx_VSSetShader(shader, NULL, 0);
	D3D11State.VertexShader = shader;
	D3D11State.VertexShaderNormal = normal;
	if (!normal)
		D3D11State.StateChanged = 1;
	return 0;
}

int D3D11_State_SetIndexBuffer(ID3D11Buffer *buffer, DXGI_FORMAT format)
{
	if (!D3D11_State_MustSend(D3D11State.IndexBuffer == buffer))
		return 0;
	if (!D3D11_Dev_IsCreated())
		return -1;
	if (buffer != NULL)
		D3D11_Ctx_IASetIndexBuffer(buffer, format, 0);
	D3D11State.IndexBuffer = buffer;
	D3D11State.IndexFormat = format;
	return 0;
}

int D3D11_State_SetVertexBuffer(ID3D11Buffer *buffer, int stride)
{
	if (!D3D11_State_MustSend(D3D11State.VertexBuffer == buffer && D3D11State.VertexStride == stride))
		return 0;
	if (!D3D11_Dev_IsCreated())
		return -1;
	if (buffer != NULL)
	{
		UINT strides[1] = {(UINT)stride}, offsets[1] = {0};
		D3D11_Ctx_IASetVertexBuffers(0, 1, &buffer, strides, offsets);
	}
	D3D11State.VertexBuffer = buffer;
	D3D11State.VertexStride = stride;
	return 0;
}

int D3D11_State_SetVSConstantBuffers(int first, int count, ID3D11Buffer *const *buffers)
{
	return SetConstantBuffers(D3D11State.VSConstantBuffers, first, count, buffers, D3D11_Ctx_VSSetConstantBuffers);
}

int D3D11_State_SetPSConstantBuffers(int first, int count, ID3D11Buffer *const *buffers)
{
	return SetConstantBuffers(D3D11State.PSConstantBuffers, first, count, buffers, D3D11_Ctx_PSSetConstantBuffers);
}

void D3D11_State_ApplyPending(void)
{
	D3D11_State_ApplySamplerStates();
	D3D11_State_ApplyRasterizerState();
	D3D11_State_ApplyDepthStencilState();
	D3D11_State_ApplyBlendState();
	for (int i = 0; i < ZQ_D3D11_STANDARD_BUFFER_COUNT; i++)
		D3D11_ConstantBuffer_Update(D3D11StandardBuffers[i]);
}

int D3D11_State_Commit(void)
{
	D3D11_State_ApplyPending();
	return 0;
}
