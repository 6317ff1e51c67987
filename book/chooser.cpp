/*
 * Turns the book entries of the current position into one probability per move and draws a move
 * from them. Both pickMove() and printCandidates() first call file.readPosition(), then weigh(),
 * which reads the entries that call left in the file and fills info; moveInfo() therefore
 * describes the position weighed last. weigh() flags entries that miss a criterion, blends the
 * shares of the rest into a weight, cuts the weak ones and writes the probabilities that
 * pickMove() walks through with a random number. Percent settings are held as fractions.
 */
#include "book/chooser.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "board/board.h"
#include "board/notation.h"
#include "foundation/inifile.h"
#include "foundation/logger.h"
#include "foundation/numbers.h"

namespace {

// Indexed by bit number, so the order has to follow the flag values: BookLowScore is 4, bit 2, and
// prints entry 2, "<score".
const char* const FlagLabels[5] = {"<games", "<elo", "<score", "<games%", "<elo+-"};

bool startsNumber(const char* t) {
    while (*t == ' ' || *t == '\t') ++t;
    if (*t == '+' || *t == '-') ++t;
    return isdigit(static_cast<unsigned char>(*t)) != 0;
}

// An integer key; absent, empty or not a number: the default.
long long intKey(const IniFile& ini, const char* key, long long fallback) {
    SharedString v = ini.get(key);
    if (v.empty()) return fallback;
    if (!startsNumber(v.chars())) {
        Logger::warning("BookChooser: %s is not a number: %s\n", key, v.chars());
        return fallback;
    }
    return parseNumber(v.chars(), -100000000, 100000000);
}

double percentKey(const IniFile& ini, const char* key, double fallback) {
    return double(intKey(ini, key, (long long)std::llround(fallback * 100))) / 100.0;
}

// A decimal key (percent / 100); absent, empty or not a finite number: the default.
double decimalPercentKey(const IniFile& ini, const char* key, double fallback) {
    SharedString v = ini.get(key);
    if (v.empty()) return fallback;
    char* end = nullptr;
    double d = strtod(v.chars(), &end);
    // strtod leaves end at the start when it converts nothing; isfinite turns away "inf", "nan"
    // and overflowing values.
    if (end == v.chars() || !std::isfinite(d)) {
        Logger::warning("BookChooser: %s is not a number: %s\n", key, v.chars());
        return fallback;
    }
    return d / 100.0;
}

// Each doubling of the mass adds 70 points: mass 1 gives 2400, mass 16 gives 2680. Zero mass has
// no finite logarithm and gives 0.
double eloOfMass(double mass) { return mass > 0 ? 2400.0 + 70.0 * std::log2(mass) : 0.0; }

// 100 * the standard error of a score s over n games with the given draws.
double scoreMargin(double s, double draws, double n) {
    if (n <= 0) return 0;
    // Variance of one game scoring 1, 0.5 or 0; draws lower it. With s = 0.5 and 50 draws in 100
    // games it is 0.25 - 0.125 = 0.125, so the margin is 100 * 0.354 / 10 = 3.54.
    double v = s * (1 - s) - draws / (4 * n);
    return v > 0 ? 100.0 * std::sqrt(v) / std::sqrt(n) : 0.0;
}

void normalise(double* x, int count, const BookMoveInfo* info) {
    double sum = 0;
    for (int i = 0; i < count; ++i)
        if (!info[i].flags) sum += x[i];
    // A zero sum leaves x as it is instead of dividing by zero.
    if (sum == 0) return;
    for (int i = 0; i < count; ++i)
        if (!info[i].flags) x[i] /= sum;
}

}  // namespace

BookChooser::BookChooser(BookFile& bookFile) : randomSource([] { return rand(); }), file(bookFile) {
    setDefaults();
}

void BookChooser::setDefaults() {
    maxPly = 0;
    minGames = 2;
    minGamePct = 0.1;
    minElo = 2700;
    maxEloDelta = 200;
    minScore[0] = 0.5;
    minScore[1] = 0.4;
    maxScoreDelta = 0.05;
    gameWeight = 1.0;
    eloWeight = 1.0;
    scoreWeight = 0;
    winWeight = 0;
    drawWeight = 0;
    minWeight = 0.1;
    random = 1.0;
}

