// PackageTest.cpp
// The embedded shader packages through the library's readers: every entry
// unpacks to the code the compiler produced, the back ends' and Live2D's
// loaders hold what their tables and archives name, the Base64 step runs
// once per process, damaged data fails cleanly, and the light-combination
// numbering.

#include "ShaderTestUtil.h"

#include "ZqGraphicsD3D11Shader.h"
#include "ZqGraphicsD3D11Shaders3D.h"
#include "ZqGraphicsD3D9Shader.h"
#include "ZqLive2DCubism4Win.h"
#include "ZqMemory.h"
#include "ZqTestLog.h"
#include "ZqEncode.h"

#include <gtest/gtest.h>

#include <string.h>

#include <set>

namespace
{

// Compares what the shader readers and loaders hold with the bytes ReadCompiledEntries returns, so
// a wrong offset, size or order shows as a mismatch in one entry. The loader tests take the
// allocation count first, load, check, release and expect the same count again, which also leaves
// nothing loaded for the next test. The package texts are shared by the whole process and keep
// their Decoded state between tests. The light numbering needs Shader_BuildLightTables to run
// first, and the 3D table test relies on that numbering to tell which slots must be filled. The
// string here is the exact log output expected when a damaged size-table package is refused.
const char DamagedPackage[] = "シェーダーパッケージのデータが壊れています\n";

TEST(ShaderPackageTest, EveryEntryUnpacksToTheCompiledCode)
{
	for (const PackageInfo &package : AllPackages)
	{
		SCOPED_TRACE(package.Name);
		std::vector<CompiledEntry> entries = ReadCompiledEntries(package.Name);
		// Packages with a TableSize of 0 have no fixed entry count to hold the compiled list
		// against.
		if (package.TableSize > 0)
		{
			EXPECT_EQ((size_t)package.TableSize, entries.size());
		}
		std::vector<std::vector<uint8_t>> codes = UnpackEntries(package, entries);
		// This must stop the test on a mismatch, because the loop below indexes both vectors with
		// the same i.
		ASSERT_EQ(entries.size(), codes.size());
		for (size_t i = 0; i < entries.size(); i++)
		{
			// Only the 3D and model tables have entries without code
			// (checked in their own tests), and the Direct3D 9 filter
			// archive its empty text member.
			if (package.Text != &ShaderPackage_D3D11Normal3D && package.Text != &ShaderPackage_D3D11Model &&
			    entries[i].Member != "Dummy.txt")
			{
				EXPECT_FALSE(entries[i].Code.empty()) << "entry " << i;
			}
			EXPECT_TRUE(codes[i] == entries[i].Code) << "entry " << i << " " << entries[i].Member;
		}
		// A second unpacking (the Base64 step already done) gives the same.
		EXPECT_EQ(1, package.Text->Decoded);
		// Starts from text whose Decoded flag is already set, so a reader that ran the Base64 step
		// again on it would fail or give other bytes here.
		EXPECT_TRUE(UnpackEntries(package, entries) == codes);
	}
}

TEST(ShaderPackageTest, ArchivesCarryTheirFlagsAndNames)
{
	struct Case
	{
		ShaderPackageText *Text;
		bool Keyed;
		size_t Members;
	} cases[] = {
		{&ShaderPackage_D3D9Base, true, 248},
		{&ShaderPackage_D3D11Filter, false, 113},
		{&ShaderPackage_D3D9Filter, false, 113},
		{&ShaderPackage_Live2DD3D11, false, 10},
		{&ShaderPackage_Live2DD3D9, false, 10},
	};
	for (const Case &c : cases)
	{
		uint8_t *block;
		ArchiveContext archive;
		ASSERT_EQ(0, ShaderPackage_UnpackArchive(c.Text, __FILE__, __LINE__, &block, &archive));
		// A keyed archive must have the no-key bit clear, so the masked value is 0 for it and the
		// bit itself for the others.
		EXPECT_EQ(c.Keyed ? 0u : ZQ_ARCHIVE_FLAG_NO_KEY, archive.Header.Flags & ZQ_ARCHIVE_FLAG_NO_KEY);
		EXPECT_EQ(ZQ_ARCHIVE_FLAG_PLAIN_INFO_BLOCK, archive.Header.Flags & ZQ_ARCHIVE_FLAG_PLAIN_INFO_BLOCK);
		EXPECT_EQ(c.Members, archive.DirTable[0].EntryCount);
		ShaderPackage_CloseArchive(&archive, &block);
		// Closing takes the address of the block pointer and must null it, so the caller keeps no
		// pointer to freed data.
		EXPECT_EQ(NULL, block);
	}
}

TEST(ShaderPackageTest, Direct3D11LoaderHoldsTheTables)
{
	std::vector<CompiledEntry> base = ReadCompiledEntries("D3D11Base");
	std::vector<CompiledEntry> mix = ReadCompiledEntries("D3D11Mix");
	ASSERT_EQ(259u, base.size());
	ASSERT_EQ(512u, mix.size());
	int32_t blocks = Mem_GetAllocCount();
	// The second round proves that a release leaves the loader able to start again from nothing.
	for (int start = 0; start < 2; start++)
	{
		ASSERT_EQ(1, D3D11_LoadShaderPackageBase());
		// A repeated load reports success but is not counted: the single release below must unload
		// everything, as the loaded flag and the allocation count then confirm.
		EXPECT_EQ(1, D3D11_LoadShaderPackageBase()); // already loaded
		const ShaderCode *codes = D3D11_GetBaseShaderCodes();
		// The sizes are compared first, so memcmp reads only as many bytes as the expected entry
		// has.
		for (size_t i = 0; i < base.size(); i++)
			ASSERT_TRUE(codes[i].Size == base[i].Code.size() &&
				memcmp(codes[i].Code, base[i].Code.data(), codes[i].Size) == 0) << i;
		codes = D3D11_GetMixShaderCodes();
		for (size_t i = 0; i < mix.size(); i++)
			ASSERT_TRUE(codes[i].Size == mix[i].Code.size() &&
				memcmp(codes[i].Code, mix[i].Code.data(), codes[i].Size) == 0) << i;
		EXPECT_NE(nullptr, Archive_GetMemoryImage(D3D11_GetFilterShaderArchive()));
		D3D11_ReleaseShaderPackageBase();
		EXPECT_EQ(0, D3D11_IsShaderPackageBaseLoaded());
		EXPECT_EQ(nullptr, D3D11_GetBaseShaderCodes()[0].Code);
		EXPECT_EQ(blocks, Mem_GetAllocCount());
	}
}

// The fourth light's type of each six-light combination number.
std::vector<int> FourthLightOfCombinations(void)
{
	// Slots start at -1, so a number that no light sequence reaches would count as used in the
	// table test and not pass unnoticed as a combination with fewer than four lights.
	std::vector<int> fourth(84, -1);
	// Runs through all 4 to the 6th = 4096 type sequences, two bits a light with the first light
	// in the top bits: digits 1365 gives {1, 1, 1, 1, 1, 1}, which is combination 6, so fourth[6]
	// becomes 1.
	for (int digits = 0; digits < 4096; digits++)
	{
		int types[6];
		for (int i = 0; i < 6; i++)
			types[i] = digits >> (2 * (5 - i)) & 3;
		int c = Shader_SixLightCombination(types);
		// Sequences that are not valid also return 0, so 0 is accepted only from the all-zero
		// sequence; otherwise an invalid one could overwrite fourth[0].
		if (c != 0 || digits == 0)
			fourth[c] = types[3];
	}
	return fourth;
}

TEST(ShaderPackageTest, Direct3D11ThreeDTableHasCodeWhereItsIndexIsUsed)
{
	std::vector<CompiledEntry> entries = ReadCompiledEntries("D3D11Normal3D");
	ASSERT_EQ(2822u, entries.size());
	// Must come before FourthLightOfCombinations, which asks for the combination numbers.
	Shader_BuildLightTables();
	const std::vector<int> fourth = FourthLightOfCombinations();
	int32_t blocks = Mem_GetAllocCount();
	for (int load = 0; load < 2; load++)
	{
		ASSERT_EQ(1, D3D11_LoadShaderPackage3D());
		EXPECT_EQ(1, D3D11_LoadShaderPackage3D()); // already loaded
		const ShaderCode *codes = D3D11_Get3DShaderCodes();
		for (int i = 0; i < D3D11_3D_TABLE_SIZE; i++)
		{
			// Entries without code have no bytes to compare, and the size test keeps memcmp from
			// being called with their null pointers.
			ASSERT_TRUE(codes[i].Size == entries[i].Code.size() &&
				(codes[i].Size == 0 || memcmp(codes[i].Code, entries[i].Code.data(), codes[i].Size) == 0)) << i;
			// Per-pixel pixel shaders exist for four lights or more only;
			// the second shadow-map vertex shader is never used.
			bool used = true;
			// Each combination fills 14 entries in a row, and blocks of 84 combinations repeat.
			// Combinations 0 to 3 have no fourth light, so offsets 0 to 55 are empty; {1, 1, 1, 1,
			// 0, 0} is combination 4, so code starts at offset 56 and runs through combination 6
			// to offset 97. Combination 7, {2, 0, 0, 0, 0, 0}, is empty again.
			if (i >= D3D11_3D_PS_PIXEL_LIT && i < D3D11_3D_VS_SHADOW_MAP)
				used = fourth[(i - D3D11_3D_PS_PIXEL_LIT) / 14 % 84] != 0;
			else if (i == D3D11_3D_VS_SHADOW_MAP + 1)
				used = false;
			EXPECT_EQ(used, codes[i].Size != 0) << i;
			// Size and pointer are checked apart, so that an empty slot has a null pointer as well
			// as a zero size.
			EXPECT_EQ(used, codes[i].Code != nullptr) << i;
		}
		D3D11_ReleaseShaderPackage3D();
		EXPECT_EQ(nullptr, D3D11_Get3DShaderCodes()[0].Code);
		EXPECT_EQ(blocks, Mem_GetAllocCount());
	}
}

TEST(ShaderPackageTest, Direct3D9LoaderFindsEveryBaseName)
{
	int32_t blocks = Mem_GetAllocCount();
	ASSERT_EQ(1, D3D9_ShaderCode_UnpackPackages());
	EXPECT_EQ(1, D3D9_ShaderCode_UnpackPackages());
	ArchiveContext *archive = D3D9_GetBaseShaderArchive();
	// A set, so two argument combinations that built the same name would lower the count checked
	// below.
	std::set<std::string> names = {D3D9_Base2DVertexShaderName, D3D9_MaskBlendShaderName};
	char name[D3D9_BASE_NAME_SIZE];
	for (int t = 0; t < 7; t++)
		for (int a = 0; a < 2; a++)
		{
			D3D9_ShaderCode_UntexturedName(t, a, name);
			names.insert(name);
			for (int b = 0; b < 4; b++)
				for (int c = 0; c < 2; c++)
					for (int i = 0; i < 2; i++)
					{
						D3D9_ShaderCode_TexturedName(b, t, c, i, a, name);
						names.insert(name);
					}
		}
	for (int channel = 0; channel < 4; channel++)
		for (int reverse = 0; reverse < 2; reverse++)
			names.insert(D3D9_MaskChannelShaderNames[channel][reverse]);
	// 2 fixed names, 7 x 2 = 14 untextured, 7 x 2 x 4 x 2 x 2 = 224 textured and 4 x 2 = 8 mask
	// channel names make 248.
	EXPECT_EQ(248u, names.size());
	std::vector<CompiledEntry> entries = ReadCompiledEntries("D3D9Base");
	std::set<std::string> packed;
	for (const CompiledEntry &e : entries)
		packed.insert(e.Member);
	// Equality works both ways: no name the builders give is absent from the archive, and no
	// packed member is out of their reach.
	EXPECT_TRUE(names == packed);
	for (const CompiledEntry &e : entries)
	{
		ShaderCode code;
		ASSERT_EQ(0, ShaderPackage_LocateMember(archive, e.Member.c_str(), &code)) << e.Member;
		EXPECT_TRUE(code.Size == e.Code.size() && memcmp(code.Code, e.Code.data(), code.Size) == 0) << e.Member;
	}
	// Literal names pin the order of the arguments: the first goes after "blend" and the second
	// after "type", while an untextured name has no blend part and starts with its type.
	D3D9_ShaderCode_TexturedName(3, 6, 1, 1, 1, name);
	EXPECT_STREQ("ps_blend3_type6_igcolor1_igtalpha1_ach1.pso", name);
	D3D9_ShaderCode_UntexturedName(4, 1, name);
	EXPECT_STREQ("ps_nonetex_type4_ach1.pso", name);
	EXPECT_EQ(1, D3D9_ShaderCode_ReleasePackages());
	EXPECT_EQ(nullptr, Archive_GetMemoryImage(D3D9_GetBaseShaderArchive()));
	EXPECT_EQ(blocks, Mem_GetAllocCount());
}

TEST(ShaderPackageTest, Live2DPackageOpensFromStartToEnd)
{
	int32_t blocks = Mem_GetAllocCount();
	for (ShaderPackageText *text : {&ShaderPackage_Live2DD3D11, &ShaderPackage_Live2DD3D9})
	{
		// The second round sets up a package while the first is still open. With only one release
		// at the end, the allocation count holds only if setup gives up the earlier archive.
		ASSERT_EQ(0, Live2DCubism_SetupShaderPackage(text));
		ShaderCode code;
		EXPECT_EQ(0, ShaderPackage_LocateMember(Live2DCubism_GetShaderArchive(), "Live2DShader_VertNormal.vso", &code));
		EXPECT_EQ(-1, ShaderPackage_LocateMember(Live2DCubism_GetShaderArchive(), "Missing.pso", &code));
		// The lookup before this one filled code, so a null pointer here shows that a miss clears
		// the result and leaves no stale shader behind.
		EXPECT_EQ(nullptr, code.Code);
	}
	Live2DCubism_ReleaseShaderPackage();
	EXPECT_EQ(nullptr, Archive_GetMemoryImage(Live2DCubism_GetShaderArchive()));
	EXPECT_EQ(blocks, Mem_GetAllocCount());
}

// A package text of bytes: Base64 of LZ data.
std::string PackageTextOf(const Bytes &image)
{
	// Compression comes first and Base64 last, the reverse of the order in which the reader undoes
	// them.
	Bytes lz = WriteLz(image);
	return WriteBase64(lz.data(), lz.size());
}

TEST(ShaderPackageTest, DamagedPackagesFailWithoutLeaks)
{
	int32_t blocks = Mem_GetAllocCount();
	// A non-null start value, so the first null check below proves that the failing call itself
	// cleared the pointer.
	uint8_t *block = (uint8_t *)1;
	ShaderCode codes[3];

	// Text that is not Base64, and LZ data cut short.
	std::string bad = "!!!!!!!!!!!!";
	Bytes lz = WriteLz(Bytes(300, 7));
	// The cut is made before encoding, so the Base64 step succeeds and the failure has to come
	// from the LZ step.
	std::string shortLz = WriteBase64(lz.data(), lz.size() - 3);
	for (std::string *text : {&bad, &shortLz})
	{
		ShaderPackageText package = {&(*text)[0], (uint32_t)text->size(), 0, 0};
		size_t mark = TestLog_Mark();
		EXPECT_EQ(-1, ShaderPackage_UnpackTable(&package, 3, 0, __FILE__, __LINE__, &block, codes));
		EXPECT_EQ(NULL, block);
		EXPECT_EQ(NULL, codes[0].Code);
		// Exact equality: one message for the failure, and nothing else logged.
		EXPECT_EQ(DamagedPackage, TestLog_Since(mark));
	}

	// A size table whose codes run past the block.
	Bytes table = {4, 0, 0, 0, 9, 0, 1, 2, 3, 4, 5, 6, 7, 8};
	std::string text = PackageTextOf(table);
	ShaderPackageText package = {&text[0], (uint32_t)text.size(), 0, 0};
	size_t mark = TestLog_Mark();
	EXPECT_EQ(-1, ShaderPackage_UnpackTable(&package, 3, 0, __FILE__, __LINE__, &block, codes));
	EXPECT_EQ(NULL, block);
	EXPECT_EQ(NULL, codes[0].Code);
	EXPECT_EQ(DamagedPackage, TestLog_Since(mark));

	// The same table with fitting sizes: the empty slot stays empty.
	table[4] = 4;
	// Changing the third size to 4 makes 4 + 0 + 4 = 8 fit exactly. The package is filled in again
	// after the assignment because the string may have moved its buffer.
	text = PackageTextOf(table);
	package = {&text[0], (uint32_t)text.size(), 0, 0};
	ASSERT_EQ(0, ShaderPackage_UnpackTable(&package, 3, 1, __FILE__, __LINE__, &block, codes));
	// The codes point into the block and are not copies: the first starts after the 6 bytes of
	// sizes, the third 4 bytes later as the empty slot takes no room.
	EXPECT_EQ(block + 6, codes[0].Code);
	EXPECT_EQ(4u, codes[0].Size);
	EXPECT_EQ(NULL, codes[1].Code);
	EXPECT_EQ(0u, codes[1].Size);
	EXPECT_EQ(block + 10, codes[2].Code);
	// On success the block belongs to the caller; without this the final allocation count would be
	// off, and the codes must not be read after it.
	Mem_Free(block);

	// Data that is not an archive.
	ArchiveContext archive;
	// Valid Base64 and LZ data around 100 equal bytes, so both unpacking steps pass and only
	// opening the archive can fail.
	text = PackageTextOf(Bytes(100, 'Z'));
	package = {&text[0], (uint32_t)text.size(), 0, 0};
	EXPECT_EQ(-1, ShaderPackage_UnpackArchive(&package, __FILE__, __LINE__, &block, &archive));
	EXPECT_EQ(NULL, block);
	EXPECT_EQ(nullptr, Archive_GetMemoryImage(&archive));
	EXPECT_EQ(blocks, Mem_GetAllocCount());
}

TEST(ShaderPackageTest, LightCombinationsCountInNestedOrder)
{
	Shader_BuildLightTables();
	struct Six
	{
		int Types[6];
		int Expected;
	} six[] = {
		{{0, 0, 0, 0, 0, 0}, 0},
		{{1, 0, 0, 0, 0, 0}, 1},
		{{1, 1, 0, 0, 0, 0}, 2},
		{{1, 1, 1, 1, 1, 1}, 6},
		{{2, 0, 0, 0, 0, 0}, 7},
		{{3, 3, 3, 3, 3, 3}, 83},
		{{0, 1, 0, 0, 0, 0}, 0}, // not non-increasing
		{{4, 0, 0, 0, 0, 0}, 0}, // not a type
	};
	// Numbers follow the non-increasing sequences with the first light changing slowest: 0 to 6
	// for those made of types 0 and 1, then 7 for {2, 0, 0, 0, 0, 0}, up to 83. Invalid input
	// shares 0 with the all-zero sequence, so a result of 0 alone does not tell them apart.
	for (const Six &c : six)
		EXPECT_EQ(c.Expected, Shader_SixLightCombination(c.Types));
	const int none[3] = {0, 0, 0}, all[3] = {3, 3, 3}, pointSpot[3] = {2, 1, 0}, rising[3] = {1, 3, 3};
	EXPECT_EQ(0, Shader_ThreeLightCombination(none));
	EXPECT_EQ(19, Shader_ThreeLightCombination(all));
	EXPECT_EQ(0, Shader_ThreeLightCombination(rising));
	// (3, 3, 1) follows (3, 3, 0) in the nested order.
	const int a[3] = {3, 3, 0}, b[3] = {3, 3, 1};
	// Counted in that order, (3, 3, 0) is 16 and (3, 3, 1) is 17, with (3, 3, 3) last at 19.
	EXPECT_EQ(Shader_ThreeLightCombination(a) + 1, Shader_ThreeLightCombination(b));
	int classes[3];
	// Types are turned into classes first: 2 and 1 both become class 1, so this trio is numbered
	// as (1, 1, 0).
	for (int i = 0; i < 3; i++)
		classes[i] = Shader_LightClassOfType(pointSpot[i]);
	EXPECT_EQ(2, Shader_ThreeLightClassCombination(classes)); // (1, 1, 0)
	const int directional[3] = {2, 2, 2};
	EXPECT_EQ(9, Shader_ThreeLightClassCombination(directional));

	// Each non-increasing sequence has a number of its own, 0 .. count - 1.
	struct Count
	{
		int Values, Slots, Expected;
	} counts[] = {{4, 6, 84}, {4, 3, 20}, {3, 3, 10}};
	// The expected counts are the ways to choose slots with repetition: 9 over 3 = 84, 6 over 3 =
	// 20 and 5 over 2 = 10.
	for (const Count &c : counts)
	{
		std::set<int> numbers;
		int sequences = 0, all = 1;
		for (int i = 0; i < c.Slots; i++)
			all *= c.Values;
		for (int n = 0; n < all; n++)
		{
			int digits[6], rest = n;
			bool falling = true;
			// Splits n into digits of base Values with the last slot lowest. With 4 values and 3
			// slots, n = 20 gives {1, 1, 0}, which is kept, and n = 5 gives {0, 1, 1}, which is
			// skipped as rising. With 3 slots only the first three digits are set and read.
			for (int i = c.Slots - 1; i >= 0; i--, rest /= c.Values)
				digits[i] = rest % c.Values;
			for (int i = 1; i < c.Slots; i++)
				falling = falling && digits[i] <= digits[i - 1];
			if (!falling)
				continue;
			sequences++;
			numbers.insert(c.Slots == 6 ? Shader_SixLightCombination(digits)
				: c.Values == 4 ? Shader_ThreeLightCombination(digits) : Shader_ThreeLightClassCombination(digits));
		}
		EXPECT_EQ(c.Expected, sequences);
		// As many different numbers as sequences means no two share one; together with the lowest
		// being 0 and the highest count - 1, there are no gaps either.
		EXPECT_EQ((size_t)c.Expected, numbers.size());
		EXPECT_EQ(0, *numbers.begin());
		EXPECT_EQ(c.Expected - 1, *numbers.rbegin());
	}
}

} // namespace
