#pragma once
// Reading the games of a book build: on the calling thread, or on several
// threads at once with the same result.
//
// The parallel read splits the file into parts of whole games on the calling
// thread (a skimming PgnReader finds where each game ends, so a part starts
// exactly where one reader would start the game) and hands the parts to
// worker threads, each with a BookBuilder of its own that parses, replays and
// counts the games in a share of the memory budget. Every message a part
// gives (warnings, illegal moves with their boards, "-->error in line %i,
// game %i" with the line numbers of a reader of the whole file, and the
// progress dots) is kept with the part and printed in the order of the parts.
// The counts, runs and tables of the workers then go to one builder, whose
// merge gives the book and the report of a build on one thread.
//
// Progress: the dot of every 1000 games, or, when standard output is a
// terminal, one line of games read, rate and runs written, rewritten a few
// times a second.
#include <cstdio>
#include <memory>
#include <vector>

#include "book/builder.h"

// The games of pgn (at most maxGames when above 0) entered into builder on
// this thread. Returns the number of games read.
int readGames(FILE* pgn, int maxGames, BookBuilder& builder);

// The same on settings.threads worker threads; the workers' builders, handed
// over to builder, are kept in parts (they must outlive builder.finish()).
int readGamesInParallel(FILE* pgn, int maxGames, const BookBuildSettings& settings, BookBuilder& builder,
                        std::vector<std::unique_ptr<BookBuilder>>& parts);
