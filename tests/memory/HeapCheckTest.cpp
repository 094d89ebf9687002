// The heap's fatal errors, its consistency check and its block dumps. Every
// fatal stop is intercepted, so each damaged heap reports its message and
// the test goes on.

#include "HeapTestSupport.h"

#include "ZqTestLog.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdio.h>
#include <string.h>

namespace
{

// A heap with four used blocks A, B, C, D of 100 bytes and the free rest R.
struct DamagedHeap
{
	// The region is 8192 bytes, large enough for the four blocks to leave a free remainder behind
	// them.
	TestHeap T;
	// What Heap_Allocate returned: the user address in a combined heap, but the MemTag itself in a
	// separate-info heap. Cases that write to user memory through these pointers therefore use the
	// combined layout.
	void *A, *B, *C, *D;
	MemTag *TagA, *TagB, *TagC, *TagD, *Rest;

	explicit DamagedHeap(int method = HEAP_METHOD_TLSF, bool separate = false) : T(8192, method, separate)
	{
		// Tables of member addresses let one loop fill the named members, so A pairs with TagA, B
		// with TagB and so on, in address order.
		void **handles[4] = {&A, &B, &C, &D};
		MemTag **tags[4] = {&TagA, &TagB, &TagC, &TagD};
		for (int i = 0; i < 4; i++)
		{
			*handles[i] = Heap_Allocate(&T.Heap, 100, 0, 0, "damage.cpp", 10 + i, 0);
			*tags[i] = separate ? (MemTag *)*handles[i] : TagOf(*handles[i]);
			// The fill stops at the 100 bytes asked for, so the guards are still intact when a
			// case starts. A holds 0x40, B 0x41, C 0x42 and D 0x43.
			memset((*tags[i])->UserAddress, 0x40 + i, 100);
		}
		// The blocks are carved from the low end, so the highest tag is the free remainder. Cases
		// that need a free tag, or one with nothing above it, use this one.
		Rest = T.Heap.LastTag;
	}
};

// What a damaged heap must report: the message line, and whether the
// block's dump line follows it.
struct Report
{
	std::string Message;
	// True when the tag is still readable enough to be dumped; then exactly one line must follow
	// the message.
	bool DumpLine;
};

// Compares the captured text in two steps, the exact message first and then whatever follows it.
// The ASSERT leaves just this function, so the calling loop goes on to its next case.
void ExpectReport(const std::string &written, const Report &report, const char *name)
{
	std::string expected = report.Message + "\n";
	// If less text was written than expected, compare() works on the shorter piece and returns
	// non-zero. The ASSERT then returns before substr() could be given a position past the end.
	ASSERT_EQ(written.compare(0, expected.size(), expected), 0) << name << "\nwritten: " << written;
	std::string rest = written.substr(expected.size());
	if (report.DumpLine)
	{
		EXPECT_EQ(rest.compare(0, 6, "\tsize:"), 0) << name << "\nwritten: " << written;
		// The first newline must be the last character, which rules out a second line. For an
		// empty rest both sides are npos and this passes, so the prefix test above is what catches
		// a missing dump.
		EXPECT_EQ(rest.find('\n'), rest.size() - 1) << name << ": one dump line";
	}
	else
		EXPECT_EQ(rest, "") << name;
}

// Eight lower-case digits with leading zeros, so 16 becomes 00000010, the form in which the
// messages print a 32-bit value.
std::string Hex8(uint32_t value)
{
	char text[16];
	snprintf(text, sizeof(text), "%08x", value);
	return text;
}

// One way to break a heap. Damage runs on a heap that has just passed the check, makes its change
// and returns the report the check must then give, often built from values read before the change.
struct CheckCase
{
	const char *Name;
	int Method;
	bool Separate;
	std::function<Report(DamagedHeap &)> Damage;
};

// The prefix shared by every message in the table below. The lambdas read it when a case runs, not
// while the table is being built.
const std::string E = u8"HeapErrorCheck Error : ";

// The check ends at the first fault it meets, so each case has to leave everything tested earlier
// consistent. Several cases change a second field for just that reason.
const CheckCase CheckCases[] = {
	{"magic", HEAP_METHOD_TLSF, false,
	 [](DamagedHeap &h) {
		 // Without its magic the tag can't be taken for a MemTag, so the report has no dump line.
		 h.TagB->MagicID = 0;
		 return Report{E + u8"メモリタグの MagicID が不正です、誤ったメモリアドレスが渡されたか、メモリが破壊されています",
		               false};
	 }},
	{"tag outside its region", HEAP_METHOD_TLSF, false,
	 [](DamagedHeap &h) {
		 // Static, because the tag keeps this pointer after the lambda returns and the check reads
		 // through it later. Its zeroed fields describe a region that can't contain TagC.
		 static HeapMemInfo elsewhere;
		 h.TagC->UseHeapMem = &elsewhere;
		 return Report{E + u8"メモリタグが確保したヒープメモリの範囲にありません  Heap->UseSeparateInfo = FALSE", true};
	 }},
	{"tag outside its region, separate", HEAP_METHOD_TLSF, true,
	 [](DamagedHeap &h) {
		 HeapMemInfo *region = h.T.Heap.FirstHeapMem;
		 // The end of the area is exclusive: this address is one past the last byte, the nearest
		 // value that must be refused.
		 h.Rest->AllocAddress = region->TagAreaAddress + region->TagAreaSize;
		 return Report{E + u8"メモリタグが確保したヒープメモリの範囲にありません  Heap->UseSeparateInfo = TRUE", true};
	 }},
	{"end guard", HEAP_METHOD_TLSF, false,
	 [](DamagedHeap &h) {
		 ((uint8_t *)h.TagB)[h.TagB->Size - 1] = 0;
		 // In the combined layout the tag starts the block, so offset Size - 1 is the block's last
		 // byte. Damaging that one shows that the end guard is compared up to its final byte.
		 return Report{E + u8"デバッグ領域の破壊を確認しました、メモリの不正なアクセスが発生したことが考えられます", true};
	 }},
	{"front guard", HEAP_METHOD_TLSF, false,
	 [](DamagedHeap &h) {
		 ((uint8_t *)h.TagA)[sizeof(MemTag)] = 0;
		 // The front guard begins right behind the tag, so offset sizeof(MemTag) is its first
		 // byte.
		 return Report{E + u8"デバッグ領域の破壊を確認しました、メモリの不正なアクセスが発生したことが考えられます", true};
	 }},
	{"tag alignment, separate", HEAP_METHOD_TLSF, true,
	 [](DamagedHeap &h) {
		 // Eight bytes break the 16-byte alignment but keep the address inside the region, so the
		 // range check still passes and the alignment check has to find it.
		 h.TagC->AllocAddress += 8;
		 return Report{E + u8"メモリタグのアラインが不正です  Heap->UseSeparateInfo = TRUE", true};
	 }},
	{"use plus free total", HEAP_METHOD_TLSF, false,
	 [](DamagedHeap &h) {
		 // Taken before the change, because the message shows both the sum found by walking the
		 // tags and the heap's own sum. For a heap of 8192 bytes these are 8192 and 8208.
		 long long total = h.T.Heap.TotalUseSize + h.T.Heap.TotalFreeSize;
		 h.T.Heap.TotalUseSize += 16;
		 return Report{E + u8"総メモリサイズが一致しません  TotalSize:" + std::to_string(total) +
		                   "   ( Heap->TotalUseSize + Heap->TotalFreeSize ):" + std::to_string(total + 16),
		               false};
	 }},
	{"region total", HEAP_METHOD_TLSF, false,
	 [](DamagedHeap &h) {
		 long long total = h.T.Heap.FirstHeapMem->TagAreaSize;
		 // Enlarging the area keeps every tag inside it, and the heap's two counters still add up.
		 // What differs is the total over the regions, printed as TotalSize2.
		 h.T.Heap.FirstHeapMem->TagAreaSize += 16;
		 return Report{E + u8"総メモリサイズが一致しません  TotalSize:" + std::to_string(total) +
		                   "   TotalSize2:" + std::to_string(total + 16),
		               false};
	 }},
	{"lower link", HEAP_METHOD_TLSF, false,
	 [](DamagedHeap &h) {
		 // TagA is the lowest block and has no Prev. The flag claims an adjacent lower neighbour,
		 // and the address computed for it is printed as null.
		 h.TagA->Flags |= MEMTAG_FLAG_PREV_ADJACENT;
		 return Report{E + u8"メモリタグの連結情報が不正です  ( MemTag->Prev + MemTag->Prev->Size ):0x" +
		                   Hex16(nullptr) + "  MemTag:0x" + Hex16(h.TagA),
		               true};
	 }},
	{"upper link", HEAP_METHOD_TLSF, false,
	 [](DamagedHeap &h) {
		 // The mirror case at the high end: Rest has no Next, so the claimed neighbour is null
		 // while the expected address is the end of the region.
		 h.Rest->Flags |= MEMTAG_FLAG_NEXT_ADJACENT;
		 return Report{E + u8"メモリタグの連結情報が不正です  MemTag->Next:0x" + Hex16(nullptr) +
		                   "  ( MemTag + MemTag->Size ):0x" + Hex16((uint8_t *)h.Rest + h.Rest->Size),
		               true};
	 }},
	{"lower link, separate", HEAP_METHOD_TLSF, true,
	 [](DamagedHeap &h) {
		 // In a separate-info heap the tags lie outside the region, so adjacency is judged by
		 // AllocAddress, and those are the addresses the message shows.
		 h.TagA->Flags |= MEMTAG_FLAG_PREV_ADJACENT;
		 return Report{E + u8"メモリタグの連結情報が不正です  ( MemTag->Prev->AllocAddress + MemTag->Prev->Size ):0x" +
		                   Hex16(nullptr) + "  MemTag->AllocAddress:0x" + Hex16(h.TagA->AllocAddress),
		               true};
	 }},
	{"upper link, separate", HEAP_METHOD_TLSF, true,
	 [](DamagedHeap &h) {
		 h.Rest->Flags |= MEMTAG_FLAG_NEXT_ADJACENT;
		 // Of the four link reports this is the one without a dump line.
		 return Report{E + u8"メモリタグの連結情報が不正です  MemTag->Next->AllocAddress:0x" + Hex16(nullptr) +
		                   "  ( MemTag->AllocAddress + MemTag->Size ):0x" +
		                   Hex16(h.Rest->AllocAddress + h.Rest->Size),
		               false};
	 }},
	{"free lower neighbour", HEAP_METHOD_TLSF, false,
	 [](DamagedHeap &h) {
		 // A's upper-neighbour flag is cleared too. Otherwise a walk from the low end would meet
		 // the pair at A and report it in the upper direction instead of at B in the lower one.
		 h.TagA->Flags &= ~(MEMTAG_FLAG_USED | MEMTAG_FLAG_NEXT_ADJACENT);
		 h.TagB->Flags &= ~MEMTAG_FLAG_USED;
		 return Report{E + u8"空きメモリタグが下位メモリアドレス方向に連続しています", true};
	 }},
	{"free upper neighbour", HEAP_METHOD_TLSF, false,
	 [](DamagedHeap &h) {
		 // A real free, so C is consistent and merged with the rest. B is then marked free by its
		 // flag alone; A below it is still used, which leaves just the upper direction to complain
		 // about.
		 FreeMemory(h.C, 0);
		 h.TagB->Flags &= ~MEMTAG_FLAG_USED;
		 return Report{E + u8"空きメモリタグが上位メモリアドレス方向に連続しています", true};
	 }},
	{"free tag records, separate", HEAP_METHOD_TLSF, true,
	 [](DamagedHeap &h) {
		 HeapRecord &heap = h.T.Heap;
		 // The number of unused records before the change. Raising the use count makes the heap
		 // expect one fewer than its spare list holds, hence spare - 1 in the message.
		 int spare = heap.SepTagArrayLength - heap.SepTagArrayUseNum;
		 heap.SepTagArrayUseNum++;
		 return Report{E + u8"タグ配列分離タイプの未使用タグの数が一致しません  TagNum:" + std::to_string(spare) +
		                   "  ( Heap->SepTagArrayLength - Heap->SepTagArrayUseNum ):" + std::to_string(spare - 1),
		               false};
	 }},
	{"free region records, separate", HEAP_METHOD_TLSF, true,
	 [](DamagedHeap &h) {
		 HeapRecord &heap = h.T.Heap;
		 int spare = heap.SepHeapMemArrayLength - heap.SepHeapMemArrayUseNum;
		 // Lowered here, where the tag case raises its counter, so the heap expects one spare
		 // record more than the list holds.
		 heap.SepHeapMemArrayUseNum--;
		 return Report{E + u8"ヒープメモリ情報分離タイプの未使用情報の数が一致しません  HeapMemNum:" +
		                   std::to_string(spare) +
		                   "  ( Heap->SepHeapMemArrayLength - Heap->SepHeapMemArrayUseNum ):" +
		                   std::to_string(spare + 1),
		               false};
	 }},
	{"free tag in the used list", HEAP_METHOD_TLSF, false,
	 [](DamagedHeap &h) {
		 // A and C on both sides are used, so no two free blocks touch and the neighbour tests
		 // pass. B is still linked in the used list, where the walk finds it.
		 h.TagB->Flags &= ~MEMTAG_FLAG_USED;
		 return Report{E + u8"使用メモリタグのリストの中に空きメモリタグがありました", true};
	 }},
	{"used count", HEAP_METHOD_TLSF, false,
	 [](DamagedHeap &h) {
		 // The four blocks are counted as 4 and the counter now says 5.
		 h.T.Heap.UseTagNum++;
		 return Report{E + u8"使用メモリタグの数が一致しません  UseNum:4  Heap->UseTagNum:5", false};
	 }},
	{"used size", HEAP_METHOD_TLSF, false,
	 [](DamagedHeap &h) {
		 long long used = h.T.Heap.TotalUseSize;
		 h.T.Heap.TotalUseSize += 16;
		 // The 16 bytes are moved from free to used, so the sum of both still matches and the
		 // earlier total test passes. The used size alone is wrong.
		 h.T.Heap.TotalFreeSize -= 16;
		 return Report{E + u8"使用メモリのサイズが一致しません  TotalUseSize:" + std::to_string(used) +
		                   "  Heap->TotalUseSize:" + std::to_string(used + 16),
		               false};
	 }},
	{"first-level bitmap", HEAP_METHOD_TLSF, false,
	 [](DamagedHeap &h) {
		 // Rest is the sole free block, so its row had one bit. Clearing the row leaves the first
		 // level marking a row with nothing in it.
		 h.T.Heap.SecondLevelBits[h.Rest->FLI] = 0;
		 return Report{E + u8"TLSFエラー　　カテゴリ１テーブルエラー", false};
	 }},
	{"second-level bitmap", HEAP_METHOD_TLSF, false,
	 [](DamagedHeap &h) {
		 // Flipping the lowest bit of the index names the neighbouring class, 6 for 7 or 7 for 6,
		 // so the index stays in range. That class has no block, yet its bit is now set.
		 h.T.Heap.SecondLevelBits[h.Rest->FLI] |= 1u << (h.Rest->SLI ^ 1);
		 return Report{E + u8"TLSFエラー　　カテゴリ２テーブルエラー", false};
	 }},
	{"block in the wrong class", HEAP_METHOD_TLSF, false,
	 [](DamagedHeap &h) {
		 HeapRecord &heap = h.T.Heap;
		 int i = h.Rest->FLI, j = h.Rest->SLI, wrong = j ^ 1;
		 // The list head and the bitmap move together, so both bitmap levels agree with the lists.
		 // Only the block's size then shows that it sits in the wrong class.
		 heap.FreeLists[i][j] = nullptr;
		 heap.FreeLists[i][wrong] = h.Rest;
		 heap.SecondLevelBits[i] = 1u << wrong;
		 return Report{E + u8"TLSFエラー　　空きメモリタグサイズエラー  MSB:" + std::to_string(i) +
		                   "  i:" + std::to_string(i) + "  SLI:" + std::to_string(j) + "  j:" + std::to_string(wrong),
		               false};
	 }},
	{"stored class", HEAP_METHOD_TLSF, false,
	 [](DamagedHeap &h) {
		 int i = h.Rest->FLI, j = h.Rest->SLI;
		 // The lists and bitmaps are left correct here; just the class remembered in the tag
		 // differs from the one its size gives.
		 h.Rest->SLI = (uint8_t)(j ^ 1);
		 return Report{E + u8"TLSFエラー　　空きメモリタグカテゴリ情報エラー  MemTag->FLI:" + std::to_string(i) +
		                   "  MSB:" + std::to_string(i) + "  MemTag->SLI:" + std::to_string(j ^ 1) +
		                   "  SLI:" + std::to_string(j),
		               false};
	 }},
	{"used tag in a class", HEAP_METHOD_TLSF, false,
	 [](DamagedHeap &h) {
		 // Rest is not linked in the used list, so the used count and size still match and the
		 // fault shows up when the free classes are walked.
		 h.Rest->Flags |= MEMTAG_FLAG_USED;
		 return Report{E + u8"TLSFエラー　　空きメモリタグリストに使用メモリタグが含まれていました", true};
	 }},
	{"used tag in the free list", HEAP_METHOD_LIST, false,
	 [](DamagedHeap &h) {
		 // The same damage under the list method, which keeps one free list instead of size
		 // classes and has its own message.
		 h.Rest->Flags |= MEMTAG_FLAG_USED;
		 return Report{E + u8"空きメモリタグのリストの中に使用メモリタグがありました", true};
	 }},
	{"free count", HEAP_METHOD_TLSF, false,
	 [](DamagedHeap &h) {
		 // Rest is the one free block, so the walk counts 1 against a counter of 2.
		 h.T.Heap.FreeTagNum++;
		 return Report{E + u8"空きメモリタグの数が一致しません  FreeNum:1  Heap->FreeTagNum:2", false};
	 }},
	{"user alignment", HEAP_METHOD_TLSF, false,
	 [](DamagedHeap &h) {
		 // Still inside the region and a multiple of 8, but no longer of the heap's 16. The
		 // message prints the moved address, so it is read after the change.
		 h.TagD->UserAddress += 8;
		 return Report{E + u8"ユーザーメモリのアラインが指定されたアラインと異なります  MemTag->UserAddress:0x" +
		                   Hex16(h.TagD->UserAddress) + "  Heap->Aligned:0x" + Hex8(16),
		               true};
	 }},
	{"back distance", HEAP_METHOD_TLSF, false,
	 [](DamagedHeap &h) {
		 uint8_t *user = (uint8_t *)h.B;
		 // Changes the bytes in front of the user address that lead back to the tag. UserAddress
		 // in the tag is untouched, so the fault lies in the way back from the user memory.
		 user[-4] ^= 0x10;
		 return Report{E + u8"ユーザーメモリが確保したヒープメモリの範囲にありません  Heap->UseSeparateInfo = FALSE", true};
	 }},
	{"user outside its region, separate", HEAP_METHOD_TLSF, true,
	 [](DamagedHeap &h) {
		 HeapMemInfo *region = h.T.Heap.FirstHeapMem;
		 h.TagD->UserAddress = region->TagAreaAddress + region->TagAreaSize;
		 return Report{E + u8"ユーザーメモリが確保したヒープメモリの範囲にありません  Heap->UseSeparateInfo = TRUE", true};
	 }},
};

// Each case must give its failure value, exactly one fatal stop and the exact text.
TEST(HeapErrorCheck, FindsEachKindOfDamageWithItsMessage)
{
	for (const CheckCase &c : CheckCases)
	{
		// A new heap for each case, since the damage is never undone.
		DamagedHeap heap(c.Method, c.Separate);
		// Proves that the report comes from the damage and not from the setup.
		ASSERT_EQ(HeapErrorCheck(&heap.T.Heap), 0) << c.Name << ": the undamaged heap passes";
		FatalStopCatcher catcher;
		Report report = c.Damage(heap);
		// Marked after the damage, so that anything logged while preparing it is not compared.
		size_t mark = TestLog_Mark();
		EXPECT_EQ(HeapErrorCheck(&heap.T.Heap), -1) << c.Name;
		EXPECT_EQ(catcher.Count(), 1) << c.Name;
		ExpectReport(TestLog_Since(mark), report, c.Name);
	}
}

// A fatal error raised by an ordinary heap operation rather than by the check.
struct FatalCase
{
	const char *Name;
	// Damages the heap and runs the failing operation; returns the report
	// and whether the operation returned its failure value.
	std::function<std::pair<Report, bool>(DamagedHeap &)> Run;
};

const FatalCase FatalCases[] = {
	{"double free",
	 [](DamagedHeap &h) {
		 // B lies between the used blocks A and C, so the free merges nothing and its tag stays in
		 // place. The second free can therefore recognise the tag and see that it is no longer
		 // used.
		 FreeMemory(h.B, 0);
		 return std::make_pair(Report{u8"FreeMemory Error : 解放済みのメモリに対して再度解放しようとしました", true},
		                       FreeMemory(h.B, 0) == -1);
	 }},
	{"free of a bad tag",
	 [](DamagedHeap &h) {
		 h.TagB->MagicID = 0x12345678;
		 return std::make_pair(Report{u8"FreeMemory Error : メモリタグの MagicID が不正です、誤ったメモリアドレスが"
		                              u8"渡されたか、メモリが破壊されています",
		                              false},
		                       FreeMemory(h.B, 0) == -1);
	 }},
	{"free after an overrun",
	 [](DamagedHeap &h) {
		 ((uint8_t *)h.B)[112] = 0; // the first byte after the block's room
		 // A request of 100 is rounded up to 112, the next multiple of 16. Offsets 100 to 111
		 // still belong to the block, and the end guard starts at 112.
		 return std::make_pair(Report{u8"FreeMemory Error : デバッグ領域の破壊を確認しました、メモリの不正なアクセスが"
		                              u8"発生したことが考えられます",
		                              true},
		                       FreeMemory(h.B, 0) == -1);
	 }},
	{"resize of a freed block",
	 [](DamagedHeap &h) {
		 FreeMemory(h.B, 0);
		 return std::make_pair(Report{u8"ReallocMemory Error : 解放済みのメモリに対して再確保をしようとしました", true},
		                       ReallocMemory(h.B, 0, 50, 0, "x.cpp", 1) == nullptr);
	 }},
	{"resize of a bad tag",
	 [](DamagedHeap &h) {
		 h.TagC->MagicID = 0;
		 return std::make_pair(Report{u8"ReallocMemory Error : メモリタグの MagicID が不正です、誤ったメモリアドレスが"
		                              u8"渡されたか、メモリが破壊されています",
		                              false},
		                       ReallocMemory(h.C, 0, 50, 0, "x.cpp", 1) == nullptr);
	 }},
	{"resize after an overrun",
	 [](DamagedHeap &h) {
		 ((uint8_t *)h.C)[120] = 1;
		 // Offset 120 is eight bytes into the end guard: damage counts anywhere in it, not just at
		 // its start.
		 return std::make_pair(Report{u8"ReallocMemory Error : デバッグ領域の破壊を確認しました、メモリの不正なアクセス"
		                              u8"が発生したことが考えられます",
		                              true},
		                       ReallocMemory(h.C, 0, 50, 0, "x.cpp", 1) == nullptr);
	 }},
	{"size of a freed block",
	 [](DamagedHeap &h) {
		 // D touches the free rest, so this free merges the two. The merged block keeps the lower
		 // tag, which is D's, so the size query still finds a valid tag marked free.
		 FreeMemory(h.D, 0);
		 return std::make_pair(Report{u8"GetAllocSize Error : 解放済みのメモリに対して確保メモリサイズの取得を行おうと"
		                              u8"しました",
		                              true},
		                       GetAllocSize(h.D, 0) == 0);
	 }},
	{"size of a bad tag",
	 [](DamagedHeap &h) {
		 h.TagD->MagicID = 0;
		 return std::make_pair(Report{u8"GetAllocSize Error : メモリタグの MagicID が不正です、誤ったメモリアドレスが"
		                              u8"渡されたか、メモリが破壊されています",
		                              false},
		                       GetAllocSize(h.D, 0) == 0);
	 }},
	{"removing a region in use",
	 [](DamagedHeap &h) {
		 // Three of the four blocks go, so the message must count the one left, D.
		 FreeMemory(h.A, 0);
		 FreeMemory(h.B, 0);
		 FreeMemory(h.C, 0);
		 return std::make_pair(Report{u8"SubHeapMemory Error : 使用しているメモリタグがある状態でヒープメモリを外そうと"
		                              u8"しました  HeapMemInfo->UseMemTagCount:1",
		                              false},
		                       SubHeapMemory(&h.T.Heap, h.T.Region) == -1);
	 }},
	{"removing a region whose first tag is used",
	 [](DamagedHeap &h) {
		 // With the counter forced to 0 the first test passes, and the second one finds TagA, the
		 // region's first tag, still used.
		 h.T.Heap.FirstHeapMem->UseMemTagCount = 0;
		 return std::make_pair(Report{u8"SubHeapMemory Error : ヒープメモリを使用している先頭タグが使用メモリタグでした",
		                              true},
		                       SubHeapMemory(&h.T.Heap, h.T.Region) == -1);
	 }},
	{"broken class structure",
	 [](DamagedHeap &h) {
		 // Rest stays listed in the class of its old size but now claims just the bytes in front
		 // of the user memory. A 16-byte request needs SmallBlockSize, which is more, so the class
		 // has promised a block that does not fit.
		 h.Rest->Size = UserStartOffset;
		 return std::make_pair(Report{u8"TLSF カテゴリ構造エラー 2  MemTag->Size " + std::to_string(UserStartOffset),
		                              false},
		                       Heap_Allocate(&h.T.Heap, 16, 0, 0, "x.cpp", 1, 0) == nullptr);
	 }},
};

// Each failing operation must report once, return its failure value and leave the lock free, or
// the next call from another thread would wait forever.
TEST(HeapFatalErrors, StopWithTheirMessageAndReleaseTheHeap)
{
	for (const FatalCase &c : FatalCases)
	{
		DamagedHeap heap;
		FatalStopCatcher catcher;
		// Marked before the case runs, so the frees that prepare a case must write nothing
		// themselves.
		size_t mark = TestLog_Mark();
		std::pair<Report, bool> result = c.Run(heap);
		EXPECT_TRUE(result.second) << c.Name << ": the operation returns its failure value";
		EXPECT_EQ(catcher.Count(), 1) << c.Name;
		ExpectReport(TestLog_Since(mark), result.first, c.Name);
		// The heap's lock was released on the way out.
		EXPECT_EQ(heap.T.Heap.Lock.Section.RecursionCount, 0) << c.Name;
	}

	// A region address unknown to a separate-info heap.
	DamagedHeap heap(HEAP_METHOD_TLSF, true);
	FatalStopCatcher catcher;
	size_t mark = TestLog_Mark();
	// Inside the region but not its start: a region is found by its exact address.
	uint8_t *unknown = heap.T.Region + 0x100;
	EXPECT_EQ(SubHeapMemory(&heap.T.Heap, unknown), -1);
	EXPECT_EQ(catcher.Count(), 1);
	ExpectReport(TestLog_Since(mark),
	             Report{u8"SubHeapMemory Error : 指定されたメモリアドレスを持つヒープメモリが見つかりません  "
	                    u8"HeapAddress:0x" +
	                        Hex16(unknown),
	                    false},
	             "unknown region");
}

TEST(HeapDump, DumpLinesAreExact)
{
	TestHeap t(4096);
	// Printed with five digits, as time:00007.
	Heap_SetTime(&t.Heap, 7);
	// The small block gets ID 5, the remainder split off behind it 6 and the large block 7.
	t.Heap.NextID = 5;
	uint8_t *small = (uint8_t *)Heap_Allocate(&t.Heap, 3, 0, 0, "some/dir/HeapDumpTest.cpp", 42, 0);
	memcpy(small, "abc", 3);
	// All 18 bits of the line number are set, so the dump has to join the low part with the high
	// bits kept in Flags to print 262143.
	uint8_t *large = (uint8_t *)Heap_Allocate(&t.Heap, 100, 0, 0, nullptr, 0x3FFFF, 0);
	// Multiples of 17 repeat a hex digit, giving 00, 11, 22 up to ff for the first 16 bytes, which
	// makes the expected dump easy to read.
	for (int i = 0; i < 100; i++)
		large[i] = (uint8_t)(i * 17);
	void *hidden = Heap_Allocate(&t.Heap, 8, 0, 0, "hidden.cpp", 1, 1);

	// The tag holds pointers, so the block size depends on the pointer width: 176 / 1024 is 0.172
	// and 128 / 1024 is 0.125.
	std::string sizes = sizeof(void *) == 8 ? "\tsize:       176(     0.172kb)" : "\tsize:       128(     0.125kb)";
	// The name is padded to 26 characters.
	std::string smallLine = sizes + "  user size:         3(     0.003kb)  time:00007  file:/HeapDumpTest.cpp" +
	                        std::string(9, ' ') + "  line:42      ID:5      addr:" +
	                        Hex8((uint32_t)(uintptr_t)small) + "  data:[61 62 63]\n";
	size_t mark = TestLog_Mark();
	// With 0 as second argument the first one is a user address; with 1, as used below for the
	// large block, it is the tag itself.
	Heap_DumpBlockLine(small, 0);
	EXPECT_EQ(TestLog_Since(mark), smallLine);

	// A longer block shows its first 16 bytes; the ID counts the free
	// remainder that the first allocation split off.
	uint32_t largeSize = TagOf(large)->Size;
	// The size is read from the tag instead of being written out, so this line holds for both
	// pointer widths.
	char head[128];
	snprintf(head, sizeof(head), "\tsize:%10u(%10.3fkb)", largeSize, largeSize / 1024.0);
	std::string largeLine = std::string(head) + "  user size:       100(     0.098kb)  time:00007  file:NoName" +
	                        std::string(20, ' ') + "  line:262143  ID:7      addr:" +
	                        Hex8((uint32_t)(uintptr_t)large) +
	                        "  data:[00 11 22 33 44 55 66 77 88 99 aa bb cc dd ee ff]\n";
	mark = TestLog_Mark();
	Heap_DumpBlockLine(TagOf(large), 1);
	EXPECT_EQ(TestLog_Since(mark), largeLine);

	// A user-tagged block writes nothing, alone or in the dump of all.
	mark = TestLog_Mark();
	Heap_DumpBlockLine(hidden, 0);
	EXPECT_EQ(TestLog_Since(mark), "");
	EXPECT_EQ(Heap_DumpUsedBlocks(&t.Heap), 0);
	// The mark is from before the hidden block's own dump, so this also covers that call. The used
	// blocks come out in the order they were allocated.
	EXPECT_EQ(TestLog_Since(mark), smallLine + largeLine);

	FreeMemory(small, 0);
	FreeMemory(large, 0);
	FreeMemory(hidden, 0);
}

} // namespace
