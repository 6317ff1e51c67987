#pragma once
// The move picker of one node: hands out the moves in stages, each generated
// and ordered only when the previous one is used up, so that an early cutoff
// costs little generation.
//
// Stages (PickerStage, below): the captures and promotions by the capture
// ordering (losing ones set aside), the first and the second killer of the
// ply (when isMove accepts them), the quiet moves with the killers replaced
// by 0 by the quiet ordering, the losing captures, the quiet king moves; or
// the evasions of a side in check as one ordered batch; or the quiescence
// captures by the quiescence ordering, followed, when the node's check depth
// is above 0, by the quiet discovered checks and the quiet direct checks by
// the check ordering. Each of the three sequences ends in a stage of its own
// with no moves.
//
// A batch is a range of the picker's own list; a 0 inside it is a removed
// move, to be skipped. The moves of every stage but the evasions are pseudo-legal: the
// caller rejects a non-king move for which leavesKingExposed is true, and any
// move that doMove refuses. The hash move is the caller's business in the
// main stages. Nothing here allocates; the board is left as it was.
//
// Given a table, the picker fetches the table entries of the children of the
// quiescence captures as soon as they are generated, before it orders them:
// a child's table probe is a cache miss, and the ordering (static exchanges)
// gives the fetch time to arrive. (Fetching for the other batches as well
// measured slower: evasions and checks are searched less often.)
#include "board/board.h"
#include "search/killers.h"
#include "search/tt.h"

// The stages in the order a picker passes through them; the numbers are
// those the search's statistics and logs have always used.
enum class PickerStage : int {
    NotStarted = 0,
    // A main node
    Captures = 1,
    FirstKiller = 2,
    SecondKiller = 3,
    Quiets = 4,
    LosingCaptures = 5,
    KingMoves = 6,
    MainDone = 7,
    // A node in check
    Evasions = 8,
    EvasionsDone = 9,
    // A quiescence node
    QuiesceCaptures = 10,
    DiscoveredChecks = 11,
    DirectChecks = 12,
    QuiesceDone = 13,
};

// The killers of the ply.
constexpr bool isKillerStage(PickerStage s) { return s == PickerStage::FirstKiller || s == PickerStage::SecondKiller; }
// The moves of a main node after its captures.
constexpr bool isPastCaptures(PickerStage s) { return s >= PickerStage::FirstKiller && s <= PickerStage::KingMoves; }
// The moves of a main node after its captures and killers: the quiet moves,
// the losing captures and the king moves (the ones a reduction may take).
constexpr bool isLateStage(PickerStage s) { return s >= PickerStage::Quiets && s <= PickerStage::KingMoves; }

class MovePicker {
public:
    MovePicker(Board& board, const KillerTables& killers, int ply, const TransTable* table = nullptr);

    // The captures, at node start; threatMove is the null-move threat or 0.
    void startMain(Move threatMove);
    // The evasions of a side in check (lastMove carries the check bits).
    void startEvasions(Move lastMove, Move hashMove);
    // The quiescence captures (and the checks when checkDepth > 0). A capture whose gain in
    // centipawns cannot make up the delta margin is dropped; droppedGain()
    // then tells the largest such gain.
    void startQuiesce(int margin, int checkDepth, Move hashMove);

    // The start of the next non-empty batch (end() marks its end), or nullptr
    // when the node has no moves left. The batch a start prepared is handed
    // out here, without the call that prepares the next stages. (Debug
    // builds assert that no move is handed out twice.)
    Move* next() {
        Move* batch = nextBatch();
#ifndef NDEBUG
        if (batch) assertNotHandedOut(batch, end_);
#endif
        return batch;
    }
    Move* end() const { return end_; }
    PickerStage stage() const { return stage_; }
    // Whether the table entries of the current batch's children have been
    // fetched already (the quiescence captures, when a table was given).
    bool childrenFetched() const { return table_ && stage_ == PickerStage::QuiesceCaptures; }
    int droppedGain() const { return droppedGain_; }
    // Killers delivered so far.
    int killerCount() const { return killerCount_; }

private:
    // Room for every pseudo-legal move of a position, plus the losing captures
    // and the quiet checks kept apart; the killer slots come last.
    static constexpr int ListSize = MaxMoves + 64;

    Move* nextBatch() {
        if (pending_) {
            pending_ = false;
            if (begin_ != end_) return begin_;
        }
        return nextStage();
    }
    Move* nextStage();
    bool advance();
    void orderCaptures();
    void orderQuiets();
    void orderEvasions(Move lastMove, Move hashMove);
    Move* orderQuiesceCaptures(int margin, int checkDepth, Move hashMove);
    Move* orderChecks(Move* end);
    Move quietKiller(Move k) const;
    void clearKillers(Move* begin, Move* end) const;
    bool givesCheckFrom(Move m, int enemyKing) const;
    Move killerAt(int ply, int slot) const;
    void prefetchChildren(const Move* begin, const Move* end) const;  // when a table was given

    Board& board_;
    const KillerTables& killers_;
    const TransTable* table_;
    int ply_;
    PickerStage stage_ = PickerStage::NotStarted;
    bool pending_ = false;  // the batch of stage_ is prepared and not yet handed out
    Move* begin_;
    Move* end_;
    Move* badBegin_;
    Move* badEnd_;
    Move* free_;  // where the next stage writes
    Move* discoveredBegin_;
    Move* discoveredEnd_;
    Move threatMove_ = 0;
    int checkDepth_ = 0;
    int droppedGain_ = 0;
    int killerCount_ = 0;
    Move list_[ListSize + 2];
#ifndef NDEBUG
    // The batches handed out so far (each stays in place in list_).
    void assertNotHandedOut(const Move* begin, const Move* end);
    static constexpr int MaxBatches = 8;
    const Move* handedBegin_[MaxBatches];
    const Move* handedEnd_[MaxBatches];
    int handedCount_ = 0;
#endif
};
