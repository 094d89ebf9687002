// The Live2D module: the binding of the test Core library (built by this
// folder's CMakeLists.txt in variants that lack functions), where the
// library is looked for, the missing-function lines, and the module's start
// and end under each back end, Wine's Direct3D 11 device included.

#include "ModelTestUtil.h"

#include "ZqGraphicsD3D11.h"
#include "ZqGraphicsD3D11Call.h"
#include "ZqGraphicsD3D11Start.h"
#include "ZqGraphicsD3D11State.h"
#include "ZqLive2DCubism4Win.h"
#include "ZqTestLog.h"

#include <string.h>

#include <new>
#include <string>

namespace
{

const wchar_t CoreName[] = L"Live2DCubismCore.dll";

// The directory of the test program.
std::wstring ProgramDirectory(void)
{
	wchar_t path[MAX_PATH];
	DWORD length = GetModuleFileNameW(NULL, path, MAX_PATH);
	std::wstring text(path, length);
	return text.substr(0, text.rfind(L'\\'));
}

std::wstring CurrentDirectory(void)
{
	wchar_t path[MAX_PATH];
	DWORD length = GetCurrentDirectoryW(MAX_PATH, path);
	return std::wstring(path, length);
}

// A variant of the test Core library copied into a directory as
// "Live2DCubismCore.dll" while it lives. The library must be unloaded
// before it goes.
class CoreFile
{
public:
	CoreFile(const wchar_t *variant, const std::wstring &directory = ProgramDirectory())
	    : Path(directory + L"\\" + CoreName)
	{
		std::wstring source = ProgramDirectory() + L"\\..\\core\\" + variant + L"\\" + CoreName;
		Copied = CopyFileW(source.c_str(), Path.c_str(), FALSE) != 0;
	}
	~CoreFile()
	{
		EXPECT_EQ(nullptr, GetModuleHandleW(CoreName)) << "the library is still loaded";
		DeleteFileW(Path.c_str());
	}
	bool Copied;

private:
	std::wstring Path;
};

// Removes a copy that a test run which died left beside the program.
void RemoveStaleCore(void)
{
	DeleteFileW((ProgramDirectory() + L"\\" + CoreName).c_str());
}

int CountOf(const std::string &text, const std::string &part)
{
	int count = 0;
	for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
		count++;
	return count;
}

// The Core functions in table order, with the line logged when one is
// missing: the decorated name padded with tabs to a common column.
struct CoreLine
{
	const char *Name;
	const char *Decorated;
	int Tabs;
};

const CoreLine CoreLines[ZQ_LIVE2D_CORE_FUNCTION_COUNT] = {
	{"csmGetVersion", "_csmGetVersion@0", 5},
	{"csmGetLatestMocVersion", "_csmGetLatestMocVersion@0", 3},
	{"csmGetMocVersion", "_csmGetMocVersion@8", 4},
	{"csmGetLogFunction", "_csmGetLogFunction@0", 4},
	{"csmSetLogFunction", "_csmSetLogFunction@4", 4},
	{"csmReviveMocInPlace", "_csmReviveMocInPlace@8", 4},
	{"csmGetSizeofModel", "_csmGetSizeofModel@4", 4},
	{"csmInitializeModelInPlace", "_csmInitializeModelInPlace@12", 2},
	{"csmUpdateModel", "_csmUpdateModel@4", 5},
	{"csmReadCanvasInfo", "_csmReadCanvasInfo@16", 4},
	{"csmGetParameterCount", "_csmGetParameterCount@4", 3},
	{"csmGetParameterIds", "_csmGetParameterIds@4", 4},
	{"csmGetParameterMinimumValues", "_csmGetParameterMinimumValues@4", 1},
	{"csmGetParameterMaximumValues", "_csmGetParameterMaximumValues@4", 1},
	{"csmGetParameterDefaultValues", "_csmGetParameterDefaultValues@4", 1},
	{"csmGetParameterValues", "_csmGetParameterValues@4", 3},
	{"csmGetPartCount", "_csmGetPartCount@4", 5},
	{"csmGetPartIds", "_csmGetPartIds@4", 5},
	{"csmGetPartOpacities", "_csmGetPartOpacities@4", 4},
	{"csmGetPartParentPartIndices", "_csmGetPartParentPartIndices@4", 2},
	{"csmGetDrawableCount", "_csmGetDrawableCount@4", 4},
	{"csmGetDrawableIds", "_csmGetDrawableIds@4", 4},
	{"csmGetDrawableConstantFlags", "_csmGetDrawableConstantFlags@4", 2},
	{"csmGetDrawableDynamicFlags", "_csmGetDrawableDynamicFlags@4", 2},
	{"csmGetDrawableTextureIndices", "_csmGetDrawableTextureIndices@4", 1},
	{"csmGetDrawableDrawOrders", "_csmGetDrawableDrawOrders@4", 2},
	{"csmGetDrawableRenderOrders", "_csmGetDrawableRenderOrders@4", 2},
	{"csmGetDrawableOpacities", "_csmGetDrawableOpacities@4", 3},
	{"csmGetDrawableMaskCounts", "_csmGetDrawableMaskCounts@4", 2},
	{"csmGetDrawableMasks", "_csmGetDrawableMasks@4", 4},
	{"csmGetDrawableVertexCounts", "_csmGetDrawableVertexCounts@4", 2},
	{"csmGetDrawableVertexPositions", "_csmGetDrawableVertexPositions@4", 1},
	{"csmGetDrawableVertexUvs", "_csmGetDrawableVertexUvs@4", 3},
	{"csmGetDrawableIndexCounts", "_csmGetDrawableIndexCounts@4", 2},
	{"csmGetDrawableIndices", "_csmGetDrawableIndices@4", 3},
	{"csmResetDrawableDynamicFlags", "_csmResetDrawableDynamicFlags@4", 1},
};

std::string MissingLine(int index)
{
	return std::string("Error : Live2D API ") + CoreLines[index].Decorated +
	       std::string((size_t)CoreLines[index].Tabs, '\t') + "を取得できませんでした\n";
}

// A lookup that finds every name except those of the indices in Missing.
struct FakeCore
{
	std::vector<int> Missing;
	std::vector<std::string> Asked;
};

INT_PTR WINAPI FoundFunction(void)
{
	return 0;
}

FARPROC FakeLookup(void *context, const char *name)
{
	FakeCore *core = (FakeCore *)context;
	core->Asked.push_back(name);
	for (int index : core->Missing)
		if (std::string(CoreLines[index].Name) == name)
			return NULL;
	return FoundFunction;
}

bool TableIsEmpty(void)
{
	for (FARPROC function : Live2DCubism_GetCoreFunctions()->Functions)
		if (function != NULL)
			return false;
	return true;
}

bool Live2DReleased(void)
{
	return Live2DCubism_IsStarted() == 0 && Handle_GetTypeRecord(ZQ_HANDLETYPE_LIVE2DMODEL)->Initialized == 0 &&
	       Live2DCubism_GetCoreModule() == NULL && TableIsEmpty() && Zq_JsonValue::TrueValue == nullptr &&
	       Zq_JsonValue::EmptyKeyList == nullptr && Live2DCubism_GetIdTable() == nullptr &&
	       Archive_GetMemoryImage(Live2DCubism_GetShaderArchive()) == nullptr;
}

// A framework model that counts its destruction.
int Destroyed = 0;

struct CountedModel : Zq_CubismUserModel
{
	~CountedModel() override
	{
		Destroyed++;
	}
};

} // namespace

