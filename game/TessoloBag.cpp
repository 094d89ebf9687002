// TessoloBag.cpp

#include "TessoloBag.h"

#include "TessoloState.h"

#include "ZqLib.h"

namespace
{

// The set of drawn kinds as bits 4..10.
uint32_t DrawnSet(int p)
{
	uint32_t set = 0;
	for (int kind = PIECE_O; kind <= PIECE_S; kind++)
		if (Players[p].bagSlots[kind] == 1)
			set |= 1u << kind;
	return set;
}

// One order rule: Orders holds words parted by spaces, a letter for each piece kind, which
// OrdersAllow reads through Piece_KindOfLetter. Bag_StageOrders finds the entry by Mode.
struct StageOrders
{
	int32_t Mode;
	const char *Orders;
};

// Every order in which the first pieces of these stages may come, so that
// the prepared field can be solved.
const StageOrders OrderTable[] = {
	{21, "JOL JSL JZL LOJ LSJ LZJ"},
	{22, "ILZJ IOZS IZLJ IZOS IZSO LIZJ LZIJ LZJI OIZS OZIS OZSI ZILJ ZIOS ZISO ZLIJ ZLJI ZOIS ZOSI ZSIO ZSOI"},
	{23, "IOSJZL IOSZJL IOSZLJ IOZLSJ IOZSJL IOZSLJ ISOJZL ISOZJL ISOZLJ ISZOJL ISZOLJ IZOLSJ IZOSJL IZOSLJ "
	     "IZSOJL IZSOLJ JLOSZI JLOZSI JLSOZI JLSZOI JLZOSI JLZSOI LJOSZI LJOZSI LJSOZI LJSZOI LJZOSI LJZSOI"},
	{41, "IJT ILT IOL ISJ ITJ ITL ITO ITZ IZL JIT JTI LIT LSZ LTI OIL OLI OLT SIJ SLZ SZL TIJ TIL TIO TIZ TJI "
	     "TJL TLI TLJ TOI TSZ TZL ZIL"},
	{42, "IJT ITZ IZT JIT JST JSZ JTI JTZ JZS JZT SJT SJZ STJ SZJ TIZ TJI TJZ TSJ TZI TZJ ZIT ZJS ZJT ZSJ ZTI "
	     "ZTJ"},
	{43, "JIOT JITO JLOT JLTO JOIT JOLT JOTI JOTL JOTZ JOZI JTIO JTLO JTOI JTOL JTOZ LJOT LJTO LOJT LOTI LOTJ "
	     "LTIO LTJO LTOI LTOJ OJIT OJLT OJTI OJTL OJTZ OJZI OLJT OLTI OLTJ OTIL OTJI OTJL OTJZ OTLI OTLJ TILO "
	     "TIOL TJIO TJLO TJOI TJOL TJOZ TLIO TLJO TLOI TLOJ TOIL TOJI TOJL TOJZ TOLI TOLJ"},
	{44, "IJL ILJ IST ITL IZT JIL JLI JLS JLT JSI JSL JST JTL LIJ LJI LJS LJT LSJ LTI LTJ LTZ SIT SJI SJL SJT "
	     "SLJ STI STJ TIL TJL TLI TLJ TLZ TOJ TSI TSJ"},
	{46, "JOZT JSTZ JSZT JTLZ JTSZ JZIO JZOI LTJZ LZOT LZST LZTS OTJZ SJTO SLZT STJO SZLT TJLZ TLJZ TSJO TSJZ "
	     "TSZJ TZOJ TZSJ ZLOT ZLST ZLTS ZSLT ZSTL ZTJL ZTLJ ZTOI ZTOJ ZTSJ"},
	{54, "OZJTLS OZJTSL OZSLTJ OZSTJL OZSTLJ OZTJLS OZTJSL OZTLSJ ZJTLOS ZJTLSO ZJTOLS ZJTOSL ZJTSLO ZJTSOL "
	     "ZOJTLS ZOJTSL ZOSLTJ ZOSTJL ZOSTLJ ZOTJLS ZOTJSL ZOTLSJ ZSLTJO ZSLTOJ ZSOLTJ ZSOTJL ZSOTLJ ZSTJLO "
	     "ZSTJOL ZSTLJO ZSTLOJ ZSTOJL ZSTOLJ ZTJLOS ZTJLSO ZTJOLS ZTJOSL ZTJSLO ZTJSOL ZTLOSJ ZTLSJO ZTLSOJ "
	     "ZTOJLS ZTOJSL ZTOLSJ"},
};

// The kinds of this bag drawn so far under an order rule.
int OrderLength(void)
{
	// A zero entry in stageMemory marks the end of the stored kinds, which works because the
	// drawable kinds start at 4. The count stops at 5.
	int length = 0;
	while (length < 5 && Game.stageMemory[length] != 0)
		length++;
	return length;
}

// 1 when some order continues the kinds drawn so far with `kind`.
int OrdersAllow(const char *orders, int kind)
{
	// Works by prefix: each word that starts with the stored kinds offers its next letter. Under
	// rule 21 with J stored, JOL, JSL and JZL match, so O, S and Z are accepted; with J and O
	// stored only L is.
	int drawn = OrderLength();
	for (const char *order = orders; *order != '\0';)
	{
		int length = 0;
		while (order[length] != '\0' && order[length] != ' ')
			length++;
		// A word already used up offers nothing. The test also keeps order[drawn] below on a
		// letter of this word, not on the space or terminator behind it.
		int matches = drawn < length;
		for (int i = 0; matches && i < drawn; i++)
			matches = Piece_KindOfLetter(order[i]) == Game.stageMemory[i];
		if (matches && Piece_KindOfLetter(order[drawn]) == kind)
			return 1;
		order += length;
		while (*order == ' ')
			order++;
	}
	return 0;
}

int Has(uint32_t set, int kind)
{
	// Gives exactly 0 or 1, so results can be compared with each other, as l != j does under rule
	// 26.
	return (set >> kind) & 1;
}

// The bar rules: 1 when `kind` is barred at piece count n with the drawn
// set d.
int Stage1_1Bars(uint32_t d, int kind)
{
	// The opening rule holds for one bag only, the one begun when Bag_ResetIfDone brings the count
	// to 1.
	if (Game.bagResetCount != 1)
		return 0;
	uint32_t o = 1u << PIECE_O, t = 1u << PIECE_T;
	// The first draw is left with O or T. After O alone, T, J and Z are open; once the set is
	// anything but empty, O alone or T alone, nothing is barred.
	if ((kind == PIECE_I || kind == PIECE_L || kind == PIECE_S) && (d == 0 || d == o || d == t))
		return 1;
	return (kind == PIECE_J || kind == PIECE_Z) && d == 0;
}

int Stage5Bars(int mode, uint32_t d, int kind)
{
	// Most of these rules are waiting conditions: a kind stays barred until others of the same bag
	// are drawn. Under rule 24, L waits for O, while Z and S wait for I.
	int o = Has(d, PIECE_O), t = Has(d, PIECE_T), i = Has(d, PIECE_I), l = Has(d, PIECE_L);
	int j = Has(d, PIECE_J), z = Has(d, PIECE_Z), s = Has(d, PIECE_S);
	switch (mode)
	{
	case 24:
		return (kind == PIECE_L && !o) || ((kind == PIECE_Z || kind == PIECE_S) && !i);
	case 25:
		return (kind == PIECE_L && !t) || (kind == PIECE_J && (!z || !o));
	case 26:
		// O is barred while exactly one of L and J is drawn, so it comes before both or after
		// both.
		return (kind == PIECE_O && l != j) || (kind == PIECE_T && !s) || (kind == PIECE_Z && !t) ||
		       (kind == PIECE_I && o && !l && !j);
	case 27:
		return (kind == PIECE_O && !l && !j) || (kind == PIECE_T && !z) || (kind == PIECE_L && j && !o);
	case 28:
		return ((kind == PIECE_L || kind == PIECE_J) && !i) || (kind == PIECE_Z && !o);
	case 29:
		// The Z condition reduces to this: Z needs L drawn, or else both T and S.
		return (kind == PIECE_O && !i) || (kind == PIECE_T && l && !z && !s) || (kind == PIECE_J && (!o || !i)) ||
		       (kind == PIECE_Z && ((!t && !l) || (!l && !s)));
	default:
		return 0;
	}
}

int Stage6Bars(int mode, uint32_t d, int kind, int n)
{
	int o = Has(d, PIECE_O), t = Has(d, PIECE_T), i = Has(d, PIECE_I), l = Has(d, PIECE_L);
	int j = Has(d, PIECE_J), z = Has(d, PIECE_Z), s = Has(d, PIECE_S);
	switch (mode)
	{
	case 45:
		// Here n is the number of the draw, and this rule acts on draws 2 to 5 only.
		if (n < 2 || n > 5)
			return 0;
		// O shuts out S and Z and they shut out O; of I, Z and S, the last one missing is refused.
		if ((kind == PIECE_O && (s || z)) || (kind == PIECE_I && z && s) || (kind == PIECE_Z && (o || (i && s))) ||
		    (kind == PIECE_S && (o || (i && z))))
			return 1;
		return n >= 4 && ((kind == PIECE_O && !i) ||
		                  ((kind == PIECE_T || kind == PIECE_L || kind == PIECE_J) && o && !i));
	case 47:
		return (kind == PIECE_L && n <= 5) || (kind == PIECE_I && z && s) || (kind == PIECE_Z && i && s) ||
		       (kind == PIECE_S && z);
	case 48:
		return (kind == PIECE_I && (s || !z || (!l && !j))) || (kind == PIECE_L && j && !t) ||
		       (kind == PIECE_J && (!z || (l && !t))) || (kind == PIECE_S && (i || l || t));
	case 49:
	{
		uint32_t lz = 1u << PIECE_L | 1u << PIECE_Z;
		if ((kind == PIECE_O && t && s) || (kind == PIECE_T && ((o && s) || (j && z && !o && !s))) ||
		    (kind == PIECE_I && s && (!j || (!o && !z) || (!t && !z))) ||
		    (kind == PIECE_J && (d == 0 || d == 1u << PIECE_Z || d == 1u << PIECE_L || d == lz)))
			return 1;
		return (n <= 4 && kind == PIECE_L && t && z && !s) || (n <= 5 && kind == PIECE_S && z);
	}
	default:
		return 0;
	}
}

// Draws a kind among those `allows` accepts, one random candidate after
// another as long as the candidate is refused. When the rules refuse
// every free kind the draw takes a free kind without them, so a rule can
// never hold a frame up.
template <typename Allows> int DrawAllowed(int p, Allows allows)
{
	PlayerState &player = Players[p];
	// Both masks are fixed before the random loop, so the rule is asked once for each free kind
	// and must not depend on the candidate's turn.
	uint32_t allowed = 0, free = 0;
	for (int kind = PIECE_O; kind <= PIECE_S; kind++)
		if (player.bagSlots[kind] != 1)
		{
			free |= 1u << kind;
			if (allows(kind))
				allowed |= 1u << kind;
		}
	if (allowed == 0)
		allowed = free;
	// Still empty after the fallback means that all seven kinds are used; the caller then queues a
	// filler.
	if (allowed == 0)
		return PIECE_FILLER;
	for (int attempt = 0; attempt < 1000; attempt++)
	{
		int kind = GetRandomUpTo(6) + PIECE_O;
		if (Has(allowed, kind))
			return kind;
	}
	// Reached when the random tries run out. The loop needs no end test because allowed holds at
	// least one bit between PIECE_O and PIECE_S.
	for (int kind = PIECE_O;; kind++)
		if (Has(allowed, kind))
			return kind;
}

// Sends a spawn to Bag_DrawNormal. A rule in neither this set nor the mission set, such as 16 or
// 40, takes the hold branch of Game_SpawnPiece.
int IsFreeRule(int rule)
{
	return (rule >= 1 && rule <= 4) || (rule >= 11 && rule <= 15) || (rule >= 17 && rule <= 20);
}

int IsMissionRule(int rule)
{
	return (rule >= 5 && rule <= 10) || (rule >= 21 && rule <= 39) || (rule >= 41 && rule <= 54);
}

// The queue moves one place on; the next piece comes into play.
void TakeFromQueue(PlayerState &player)
{
	// An empty last place leaves pieceKind as it was. The places then move from the far end so
	// that none is overwritten before it is copied; preview[0] keeps its old kind until the caller
	// draws a new one.
	if (player.preview[2] != PIECE_NONE)
		player.pieceKind = player.preview[2];
	player.preview[2] = player.preview[1];
	player.preview[1] = player.preview[0];
	player.rotation = 0;
}

} // namespace