void BookChooser::configure(const IniFile& ini) {
    // Starting from the defaults keeps values of an earlier configure() from surviving where this
    // ini lacks the key.
    setDefaults();
    maxPly = int(intKey(ini, "book.play.maxply", maxPly));
    minGames = int(intKey(ini, "book.play.mingames", minGames));
    minGamePct = percentKey(ini, "book.play.mingamepct", minGamePct);
    minElo = double(intKey(ini, "book.play.minelo", 2700));
    maxEloDelta = double(intKey(ini, "book.play.maxelodelta", 200));
    minScore[0] = percentKey(ini, "book.play.minscorew", minScore[0]);
    minScore[1] = percentKey(ini, "book.play.minscoreb", minScore[1]);
    maxScoreDelta = decimalPercentKey(ini, "book.play.maxscoredelta", maxScoreDelta);
    gameWeight = percentKey(ini, "book.play.gameweight", gameWeight);
    eloWeight = percentKey(ini, "book.play.eloweight", eloWeight);
    scoreWeight = percentKey(ini, "book.play.scoreweight", scoreWeight);
    winWeight = percentKey(ini, "book.play.winweight", winWeight);
    drawWeight = percentKey(ini, "book.play.drawweight", drawWeight);
    minWeight = percentKey(ini, "book.play.minweight", minWeight);
    random = percentKey(ini, "book.play.random", random);
}

