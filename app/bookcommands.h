#pragma once
// The console's book commands that work on whole book files: building a book
// from a PGN file, merging two books and the statistics of the open book.
// "book", "loadbook" and the book step of "g" stay in the console itself.
class Game;
class IniFile;
struct Book;

// "buildbook pgnfile [inifile [maxgames]]": closes the open book, builds
// (criteria from inifile, else configFile), puts the game back to the start
// position, opens the new book and shows its moves for that position.
void buildBookCommand(const char* rest, Book& book, Game& game, const IniFile& config, const char* configFile);
// "mergebook master secondary result": closes the open book, merges, opens
// the result and shows its moves for the game position.
void mergeBookCommand(const char* rest, Book& book);
// "logbook": the statistics of the open book, or "book not open!".
void logBookCommand(Book& book);