// NULL tells the callers that the rule has no order list; Bag_DrawMission uses that to decide
// whether to store the kind.
const char *Bag_StageOrders(int spawnRule)
{
	for (const StageOrders &entry : OrderTable)
		if (entry.Mode == spawnRule)
			return entry.Orders;
	return NULL;
}

int Bag_StageAllows(int spawnRule, int p, int kind, int n)
{
	uint32_t drawn = DrawnSet(p);
	if (spawnRule == MODE_STAGE1_1)
		return !Stage1_1Bars(drawn, kind);
	// The rules act on the pieces within the stage's limit; stage6-5's also
	// on the one after.
	if (n > Game.pieceLimit && spawnRule != 45)
		return 1;
	const char *orders = Bag_StageOrders(spawnRule);
	if (orders != NULL)
		return OrdersAllow(orders, kind);
	if (spawnRule >= 24 && spawnRule <= 29)
		return !Stage5Bars(spawnRule, drawn, kind);
	// Mission rules without a case there, such as 30, bar nothing.
	return !Stage6Bars(spawnRule, drawn, kind, n);
}

int Bag_CountUsed(int p)
{
	int used = 0;
	for (int kind = PIECE_O; kind <= PIECE_S; kind++)
		if (Players[p].bagSlots[kind] == 1)
			used++;
	// A full set of seven counts as 0, so callers see a finished bag as an empty one.
	return used < 7 ? used : 0;
}

