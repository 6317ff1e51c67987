#pragma once
// Book move selection: the candidates of the Board's position are read from
// the open book, filtered (too few games, low Elo, low score, rare next to
// the most played move, Elo far below the best), weighed by games, Elo and
// score, and one is drawn at random in proportion to its weight, pulled
// toward the best candidate as "book.play.random" falls to 0.
#include <cstdio>
#include <functional>

#include "board/types.h"
#include "book/bookfile.h"

class IniFile;

// Figures of one candidate of the last position weighed.
struct BookMoveInfo {
    int flags = 0;  // exclusion flags below
    double probability = 0, gameShare = 0, score = 0, scoreShare = 0, elo = 0, eloShare = 0, weight = 0;
};

// Exclusion flags, in the order their labels are printed.
constexpr int BookFewGames = 1;     // "<games"
constexpr int BookLowElo = 2;       // "<elo"
constexpr int BookLowScore = 4;     // "<score"
constexpr int BookRareMove = 8;     // "<games%"
constexpr int BookEloBehind = 16;   // "<elo+-"

class BookChooser {
public:
    explicit BookChooser(BookFile& file);

    // Reads the "book.play." keys; an absent or empty value (or one that is
    // not a number) keeps the default.
    void configure(const IniFile& config);
    // Back to the defaults.
    void setDefaults();

    // A legal book move for the Board's position, or 0.
    Move pickMove();
    // The candidate table of the Board's position.
    void printCandidates(FILE* out = stdout);
    // Scores the first count entries of the book file's last position for
    // side (0 White, 1 Black) into info and probabilities.
    void weigh(int count, double* probabilities, int side);

    const BookMoveInfo& moveInfo(int i) const { return info[i]; }

    // The random draw, 0..RAND_MAX like rand(); only its low 15 bits are used.
    std::function<int()> randomSource;

    BookFile& file;
    BookMoveInfo info[MaxBookMoves];
    int maxPly;
    int minGames;
    double minGamePct;
    double minElo;
    double maxEloDelta;
    double minScore[2];
    double maxScoreDelta;
    double minWeight;
    double gameWeight;
    double eloWeight;
    double winWeight;
    double drawWeight;
    double scoreWeight;
    double random;
};