// The caller must have run file.readPosition() for the same position. The order of the passes
// matters: relative limits need the best moves left by the absolute filters, and shares need the
// final set of survivors.
void BookChooser::weigh(int count, double* p, int side) {
    if (count > MaxBookMoves) count = MaxBookMoves;
    if (count < 0) count = 0;
    side &= 1;
    const BookEntry* e = file.entries();
    const bool eloData = file.hasEloData();
    double n[MaxBookMoves];

    // Absolute filters.
    for (int i = 0; i < count; ++i) {
        BookMoveInfo& m = info[i];
        // The flags are OR-ed in below, so those of the previous position must be cleared first.
        m = BookMoveInfo();
        n[i] = double(e[i].games());
        m.score = e[i].score();
        m.elo = eloOfMass(e[i].eloMass);
        if (eloData && m.elo < minElo) m.flags |= BookLowElo;
        if (n[i] < minGames) m.flags |= BookFewGames;
        if (m.score < minScore[side]) m.flags |= BookLowScore;
    }
    // Filters relative to the best survivors.
    double most = 0, bestElo = 0;
    for (int i = 0; i < count; ++i) {
        if (info[i].flags) continue;
        most = std::fmax(most, n[i]);
        if (eloData) bestElo = std::fmax(bestElo, info[i].elo);
    }
    for (int i = 0; i < count; ++i) {
        // With most = 95 and minGamePct = 0.1 the limit is 9.5, truncated to 9: 9 games pass, 8 do
        // not. Entries already flagged are tested too, so the table can show more than one reason.
        if (n[i] < std::trunc(most * minGamePct)) info[i].flags |= BookRareMove;
        if (eloData && info[i].elo < bestElo - maxEloDelta) info[i].flags |= BookEloBehind;
    }

    double bestScore = 0, games = 0, mass = 0;
    bool any = false;
    for (int i = 0; i < count; ++i) {
        if (info[i].flags) continue;
        bestScore = any ? std::fmax(bestScore, info[i].score) : info[i].score;
        any = true;
        games += n[i];
        mass += e[i].eloMass;
    }

    double g[MaxBookMoves], el[MaxBookMoves], sc[MaxBookMoves], c[MaxBookMoves];
    for (int i = 0; i < count; ++i) {
        g[i] = el[i] = sc[i] = 0;
        if (info[i].flags) continue;
        g[i] = games > 0 ? n[i] / games : 0;
        el[i] = (eloData && mass > 0) ? e[i].eloMass / mass : 0;
        // Falls linearly from 1 for the best score to 0 at maxScoreDelta behind it: with best 0.56
        // and delta 0.05, a score of 0.54 gets 1 - 0.02 / 0.05 = 0.6. A delta of 0 would divide by
        // zero and takes the other branch.
        if (maxScoreDelta > 0) sc[i] = std::fmax(0.0, 1.0 - (bestScore - info[i].score) / maxScoreDelta);
        else sc[i] = info[i].score == bestScore ? 1.0 : 0.0;  // only the best score counts
    }
    if (gameWeight < 0) {
        for (int i = 0; i < count; ++i)
            if (!info[i].flags) g[i] = 1.00001 - g[i];
        normalise(g, count, info);
    }
    normalise(sc, count, info);

    for (int i = 0; i < count; ++i) {
        c[i] = 0;
        if (info[i].flags) continue;
        c[i] = scoreWeight * sc[i] + gameWeight * g[i];
        if (eloData) c[i] += eloWeight * el[i];
    }
    normalise(c, count, info);
    // Stored before the cut, so a move may show a weight here and still end with probability 0.
    for (int i = 0; i < count; ++i) {
        info[i].gameShare = g[i];
        info[i].eloShare = el[i];
        info[i].scoreShare = sc[i];
        info[i].weight = c[i];
    }

    // Cut the weak candidates, then pull toward the best one.
    int best = -1;
    for (int i = 0; i < count; ++i)
        if (!info[i].flags && (best < 0 || c[i] > c[best])) best = i;
    if (best >= 0) {
        // The cut is relative to the best weight. With minWeight 0.1 and weights 0.6, 0.35 and
        // 0.05 it is 0.06: the third drops out and the others become about 0.63 and 0.37.
        double cut = c[best] * minWeight;
        for (int i = 0; i < count; ++i)
            if (c[i] < cut) c[i] = 0;
        normalise(c, count, info);
        best = -1;
        for (int i = 0; i < count; ++i)
            if (!info[i].flags && (best < 0 || c[i] > c[best])) best = i;
    }
    // No candidate with a positive weight (all excluded, or no weight set):
    // nothing may be drawn.
    for (int i = 0; i < count; ++i) {
        // The best move gets what the others give up, so the sum stays 1: weights 0.6 and 0.4 with
        // random 0.5 give 0.8 and 0.2, and with random 0 the best move gets 1.
        if (info[i].flags || best < 0 || !(c[best] > 0)) p[i] = 0;
        else if (i == best) p[i] = 1.0 - (1.0 - c[i]) * random;
        else p[i] = c[i] * random;
        info[i].probability = p[i];
    }
}

Move BookChooser::pickMove() {
    if (!file.isOpen()) return 0;
    Board& board = file.board();
    // A negative maxPly acts as a limit of 0; cast directly to uint32_t it would become huge and
    // switch the limit off.
    if (maxPly != 0 && board.historyCount > uint32_t(maxPly < 0 ? 0 : maxPly)) return 0;
    int count = file.readPosition();
    if (count <= 0) return 0;
    double p[MaxBookMoves];
    weigh(count, p, int(board.sideToMove));

    // Lies from 0 to 32767/32768, never 1: the gap absorbs rounding error in the sum of the
    // probabilities, which could otherwise leave the loop without a choice.
    double u = double(randomSource() & 0x7FFF) / 32768.0;
    int chosen = -1;
    for (int i = 0; i < count; ++i) {
        u -= p[i];
        // With probabilities 0.5, 0.3, 0.2 and u = 0.6, u falls to 0.1 and then to -0.2, which
        // picks the second move. The p[i] > 0 test stops a draw of exactly 0 from picking an
        // excluded first entry.
        if (p[i] > 0 && u <= 0) {
            chosen = i;
            break;
        }
    }
    if (chosen < 0) return 0;

    const BookEntry& m = file.entry(chosen);
    int from = m.from & 0x7F, to = m.to;
    if (!onBoard(from) || !onBoard(to)) return 0;
    char text[5] = {char('a' + fileOf(from)), char('1' + rankOf(from)), char('a' + fileOf(to)),
                    char('1' + rankOf(to)), 0};
    return parseMove(board, text);
}