void Bag_ResetIfDone(int p)
{
	PlayerState &player = Players[p];
	int reset;
	if (Game.missionRules == 1)
	{
		int used = 0;
		for (int kind = PIECE_O; kind <= PIECE_S; kind++)
			if (player.bagSlots[kind] == 1)
				used++;
		reset = used == 0 || used == 7;
	}
	else
	{
		int used = Bag_CountUsed(p);
		// A normal bag ends after six kinds and two fillers: 6 + 1 is still short of 8, and 6 + 2
		// reaches it. An empty bag resets too, so the first spawn also raises bagResetCount.
		reset = used == 0 || (used > 5 && used + player.bagSlots[PIECE_FILLER] >= 8);
	}
	if (!reset)
		return;
	for (int slot = 1; slot <= 10; slot++)
		player.bagSlots[slot] = 0;
	// The stored order belongs to the bag just ended; kept, it would make the next bag continue
	// the old word.
	for (int32_t &kind : Game.stageMemory)
		kind = 0;
	Game.bagResetCount++;
}

int Bag_BarLastOfFive(int p, int kind)
{
	static const int Five[5] = {PIECE_O, PIECE_L, PIECE_J, PIECE_Z, PIECE_S};
	int others = 0, isOneOfFive = 0;
	for (int other : Five)
	{
		if (other == kind)
			isOneOfFive = 1;
		else if (Players[p].bagSlots[other] == 1)
			others++;
	}
	return isOneOfFive && others == 4;
}

