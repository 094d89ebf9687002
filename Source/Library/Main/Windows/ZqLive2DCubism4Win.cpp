// ZqLive2DCubism4Win.cpp
// The Windows half of the Live2D module: the Core library and the shader
// package.

#include "ZqLive2DCubism4Win.h"

#include "ZqGraphics.h"
#include "ZqLog.h"

#include <string.h>

namespace
{

// The unpacked block is tagged with the module's portable half.
const char MemoryTag[] = "ZqLive2DCubism4";
const int MemoryTagLine = 154;

const wchar_t CoreLibraryName[] = L"Live2DCubismCore.dll";

// A Core function: its name and the line logged when the library lacks it.
struct CoreFunctionName
{
	const char *Name;
	const wchar_t *MissingLine;
};

const CoreFunctionName CoreFunctions[ZQ_LIVE2D_CORE_FUNCTION_COUNT] = {
	{"csmGetVersion", L"Error : Live2D API _csmGetVersion@0\t\t\t\t\tを取得できませんでした\n"},
	{"csmGetLatestMocVersion", L"Error : Live2D API _csmGetLatestMocVersion@0\t\t\tを取得できませんでした\n"},
	{"csmGetMocVersion", L"Error : Live2D API _csmGetMocVersion@8\t\t\t\tを取得できませんでした\n"},
	{"csmGetLogFunction", L"Error : Live2D API _csmGetLogFunction@0\t\t\t\tを取得できませんでした\n"},
	{"csmSetLogFunction", L"Error : Live2D API _csmSetLogFunction@4\t\t\t\tを取得できませんでした\n"},
	{"csmReviveMocInPlace", L"Error : Live2D API _csmReviveMocInPlace@8\t\t\t\tを取得できませんでした\n"},
	{"csmGetSizeofModel", L"Error : Live2D API _csmGetSizeofModel@4\t\t\t\tを取得できませんでした\n"},
	{"csmInitializeModelInPlace", L"Error : Live2D API _csmInitializeModelInPlace@12\t\tを取得できませんでした\n"},
	{"csmUpdateModel", L"Error : Live2D API _csmUpdateModel@4\t\t\t\t\tを取得できませんでした\n"},
	{"csmReadCanvasInfo", L"Error : Live2D API _csmReadCanvasInfo@16\t\t\t\tを取得できませんでした\n"},
	{"csmGetParameterCount", L"Error : Live2D API _csmGetParameterCount@4\t\t\tを取得できませんでした\n"},
	{"csmGetParameterIds", L"Error : Live2D API _csmGetParameterIds@4\t\t\t\tを取得できませんでした\n"},
	{"csmGetParameterMinimumValues", L"Error : Live2D API _csmGetParameterMinimumValues@4\tを取得できませんでした\n"},
	{"csmGetParameterMaximumValues", L"Error : Live2D API _csmGetParameterMaximumValues@4\tを取得できませんでした\n"},
	{"csmGetParameterDefaultValues", L"Error : Live2D API _csmGetParameterDefaultValues@4\tを取得できませんでした\n"},
	{"csmGetParameterValues", L"Error : Live2D API _csmGetParameterValues@4\t\t\tを取得できませんでした\n"},
	{"csmGetPartCount", L"Error : Live2D API _csmGetPartCount@4\t\t\t\t\tを取得できませんでした\n"},
	{"csmGetPartIds", L"Error : Live2D API _csmGetPartIds@4\t\t\t\t\tを取得できませんでした\n"},
	{"csmGetPartOpacities", L"Error : Live2D API _csmGetPartOpacities@4\t\t\t\tを取得できませんでした\n"},
	{"csmGetPartParentPartIndices", L"Error : Live2D API _csmGetPartParentPartIndices@4\t\tを取得できませんでした\n"},
	{"csmGetDrawableCount", L"Error : Live2D API _csmGetDrawableCount@4\t\t\t\tを取得できませんでした\n"},
	{"csmGetDrawableIds", L"Error : Live2D API _csmGetDrawableIds@4\t\t\t\tを取得できませんでした\n"},
	{"csmGetDrawableConstantFlags", L"Error : Live2D API _csmGetDrawableConstantFlags@4\t\tを取得できませんでした\n"},
	{"csmGetDrawableDynamicFlags", L"Error : Live2D API _csmGetDrawableDynamicFlags@4\t\tを取得できませんでした\n"},
	{"csmGetDrawableTextureIndices", L"Error : Live2D API _csmGetDrawableTextureIndices@4\tを取得できませんでした\n"},
	{"csmGetDrawableDrawOrders", L"Error : Live2D API _csmGetDrawableDrawOrders@4\t\tを取得できませんでした\n"},
	{"csmGetDrawableRenderOrders", L"Error : Live2D API _csmGetDrawableRenderOrders@4\t\tを取得できませんでした\n"},
	{"csmGetDrawableOpacities", L"Error : Live2D API _csmGetDrawableOpacities@4\t\t\tを取得できませんでした\n"},
	{"csmGetDrawableMaskCounts", L"Error : Live2D API _csmGetDrawableMaskCounts@4\t\tを取得できませんでした\n"},
	{"csmGetDrawableMasks", L"Error : Live2D API _csmGetDrawableMasks@4\t\t\t\tを取得できませんでした\n"},
	{"csmGetDrawableVertexCounts", L"Error : Live2D API _csmGetDrawableVertexCounts@4\t\tを取得できませんでした\n"},
	{"csmGetDrawableVertexPositions", L"Error : Live2D API _csmGetDrawableVertexPositions@4\tを取得できませんでした\n"},
	{"csmGetDrawableVertexUvs", L"Error : Live2D API _csmGetDrawableVertexUvs@4\t\t\tを取得できませんでした\n"},
	{"csmGetDrawableIndexCounts", L"Error : Live2D API _csmGetDrawableIndexCounts@4\t\tを取得できませんでした\n"},
	{"csmGetDrawableIndices", L"Error : Live2D API _csmGetDrawableIndices@4\t\t\tを取得できませんでした\n"},
	{"csmResetDrawableDynamicFlags", L"Error : Live2D API _csmResetDrawableDynamicFlags@4\tを取得できませんでした\n"},
};

struct Live2DPlatformState
{
	int32_t D3D11;              // the back end at start was Direct3D 11
	HMODULE CoreModule;
	Live2DCoreFunctionTable Core;
	ArchiveContext Archive;
	uint8_t *Image;
};

Live2DPlatformState Platform;

FARPROC LookupInModule(void *context, const char *name)
{
	return GetProcAddress((HMODULE)context, name);
}

// Writes directory + '\' + name into path (capacity in characters); false
// when it does not fit.
bool JoinPath(wchar_t *path, size_t capacity, size_t directoryLength, const wchar_t *name)
{
	size_t nameLength = wcslen(name);
	if (directoryLength == 0 || directoryLength + 1 + nameLength + 1 > capacity)
		return false;
	path[directoryLength] = L'\\';
	memcpy(path + directoryLength + 1, name, (nameLength + 1) * sizeof(wchar_t));
	return true;
}

// The Core library from the program's own directory or the system
// directory, never from the current directory or the PATH.
HMODULE LoadCoreModule(void)
{
	HMODULE module = LoadLibraryExW(CoreLibraryName, NULL,
		LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
	if (module != NULL || GetLastError() != ERROR_INVALID_PARAMETER)
		return module;

	// Systems without the search flags: the two full paths in turn.
	wchar_t path[MAX_PATH + 64];
	DWORD length = GetModuleFileNameW(NULL, path, MAX_PATH);
	if (length > 0 && length < MAX_PATH)
	{
		wchar_t *slash = wcsrchr(path, L'\\');
		if (slash != NULL && JoinPath(path, sizeof(path) / sizeof(path[0]), (size_t)(slash - path), CoreLibraryName))
		{
			module = LoadLibraryExW(path, NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
			if (module != NULL)
				return module;
		}
	}
	length = GetSystemDirectoryW(path, MAX_PATH);
	if (length == 0 || length >= MAX_PATH || !JoinPath(path, sizeof(path) / sizeof(path[0]), length, CoreLibraryName))
		return NULL;
	return LoadLibraryExW(path, NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
}

} // namespace

int Live2DCubism_InitializePlatform(void)
{
	if (Live2DCubism_LoadCoreLibrary() < 0)
		return -1;
	Platform.D3D11 = GraphicsApiKind == ZQ_GRAPHICSAPI_D3D11 ? 1 : 0;
	switch (GraphicsApiKind)
	{
	case ZQ_GRAPHICSAPI_D3D9:
		return Live2DCubism_SetupShaderPackage(&ShaderPackage_Live2DD3D9);
	case ZQ_GRAPHICSAPI_D3D11:
		return Live2DCubism_SetupShaderPackage(&ShaderPackage_Live2DD3D11);
	default:
		return -1;
	}
}

int Live2DCubism_TerminatePlatform(void)
{
	return Live2DCubism_UnloadCoreLibrary();
}

int Live2DCubism_LoadCoreLibrary(void)
{
	if (Platform.CoreModule != NULL)
		return 0;
	Platform.CoreModule = LoadCoreModule();
	if (Platform.CoreModule == NULL)
		return -1;
	return Live2DCubism_BindCoreFunctions(LookupInModule, Platform.CoreModule);
}

int Live2DCubism_UnloadCoreLibrary(void)
{
	if (Platform.CoreModule != NULL)
		FreeLibrary(Platform.CoreModule);
	Platform.CoreModule = NULL;
	memset(&Platform.Core, 0, sizeof(Platform.Core));
	return 0;
}

int Live2DCubism_BindCoreFunctions(Live2DCoreLookup lookup, void *context)
{
	FARPROC *table = Platform.Core.Functions;
	for (int i = 0; i < ZQ_LIVE2D_CORE_FUNCTION_COUNT; i++)
		table[i] = lookup(context, CoreFunctions[i].Name);
	// The two version functions are tested together, the first named
	// before the second.
	if (table[0] == NULL || table[1] == NULL)
	{
		Log_AddTextUtf16(CoreFunctions[table[0] == NULL ? 0 : 1].MissingLine);
		return -1;
	}
	for (int i = 2; i < ZQ_LIVE2D_CORE_FUNCTION_COUNT; i++)
		if (table[i] == NULL)
		{
			Log_AddTextUtf16(CoreFunctions[i].MissingLine);
			return -1;
		}
	return 0;
}

const Live2DCoreFunctionTable *Live2DCubism_GetCoreFunctions(void)
{
	return &Platform.Core;
}

HMODULE Live2DCubism_GetCoreModule(void)
{
	return Platform.CoreModule;
}

int Live2DCubism_SetupShaderPackage(ShaderPackageText *package)
{
	Live2DCubism_ReleaseShaderPackage();
	return ShaderPackage_UnpackArchive(package, MemoryTag, MemoryTagLine, &Platform.Image, &Platform.Archive);
}

void Live2DCubism_ReleaseShaderPackage(void)
{
	ShaderPackage_CloseArchive(&Platform.Archive, &Platform.Image);
}

ArchiveContext *Live2DCubism_GetShaderArchive(void)
{
	return &Platform.Archive;
}
