// The spawn, the queue, the bag and the stage rules, played through the
// frame: pieces hard-dropped one after another on a field that is emptied
// after every frame, so the game never ends.

#include "GameTestUtil.h"

#include "TessoloBag.h"

#include <algorithm>
#include <set>
#include <sstream>

namespace
{

class BagTest : public GameTest
{
protected:
	// The kinds drawn into the queue, in order, and the kinds that came
	// into play.
	std::vector<int> draws, played;

	// Hard-drops pieces until `count` draws were made: one press per piece
	// (a press while it rests would start its lock delay again).
	void DropUntilDraws(size_t count)
	{
		int lastCount = Players[0].pieceCount;
		int lastState = Players[0].pieceState;
		for (int frame = 0; draws.size() < count && frame < 20000; frame++)
		{
			Script.PadMerged = frame % 6 == 0 ? 0x8 : 0;
			RunFrame();
			PlayerState &player = Players[0];
			if (player.pieceCount != lastCount)
				draws.push_back(player.preview[0]);
			if (player.pieceState == 2 && lastState != 2)
				played.push_back(player.pieceKind);
			lastCount = player.pieceCount;
			lastState = player.pieceState;
			SetField(0, 0, {});
		}
		ASSERT_GE(draws.size(), count);
	}

	std::string Letters(size_t from, size_t count) const
	{
		std::string text;
		for (size_t i = from; i < from + count && i < draws.size(); i++)
			text += KindLetter(draws[i]);
		return text;
	}
};

TEST_F(BagTest, FreeGamesGiveSixDifferentPiecesWithTAndIThenTwoFillers)
{
	for (int mode : {1, 2, 3, 4, 12, 13})
		for (uint32_t seed = 1; seed <= 40; seed++)
		{
			SCOPED_TRACE("mode " + std::to_string(mode) + " seed " + std::to_string(seed));
			Start(mode, seed);
			draws.clear();
			played.clear();
			DropUntilDraws(32);
			for (size_t cycle = 0; cycle + 8 <= draws.size(); cycle += 8)
			{
				std::string bag = Letters(cycle, 8);
				std::set<char> kinds(bag.begin(), bag.begin() + 6);
				EXPECT_EQ(kinds.size(), 6u) << bag;
				EXPECT_EQ(kinds.count('1'), 0u) << bag;
				EXPECT_EQ(kinds.count('T') + kinds.count('I'), 2u) << bag;
				EXPECT_EQ(bag.substr(6), "11") << bag;
			}
			// The pieces enter play in the order they were drawn, three
			// spawns later, upright at the spawn position.
			ASSERT_GE(played.size(), 20u);
			for (size_t i = 0; i < 20; i++)
				EXPECT_EQ(played[i], draws[i]);
		}
}

TEST_F(BagTest, PiecesEnterUprightAtTheSpawnPosition)
{
	Start(1, 7);
	ASSERT_TRUE(FramesUntil([] { return Players[0].pieceState == 2; }));
	EXPECT_EQ(Players[0].pieceCount, 4); // three spawns only fill the queue
	EXPECT_EQ(Players[0].pieceX, 192);
	EXPECT_EQ(Players[0].pieceY, -80 + 1); // gravity of the spawn frame
	EXPECT_EQ(Players[0].rotation, 0);
	int32_t cells[5][5];
	Shape_GetCells(Players[0].pieceKind, 0, cells);
	EXPECT_EQ(0, memcmp(cells, Players[0].cells, sizeof(cells)));
	// Player 2 gets no pieces in a one-player game.
	EXPECT_EQ(Players[1].pieceCount, 0);
	EXPECT_EQ(Players[1].pieceState, 1);
}

TEST_F(BagTest, Stage2_1StartsWithSThenTOrI)
{
	std::set<char> seconds;
	for (uint32_t seed = 1; seed <= 60; seed++)
	{
		Start(11, seed);
		draws.clear();
		DropUntilDraws(16);
		std::string first = Letters(0, 8);
		EXPECT_EQ(first[0], 'S') << first;
		EXPECT_TRUE(first[1] == 'T' || first[1] == 'I') << first;
		seconds.insert(first[1]);
		EXPECT_EQ(first.substr(6), "11");
	}
	EXPECT_EQ(seconds.size(), 2u);
}

// Splits an order list into its orders.
std::set<std::string> OrderSet(const char *orders)
{
	std::set<std::string> set;
	std::istringstream stream(orders);
	std::string order;
	while (stream >> order)
		set.insert(order);
	return set;
}

TEST_F(BagTest, OrderStagesDealOnlyTheirOrders)
{
	// Stage, number of orders, preset kinds.
	struct Case
	{
		int Mode;
		size_t Orders;
		const char *Preset;
	};
	const Case cases[] = {{21, 6, "TI"}, {22, 20, "T"}, {23, 28, "T"}, {41, 32, ""}, {42, 26, ""},
	                      {43, 56, ""},  {44, 36, ""},  {46, 33, ""},  {54, 45, ""}};
	for (const Case &test : cases)
	{
		SCOPED_TRACE("mode " + std::to_string(test.Mode));
		std::set<std::string> orders = OrderSet(Bag_StageOrders(test.Mode));
		ASSERT_EQ(orders.size(), test.Orders);
		std::set<std::string> seen;
		for (uint32_t seed = 1; seed <= 120; seed++)
		{
			Start(test.Mode, seed);
			int limit = Game.pieceLimit;
			draws.clear();
			DropUntilDraws((size_t)limit + 3);
			std::string first = Letters(0, (size_t)limit);
			EXPECT_EQ(orders.count(first), 1u) << first;
			for (char kind : first)
				EXPECT_EQ(std::string(test.Preset).find(kind), std::string::npos) << first;
			seen.insert(first);
			// The two draws after the limit's extra piece are fillers.
			EXPECT_EQ(Letters((size_t)limit + 1, 2), "11");
		}
		EXPECT_GE(seen.size(), std::min<size_t>(orders.size(), 5u));
	}
}

TEST_F(BagTest, EveryListedOrderIsAllowedStepByStep)
{
	// The rule lets exactly the listed orders through: every permutation of
	// the free kinds is tried draw by draw.
	for (int mode : {21, 22, 23, 41, 42, 43, 44, 46, 54})
	{
		SCOPED_TRACE("mode " + std::to_string(mode));
		Start(mode);
		std::set<std::string> orders = OrderSet(Bag_StageOrders(mode));
		size_t length = orders.begin()->size();
		std::string kinds;
		for (int kind = PIECE_O; kind <= PIECE_S; kind++)
			if (Players[0].bagSlots[kind] != 1)
				kinds += KindLetter(kind);
		std::set<std::string> allowed;
		std::sort(kinds.begin(), kinds.end());
		do
		{
			std::string order = kinds.substr(0, length);
			for (int32_t &entry : Game.stageMemory)
				entry = 0;
			bool ok = true;
			for (size_t n = 0; n < length && ok; n++)
			{
				int kind = Piece_KindOfLetter(order[n]);
				ok = Bag_StageAllows(mode, 0, kind, (int)n + 1) == 1;
				if (n < 5)
					Game.stageMemory[n] = kind;
			}
			if (ok)
				allowed.insert(order);
		} while (std::next_permutation(kinds.begin(), kinds.end()));
		EXPECT_EQ(allowed, orders);
	}
}

// The position of a kind in a deal, or the deal's length when it is not
// there.
size_t At(const std::string &deal, char kind)
{
	size_t at = deal.find(kind);
	return at == std::string::npos ? deal.size() : at;
}

// `later` is either missing or comes after each of `first`.
bool After(const std::string &deal, char later, const char *first)
{
	if (deal.find(later) == std::string::npos)
		return true;
	for (const char *kind = first; *kind != '\0'; kind++)
		if (At(deal, *kind) > At(deal, later))
			return false;
	return true;
}

// `later` is either missing or comes after one of `first`.
bool AfterOneOf(const std::string &deal, char later, const char *first)
{
	return deal.find(later) == std::string::npos || deal.substr(0, At(deal, later)).find_first_of(first) !=
	                                                     std::string::npos;
}

TEST_F(BagTest, BarRuleStagesDealEachKindOnceAndKeepTheirPrecedences)
{
	// Facts of each stage's rule, stated on the deal of its first pieces.
	struct Case
	{
		int Mode;
		bool (*Holds)(const std::string &deal);
	};
	const Case cases[] = {
		{6, [](const std::string &d) {
			 return (d[0] == 'O' || d[0] == 'T') && At(d, 'I') >= 2 && At(d, 'L') >= 2 && At(d, 'S') >= 2;
		 }},
		{24, [](const std::string &d) { return After(d, 'L', "O") && After(d, 'Z', "I") && After(d, 'S', "I"); }},
		{25, [](const std::string &d) { return After(d, 'L', "T") && After(d, 'J', "ZO"); }},
		{26, [](const std::string &d) { return After(d, 'T', "S") && After(d, 'Z', "T"); }},
		{27, [](const std::string &d) { return AfterOneOf(d, 'O', "LJ") && After(d, 'T', "Z"); }},
		{28, [](const std::string &d) { return After(d, 'L', "I") && After(d, 'J', "I") && After(d, 'Z', "O"); }},
		{29, [](const std::string &d) { return After(d, 'O', "I") && After(d, 'J', "OI"); }},
		{45, [](const std::string &d) { return d[0] == 'T'; }},
		{47, [](const std::string &d) { return At(d, 'L') >= 5 && (d.find('S') == std::string::npos || At(d, 'S') < At(d, 'Z')); }},
		{48, [](const std::string &d) { return After(d, 'J', "Z"); }},
		{49, [](const std::string &d) { return AfterOneOf(d, 'J', "OTIS"); }},
	};
	for (const Case &test : cases)
	{
		SCOPED_TRACE("mode " + std::to_string(test.Mode));
		for (uint32_t seed = 1; seed <= 60; seed++)
		{
			Start(test.Mode, seed);
			int limit = Game.pieceLimit;
			draws.clear();
			DropUntilDraws((size_t)limit + 3);
			std::string deal = Letters(0, (size_t)limit);
			EXPECT_TRUE(test.Holds(deal)) << deal;
			// Each kind once per bag; stage6-5's first piece ends a bag.
			std::string bag = test.Mode == 45 ? deal.substr(1) : deal;
			EXPECT_EQ(std::set<char>(bag.begin(), bag.end()).size(), bag.size()) << deal;
			EXPECT_EQ(Letters((size_t)limit + 1, 2), "11") << Letters(0, (size_t)limit + 3);
		}
	}
}

TEST_F(BagTest, RuleThatBarsEveryKindStillDraws)
{
	// Stage5-1 after an O: no order of the stage goes on from there.
	Start(21);
	Game.stageMemory[0] = PIECE_O;
	Players[0].bagSlots[PIECE_O] = 1;
	for (int kind = PIECE_O; kind <= PIECE_S; kind++)
		EXPECT_EQ(Bag_StageAllows(21, 0, kind, 2), 0);
	Bag_DrawMission(21, 0);
	int kind = Players[0].preview[0];
	EXPECT_TRUE(kind == PIECE_J || kind == PIECE_L || kind == PIECE_Z || kind == PIECE_S) << kind;
	EXPECT_EQ(Players[0].bagSlots[kind], 1);
}

TEST_F(BagTest, HoldParksThePieceAndBringsItBack)
{
	Start(1, 3);
	ASSERT_TRUE(FramesUntil([] { return Players[0].pieceState == 2; }));
	int first = Players[0].pieceKind;
	int next = Players[0].preview[2];
	Script.Keys[42] = 1; // left Shift
	RunFrame();
	EXPECT_EQ(Players[0].holdKind, first);
	EXPECT_EQ(Players[0].pieceState, 1);
	// The hold was empty: nothing comes back, and the queue gives the next
	// piece one frame later.
	Script.Keys[42] = 0;
	RunFrame();
	EXPECT_EQ(Players[0].pieceState, 1);
	RunFrame();
	EXPECT_EQ(Players[0].pieceKind, next);
	EXPECT_EQ(Players[0].pieceState, 2);

	// The piece from the queue may be held at once: the held one returns
	// upright without a draw.
	int count = Players[0].pieceCount;
	Players[0].rotation = 2;
	Script.Pad1 = 0x200;
	RunFrame();
	EXPECT_EQ(Players[0].pieceKind, next); // the swap comes with the next spawn
	RunFrame();
	EXPECT_EQ(Players[0].pieceKind, first);
	EXPECT_EQ(Players[0].holdKind, next);
	EXPECT_EQ(Players[0].rotation, 0);
	EXPECT_EQ(Players[0].pieceCount, count);
	EXPECT_EQ(Players[0].holdUsed, 1);

	// Released and pressed again before the lock: nothing.
	Script.Pad1 = 0;
	RunFrame();
	Script.Pad1 = 0x200;
	RunFrame();
	EXPECT_EQ(Players[0].pieceKind, first);
	EXPECT_EQ(Players[0].holdKind, next);
}

TEST_F(BagTest, PresetHoldComesIntoPlayWithTheFirstHold)
{
	Start(12, 5);
	EXPECT_EQ(Players[0].holdKind, PIECE_T);
	ASSERT_TRUE(FramesUntil([] { return Players[0].pieceState == 2; }));
	int first = Players[0].pieceKind;
	Script.Keys[54] = 1; // right Shift
	Frames(2);
	EXPECT_EQ(Players[0].pieceKind, PIECE_T);
	EXPECT_EQ(Players[0].holdKind, first);
}

TEST_F(BagTest, HoldDuringARowClearKeepsTheLockedPiece)
{
	Start(1, 9);
	ASSERT_TRUE(FramesUntil([] { return Players[0].pieceState == 2; }));
	SetField(0, 15, {"xxxxxxxx.."});
	PlacePiece(0, PIECE_O, 0, 352, 480); // fills columns 10 and 11 of rows 14 and 15
	ASSERT_TRUE(FramesUntil([] { return Players[0].clearing == 1; }, 100));
	int held = Players[0].holdKind;
	Script.Keys[42] = 1;
	RunFrame();
	EXPECT_EQ(Players[0].holdKind, held);
	EXPECT_EQ(Players[0].holdUsed, 0);
}

} // namespace
