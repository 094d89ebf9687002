// The test Live2D Cubism Core library: the 36 functions the library binds,
// with the argument sizes of the real library's calling convention, each
// answering as a core that holds no model. Which of them are exported is
// chosen per variant by its export definition file (see CMakeLists.txt).

#include <stdint.h>

#include <windows.h>

extern "C" {

// The version this test core reports: 4.2.0.
uint32_t __stdcall csmGetVersion(void)
{
	return 0x04020000;
}

uint32_t __stdcall csmGetLatestMocVersion(void)
{
	return 5;
}

uint32_t __stdcall csmGetMocVersion(const void *, uint32_t)
{
	return 0;
}

void *__stdcall csmGetLogFunction(void)
{
	return NULL;
}

void __stdcall csmSetLogFunction(void *)
{
}

void *__stdcall csmReviveMocInPlace(void *, uint32_t)
{
	return NULL;
}

uint32_t __stdcall csmGetSizeofModel(const void *)
{
	return 0;
}

void *__stdcall csmInitializeModelInPlace(const void *, void *, uint32_t)
{
	return NULL;
}

void __stdcall csmUpdateModel(void *)
{
}

void __stdcall csmReadCanvasInfo(const void *, void *, void *, float *)
{
}

// The functions that read one model and answer a count or an array.
int32_t __stdcall csmGetParameterCount(const void *)
{
	return 0;
}

const void *__stdcall csmGetParameterIds(const void *)
{
	return NULL;
}

const void *__stdcall csmGetParameterMinimumValues(const void *)
{
	return NULL;
}

const void *__stdcall csmGetParameterMaximumValues(const void *)
{
	return NULL;
}

const void *__stdcall csmGetParameterDefaultValues(const void *)
{
	return NULL;
}

void *__stdcall csmGetParameterValues(void *)
{
	return NULL;
}

int32_t __stdcall csmGetPartCount(const void *)
{
	return 0;
}

const void *__stdcall csmGetPartIds(const void *)
{
	return NULL;
}

void *__stdcall csmGetPartOpacities(void *)
{
	return NULL;
}

const void *__stdcall csmGetPartParentPartIndices(const void *)
{
	return NULL;
}

int32_t __stdcall csmGetDrawableCount(const void *)
{
	return 0;
}

const void *__stdcall csmGetDrawableIds(const void *)
{
	return NULL;
}

const void *__stdcall csmGetDrawableConstantFlags(const void *)
{
	return NULL;
}

const void *__stdcall csmGetDrawableDynamicFlags(const void *)
{
	return NULL;
}

const void *__stdcall csmGetDrawableTextureIndices(const void *)
{
	return NULL;
}

const void *__stdcall csmGetDrawableDrawOrders(const void *)
{
	return NULL;
}

const void *__stdcall csmGetDrawableRenderOrders(const void *)
{
	return NULL;
}

const void *__stdcall csmGetDrawableOpacities(const void *)
{
	return NULL;
}

const void *__stdcall csmGetDrawableMaskCounts(const void *)
{
	return NULL;
}

const void *__stdcall csmGetDrawableMasks(const void *)
{
	return NULL;
}

const void *__stdcall csmGetDrawableVertexCounts(const void *)
{
	return NULL;
}

const void *__stdcall csmGetDrawableVertexPositions(const void *)
{
	return NULL;
}

const void *__stdcall csmGetDrawableVertexUvs(const void *)
{
	return NULL;
}

const void *__stdcall csmGetDrawableIndexCounts(const void *)
{
	return NULL;
}

const void *__stdcall csmGetDrawableIndices(const void *)
{
	return NULL;
}

void __stdcall csmResetDrawableDynamicFlags(void *)
{
}

} // extern "C"
