// The evaluation's signature: every position of the shared suites and every
// position one legal move away, evaluated with the cache off and folded into
// one number. Speed work on the evaluation (unrolled walks, tables, caches)
// must leave every value as it was, so the signature stays fixed; a change
// that is meant to change the evaluation updates the expected value and says
// so. The same positions evaluated through the cache, a second time and in a
// shuffled order, must give the uncached values.
#include <algorithm>
#include <random>

#include "board/movegen.h"
#include "eval_support.h"

namespace {

struct Evaluated {
    std::string origin;
    Board board;  // the position after origin's move
};

class EvaluationSignature : public evaltest::QuietLog {};

TEST_F(EvaluationSignature, SuitesAndTheirChildrenKeepTheirValues) {
    const char* files[] = {"perft/perftsuite_ethereal.epd", "perft/perft_special_sedlak.epd",
                           "perft/ferdy_double_checks.epd", "perft/standard6.txt", "epd/wac.epd",
                           "epd/ecm.epd", "epd/STS1-STS15_LAN_v6.epd"};
    uint64_t signature = 0xCBF29CE484222325ull;
    auto fold = [&](int score) {
        signature ^= uint64_t(uint32_t(score));
        signature *= 0x100000001B3ull;
    };
    int positions = 0;
    // Scores with the cache off, then the same boards through one cached
    // evaluator in a shuffled order.
    std::vector<std::pair<uint64_t, int>> expected;  // (key + side, score)
    std::vector<std::unique_ptr<Board>> boards;
    Move list[MaxMoves];
    for (const char* rel : files) {
        SCOPED_TRACE(rel);
        REQUIRE_SHARED_FILE(rel);
        for (const std::string& fen : evaltest::suiteFens(rel)) {
            evaltest::Position root(fen);
            if (HasFailure()) return;
            Board& b = root.board;
            root.e().useCache = false;
            fold(root.evaluate());
            ++positions;
            Move* end = generateAll(b, list, b.gameLastMove());
            for (Move* m = list; m != end; ++m) {
                const UndoInfo saved = b.undoInfo();
                if (!doMove(b, *m)) continue;
                const int score = ::evaluate(root.e());
                fold(score);
                ++positions;
                if (positions % 7 == 0) {
                    boards.push_back(std::make_unique<Board>());
                    boards.back()->copyFrom(b);
                    expected.push_back({b.key + b.sideToMove, score});
                }
                takeBack(b, *m, saved);
            }
        }
    }
    EXPECT_EQ(positions, 100217);
    EXPECT_EQ(signature, 0x45858E7137163EDCull) << std::hex << "0x" << signature;

    std::vector<size_t> order(boards.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(16));
    Board work;
    Evaluator cached(work);
    cached.pawnHash.resize(4096);
    for (int pass = 0; pass < 2; ++pass)
        for (size_t i : order) {
            work.copyFrom(*boards[i]);
            ASSERT_EQ(::evaluate(cached), expected[i].second) << "board " << i << " pass " << pass;
        }
    EXPECT_GT(cached.evalCount, 0u);
}

}  // namespace