int Bag_DrawNormal(int spawnRule, int p)
{
	PlayerState &player = Players[p];
	if (Bag_CountUsed(p) == 6)
	{
		// This slot is a counter, not a flag: Bag_ResetIfDone adds it to the used kinds to find
		// the end of the bag.
		player.bagSlots[PIECE_FILLER]++;
		player.preview[0] = PIECE_FILLER;
		return PIECE_FILLER;
	}
	int stage2_1 = spawnRule == 11 && Game.bagResetCount == 1;
	int kind = DrawAllowed(p, [&](int candidate) {
		if (Bag_BarLastOfFive(p, candidate))
			return 0;
		if (!stage2_1)
			return 1;
		// The bottom row of stage2-1 wants S first, then T or I.
		if (player.bagSlots[PIECE_S] != 1)
			return candidate == PIECE_S ? 1 : 0;
		if (player.bagSlots[PIECE_T] != 1 && player.bagSlots[PIECE_I] != 1)
			return candidate == PIECE_T || candidate == PIECE_I ? 1 : 0;
		return 1;
	});
	player.preview[0] = kind;
	// A filler is not marked here, since its slot is counted separately.
	if (kind >= PIECE_O)
		player.bagSlots[kind] = 1;
	return kind;
}

void Bag_DrawMission(int spawnRule, int p)
{
	PlayerState &player = Players[p];
	int n = player.pieceCount;
	int kind = DrawAllowed(p, [&](int candidate) { return Bag_StageAllows(spawnRule, p, candidate, n); });
	player.preview[0] = kind;
	if (kind < PIECE_O)
		return;
	player.bagSlots[kind] = 1;
	// Stored only after the draw, because OrdersAllow reads the memory as the kinds before this
	// one.
	if (Bag_StageOrders(spawnRule) != NULL && n <= Game.pieceLimit)
	{
		int length = OrderLength();
		// Five stored kinds are enough for the six-letter orders: I, O, S, J, Z leave only L. The
		// sixth is not stored.
		if (length < 5)
			Game.stageMemory[length] = kind;
	}
}