TEST(Live2DCore, EveryMissingFunctionIsNamedByItsLine)
{
	for (int missing = 0; missing < ZQ_LIVE2D_CORE_FUNCTION_COUNT; missing++)
	{
		FakeCore core = {{missing}, {}};
		size_t mark = TestLog_Mark();
		EXPECT_EQ(-1, Live2DCubism_BindCoreFunctions(FakeLookup, &core)) << CoreLines[missing].Name;
		std::string log = TestLog_Since(mark);
		EXPECT_EQ(1, CountOf(log, MissingLine(missing))) << log;
		EXPECT_EQ(1, CountOf(log, "Live2D API")) << log;
	}
	// Both version functions missing: only the first is named.
	FakeCore both = {{0, 1}, {}};
	size_t mark = TestLog_Mark();
	EXPECT_EQ(-1, Live2DCubism_BindCoreFunctions(FakeLookup, &both));
	std::string log = TestLog_Since(mark);
	EXPECT_EQ(1, CountOf(log, MissingLine(0)));
	EXPECT_EQ(1, CountOf(log, "Live2D API"));

	// All there: every name asked for in table order, nothing logged.
	FakeCore all;
	mark = TestLog_Mark();
	EXPECT_EQ(0, Live2DCubism_BindCoreFunctions(FakeLookup, &all));
	ASSERT_EQ((size_t)ZQ_LIVE2D_CORE_FUNCTION_COUNT, all.Asked.size());
	for (int i = 0; i < ZQ_LIVE2D_CORE_FUNCTION_COUNT; i++)
		EXPECT_EQ(CoreLines[i].Name, all.Asked[(size_t)i]);
	EXPECT_EQ("", TestLog_Since(mark));
	EXPECT_EQ(0, Live2DCubism_UnloadCoreLibrary());
	EXPECT_TRUE(TableIsEmpty());
}

