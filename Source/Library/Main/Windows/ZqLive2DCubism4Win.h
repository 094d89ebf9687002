// ZqLive2DCubism4Win.h
// The Windows half of the Live2D module: the Live2D Cubism Core library,
// loaded at run time from the program's directory or the system directory
// and bound by name into a table of its 36 functions, and the shader
// package of the active back end, unpacked into a block the module owns
// and opened as an archive from memory, from the module's start to its end.

#ifndef ZQ_LIVE2D_CUBISM4_WIN_H
#define ZQ_LIVE2D_CUBISM4_WIN_H

#include "ZqShaderPackage.h"

#include <windows.h>

const int ZQ_LIVE2D_CORE_FUNCTION_COUNT = 36;

// The Core functions in their fixed order (csmGetVersion first,
// csmResetDrawableDynamicFlags last); all NULL while the library is not
// loaded.
struct Live2DCoreFunctionTable
{
	FARPROC Functions[ZQ_LIVE2D_CORE_FUNCTION_COUNT];
};

// Finds a function of the Core library by name; NULL when it lacks it.
typedef FARPROC (*Live2DCoreLookup)(void *context, const char *name);

// Windows half of the start: the Core library, then the shader package of
// the active back end (none with the software renderer, which fails). 0 or
// -1.
int Live2DCubism_InitializePlatform(void);
// Unloads the Core library; 0.
int Live2DCubism_TerminatePlatform(void);
// Loads the Core library and binds its functions; 0 (also when it already
// is), or -1: silently when the library is not there, with the log line of
// the first missing function otherwise (the library then stays loaded
// until it is unloaded).
int Live2DCubism_LoadCoreLibrary(void);
// Frees the library and clears the table; 0.
int Live2DCubism_UnloadCoreLibrary(void);
// Fills the table through lookup in table order; at the first function
// missing, logs its line and returns -1.
int Live2DCubism_BindCoreFunctions(Live2DCoreLookup lookup, void *context);
// The table, and the library's module (NULL when not loaded).
const Live2DCoreFunctionTable *Live2DCubism_GetCoreFunctions(void);
HMODULE Live2DCubism_GetCoreModule(void);

// Unpacks a package (ShaderPackage_Live2DD3D11 or ShaderPackage_Live2DD3D9)
// into the module's block and opens it as the module's archive, closing one
// held before. 0, or -1 when memory runs out or the archive does not open.
int Live2DCubism_SetupShaderPackage(ShaderPackageText *package);
// Closes the archive and frees its block.
void Live2DCubism_ReleaseShaderPackage(void);
// The module's archive (clear when no package is open).
ArchiveContext *Live2DCubism_GetShaderArchive(void);

#endif