void Game_SpawnPiece(int p)
{
	PlayerState &player = Players[p];
	// State 1 means waiting for a piece. It stays 1 while nothing is taken, so with pieceKind and
	// the queue all PIECE_NONE three calls fill the queue and the fourth brings a piece into play.
	if (player.pieceState != 1 || (p == 1 && Game.playerCount != 2))
		return;

	int taken;
	if (IsFreeRule(player.spawnRule))
	{
		TakeFromQueue(player);
		player.pieceCount++;
		// The reset must come before the draw, or the draw would still see the finished bag's
		// slots.
		Bag_ResetIfDone(p);
		player.preview[0] = Bag_DrawNormal(player.spawnRule, p);
		player.holdUsed = 0;
		taken = player.pieceKind;
	}
	else if (IsMissionRule(player.spawnRule))
	{
		TakeFromQueue(player);
		player.pieceCount++;
		int n = player.pieceCount;
		// With a limit of 3, draws 1 to 4 follow the rule, 5 and 6 are fillers, and from 7 on
		// kinds are drawn again. A limit below 1 never queues fillers here.
		if (Game.pieceLimit < 1 || n <= Game.pieceLimit + 1 || n > Game.pieceLimit + 3)
		{
			Bag_ResetIfDone(p);
			Bag_DrawMission(player.spawnRule, p);
		}
		else
			player.preview[0] = PIECE_FILLER;
		player.holdUsed = 0;
		taken = player.pieceKind;
	}
	else
	{
		// The held piece comes back upright, as every piece enters play.
		player.pieceKind = player.holdSwap;
		player.rotation = 0;
		player.holdUsed = 1;
		// The hold spawn leaves queue, count and bag alone; restoring the rule lets the next spawn
		// choose its branch by the game mode.
		player.spawnRule = Game.gameMode;
		taken = player.holdSwap;
	}

	for (int s = 0; s < 3; s++)
		Shape_GetCells(player.preview[s], 0, player.previewCells[s]);
	// Runs after every branch has settled kind and rotation. A negative kind leaves the old cells
	// in place.
	if (player.pieceKind >= 0)
		Shape_GetCells(player.pieceKind, player.rotation, player.cells);
	// The CPU plans for each piece that comes into play; a spawn that only
	// fills the queue has nothing to plan for.
	if (taken != PIECE_NONE)
	{
		player.pieceState = 2;
		if (player.cpuControlled)
			player.cpuPlanRequest = 1;
	}
}