void BookChooser::printCandidates(FILE* out) {
    // maxPly is not consulted here, so moves can be listed for a position where pickMove() returns
    // 0.
    int count = file.isOpen() ? file.readPosition() : 0;
    if (count <= 0) {
        fprintf(out, "position not in book\n");
        return;
    }
    fprintf(out,
            "criteria: maxply=%i, mingames=%i, mingamepct=%1.0f, minelo=%1.0f, maxelodelta=%1.0f, "
            "minscorew=%1.0f, minscoreb=%1.0f, maxscoredelta=%1.0f\n",
            maxPly, minGames, minGamePct * 100, minElo, maxEloDelta, minScore[0] * 100, minScore[1] * 100,
            maxScoreDelta * 100);
    fprintf(out,
            "weights : gameweight=%1.0f, eloweight=%1.0f, scoreweight=%1.0f, winweight=%1.0f, "
            "drawweight=%1.0f, minweight=%1.0f, random=%1.0f\n",
            gameWeight * 100, eloWeight * 100, scoreWeight * 100, winWeight * 100, drawWeight * 100,
            minWeight * 100, random * 100);
    double p[MaxBookMoves];
    weigh(count, p, int(file.board().sideToMove));

    char rule[88];
    memset(rule, '-', 87);
    rule[87] = 0;
    fprintf(out, "\n pick   move    elo    games  score    +/-   drw%%   win%%   elo%%  game%%  score%%  combi%%\n");
    fprintf(out, "%s\n", rule);
    double totalWins = 0, totalDraws = 0, totalGames = 0, totalMass = 0;
    for (int i = 0; i < count; ++i) {
        const BookEntry& e = file.entry(i);
        const BookMoveInfo& m = info[i];
        double n = e.games();
        int from = e.from & 0x7F, to = e.to;
        fprintf(out, "%5.1f%%", m.probability * 100);
        fprintf(out, "  %c%c%c%c", 'a' + (from & 7), '1' + (from >> 4), 'a' + (to & 7), '1' + ((to >> 4) & 7));
        fprintf(out, " %6.0f", m.elo);
        fprintf(out, " %8i", int(e.games()));
        fprintf(out, " %6.2f %6.2f", m.score * 100, scoreMargin(m.score, e.draws, n));
        fprintf(out, " %6.1f %6.1f", n > 0 ? e.draws * 100.0 / n : 0.0, n > 0 ? e.wins * 100.0 / n : 0.0);
        fprintf(out, " %6.1f", m.eloShare * 100);
        fprintf(out, " %6.1f", m.gameShare * 100);
        fprintf(out, " %7.2f", m.scoreShare * 100);
        fprintf(out, " %7.2f", m.weight * 100);
        for (int f = 0; f < 5; ++f)
            if (m.flags & (1 << f)) fprintf(out, " %s", FlagLabels[f]);
        fprintf(out, "\n");
        totalWins += e.wins;
        totalDraws += e.draws;
        totalGames += n;
        totalMass += e.eloMass;
    }
    if (count > 1) {
        // The totals include flagged moves. 30 wins and 40 draws in 100 games give 100 / 200 =
        // 0.5. The Elo printed is that of the summed mass, not an average: two moves of mass 16
        // (2680 each) show 2750.
        double s = totalGames > 0 ? (2 * totalWins + totalDraws) / (2 * totalGames) : 0;
        fprintf(out, "%s\n", rule);
        fprintf(out, "100.0%%       %6.0f %8i %6.1f %6.1f %6.2f %6.2f\n", eloOfMass(totalMass), int(totalGames),
                s * 100, scoreMargin(s, totalDraws, totalGames), totalGames > 0 ? totalDraws * 100 / totalGames : 0.0,
                totalGames > 0 ? totalWins * 100 / totalGames : 0.0);
    }
}