TEST(Live2DCore, LoadsFromTheProgramsDirectoryOnly)
{
	RemoveStaleCore();
	size_t mark = TestLog_Mark();
	EXPECT_EQ(-1, Live2DCubism_LoadCoreLibrary()) << "no library anywhere";
	{
		// One in the current directory is not taken.
		ASSERT_NE(ProgramDirectory(), CurrentDirectory());
		CoreFile here(L"full", CurrentDirectory());
		ASSERT_TRUE(here.Copied);
		EXPECT_EQ(-1, Live2DCubism_LoadCoreLibrary());
		EXPECT_EQ(nullptr, Live2DCubism_GetCoreModule());
	}
	EXPECT_EQ("", TestLog_Since(mark)) << "a missing library is not logged";

	CoreFile beside(L"full");
	ASSERT_TRUE(beside.Copied);
	ASSERT_EQ(0, Live2DCubism_LoadCoreLibrary());
	HMODULE module = Live2DCubism_GetCoreModule();
	ASSERT_NE(nullptr, module);
	const Live2DCoreFunctionTable *table = Live2DCubism_GetCoreFunctions();
	for (int i = 0; i < ZQ_LIVE2D_CORE_FUNCTION_COUNT; i++)
		EXPECT_EQ(GetProcAddress(module, CoreLines[i].Name), table->Functions[i]) << CoreLines[i].Name;
	// The table reaches the test library's own version function.
	typedef uint32_t(__stdcall * VersionFunction)(void);
	EXPECT_EQ(0x04020000u, ((VersionFunction)(void *)table->Functions[0])());
	EXPECT_EQ(0, Live2DCubism_LoadCoreLibrary()) << "already loaded";
	EXPECT_EQ(module, Live2DCubism_GetCoreModule());
	EXPECT_EQ(0, Live2DCubism_UnloadCoreLibrary());
	EXPECT_EQ(nullptr, Live2DCubism_GetCoreModule());
	EXPECT_TRUE(TableIsEmpty());
	EXPECT_EQ("", TestLog_Since(mark));
}

TEST(Live2DCore, LibrariesLackingFunctionsAreRefused)
{
	struct Case
	{
		const wchar_t *Variant;
		int Named;
	};
	const Case cases[] = {{L"no-reset", 35}, {L"no-versions", 0}, {L"no-latest", 1}, {L"no-canvas", 9}};
	for (const Case &c : cases)
	{
		CoreFile file(c.Variant);
		ASSERT_TRUE(file.Copied);
		size_t mark = TestLog_Mark();
		EXPECT_EQ(-1, Live2DCubism_LoadCoreLibrary());
		std::string log = TestLog_Since(mark);
		EXPECT_EQ(1, CountOf(log, MissingLine(c.Named))) << log;
		EXPECT_EQ(1, CountOf(log, "Live2D API")) << log;
		EXPECT_NE(nullptr, Live2DCubism_GetCoreModule()) << "left loaded for the start's end to unload";
		EXPECT_EQ(0, Live2DCubism_UnloadCoreLibrary());
	}
}

