#pragma once
// The console command interpreter: the lines neither protocol front-end takes.
// It works on the search's root board: sets up positions, plays moves typed in
// any notation parseMove accepts, shows the board, lists moves, counts move
// paths, starts searches and changes a few settings.
#include "foundation/sharedstring.h"

class Board;

class IniFile;
class SearchDriver;
class SearchLimits;
class TransTable;
struct Book;

struct ConsoleSettings {
    bool async = false;   // "g" searches in the background
    bool book = true;     // "g" asks the book first
    bool clearTt = true;  // "g" clears the table first
};

class Console {
public:
    Console(SearchDriver& search, TransTable& tt, SearchLimits& limits, Book& book, const IniFile& config);

    // Runs one command line; false when the input loop must end ("q").
    bool handleLine(const SharedString& command, const SharedString& rest);

    ConsoleSettings settings;
    int machineMhz = 0;

private:
    void printHelp();
    void search(const SharedString& rest);
    void listMoves();
    void maxTime(const char* rest);
    void set(const char* rest);
    void playMovesOrFen(const SharedString& command, const SharedString& rest);
    void bench(const char* rest);

    SearchDriver& driver;
    TransTable& tt;
    SearchLimits& limits;
    Book& book;
    const IniFile& config;
};