TEST_F(ModelSuiteTest, Live2DStartsOnlyWithTheLibraryAndAHardwareBackEnd)
{
	// The library's own start ran without a Core library.
	EXPECT_TRUE(Live2DReleased());
	RemoveStaleCore();
	{
		// No library: -1 without a line, nothing kept.
		ModelTest_D3D11 device;
		size_t mark = TestLog_Mark();
		EXPECT_EQ(-1, Live2DCubism_InitializeSystem());
		EXPECT_EQ(0, CountOf(TestLog_Since(mark), "Live2D"));
		EXPECT_TRUE(Live2DReleased());
	}
	CoreFile file(L"full");
	ASSERT_TRUE(file.Copied);
	{
		// The software renderer: the library loads, the start still fails.
		size_t mark = TestLog_Mark();
		EXPECT_EQ(-1, Live2DCubism_InitializeSystem());
		EXPECT_EQ(0, CountOf(TestLog_Since(mark), "Live2D"));
		EXPECT_TRUE(Live2DReleased());
	}
	struct Case
	{
		int Kind;
		uint32_t FirstWord; // of the package's normal vertex shader
	};
	// Direct3D 11 bytecode starts with "DXBC"; Direct3D 9 with its
	// vertex shader version token.
	for (Case c : {Case{ZQ_GRAPHICSAPI_D3D11, 0x43425844u}, Case{ZQ_GRAPHICSAPI_D3D9, 0xFFFE0000u}})
	{
		ModelTest_D3D11 device;
		GraphicsApiKind = c.Kind;
		ASSERT_EQ(0, ZM1_InitializeSystem());
		ASSERT_EQ(0, Live2DCubism_InitializeSystem());
		EXPECT_EQ(1, Live2DCubism_IsStarted());
		for (int type : {ZQ_HANDLETYPE_MODELBASE, ZQ_HANDLETYPE_MODEL, ZQ_HANDLETYPE_LIVE2DMODEL})
			EXPECT_EQ(1, Handle_GetTypeRecord(type)->Initialized) << type;
		HMODULE module = Live2DCubism_GetCoreModule();
		EXPECT_NE(nullptr, module);
		EXPECT_EQ(0, Live2DCubism_InitializeSystem()) << "a second start";
		EXPECT_EQ(module, Live2DCubism_GetCoreModule());
		ShaderCode code = {};
		ASSERT_EQ(0, ShaderPackage_LocateMember(Live2DCubism_GetShaderArchive(), "Live2DShader_VertNormal.vso", &code));
		uint32_t first = 0;
		memcpy(&first, code.Code, 4);
		EXPECT_EQ(c.FirstWord, c.Kind == ZQ_GRAPHICSAPI_D3D9 ? first & 0xFFFF0000u : first);
		EXPECT_NE(nullptr, Zq_JsonValue::TrueValue);
		EXPECT_NE(nullptr, Live2DCubism_GetIdTable());

		// A Live2D model handle: its record's starting values, and its
		// framework model destroyed with it.
		int32_t handle = Handle_Allocate(ZQ_HANDLETYPE_LIVE2DMODEL, 0, -1);
		Live2DModelRecord *record = (Live2DModelRecord *)Handle_Lookup(handle);
		ASSERT_NE(nullptr, record);
		EXPECT_EQ(1.0f, record->ScaleX);
		EXPECT_EQ(1.0f, record->ScaleY);
		EXPECT_EQ(-1, record->Param3);
		EXPECT_EQ(nullptr, record->FrameworkModel);
		record->FrameworkModel = new (Mem_Allocate(sizeof(CountedModel), __FILE__, __LINE__)) CountedModel;
		Destroyed = 0;
		EXPECT_EQ(0, Live2DCubism_DeleteAllModels());
		EXPECT_EQ(1, Destroyed);
		EXPECT_EQ(nullptr, Handle_Lookup(handle));

		EXPECT_EQ(0, Live2DCubism_TerminateSystem());
		EXPECT_EQ(0, ZM1_TerminateSystem());
		EXPECT_TRUE(Live2DReleased());
	}
}

TEST_F(ModelSuiteTest, Live2DStartWithAnIncompleteLibraryEndsAgain)
{
	CoreFile file(L"no-reset");
	ASSERT_TRUE(file.Copied);
	ModelTest_D3D11 device;
	size_t mark = TestLog_Mark();
	EXPECT_EQ(-1, Live2DCubism_InitializeSystem());
	EXPECT_EQ(1, CountOf(TestLog_Since(mark), MissingLine(35)));
	EXPECT_TRUE(Live2DReleased());
}

TEST_F(ModelSuiteTest, BothModulesStartBehindTheDirect3D11BackEnd)
{
	// The back end's own start on Wine's device sets the hardware flag the
	// two modules read; its end clears it again.
	CoreFile file(L"full");
	ASSERT_TRUE(file.Copied);
	D3D11Platform = D3D11PlatformObjects{};
	D3D11State = D3D11DeviceState{};
	D3D11StartEnabled = 1;
	int started = D3D11_Hardware_Initialize();
	D3D11StartEnabled = 0;
	ASSERT_EQ(0, started);
	EXPECT_EQ(1, GraphicsSystem.HardwareRendering);
	GraphicsApiKind = ZQ_GRAPHICSAPI_D3D11;
	EXPECT_EQ(0, ZM1_InitializeSystem());
	EXPECT_EQ(0, Live2DCubism_InitializeSystem());
	for (int type : {ZQ_HANDLETYPE_MODELBASE, ZQ_HANDLETYPE_MODEL, ZQ_HANDLETYPE_LIVE2DMODEL})
		EXPECT_EQ(1, Handle_GetTypeRecord(type)->Initialized) << type;
	EXPECT_EQ(0, Live2DCubism_TerminateSystem());
	EXPECT_EQ(0, ZM1_TerminateSystem());
	D3D11_Hardware_Terminate();
	GraphicsApiKind = ZQ_GRAPHICSAPI_SOFTWARE;
	EXPECT_EQ(0, GraphicsSystem.HardwareRendering);
	EXPECT_TRUE(Live2DReleased());
	for (int32_t count : D3D11LiveObjects.Counts)
		EXPECT_EQ(0, count);

	// Started again on the software renderer, neither registers a type.
	EXPECT_EQ(0, ZM1_InitializeSystem());
	EXPECT_EQ(-1, Live2DCubism_InitializeSystem());
	for (int type : {ZQ_HANDLETYPE_MODELBASE, ZQ_HANDLETYPE_MODEL, ZQ_HANDLETYPE_LIVE2DMODEL})
		EXPECT_EQ(0, Handle_GetTypeRecord(type)->Initialized) << type;
	EXPECT_TRUE(Live2DReleased());
}
