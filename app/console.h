#pragma once
// The console command interpreter: the lines neither protocol front-end takes.
// It works on the game (protocol/game.h): sets up positions, plays moves typed
// in any notation parseMove accepts, shows the board, lists moves, counts move
// paths, starts searches and changes a few settings.
#include <string>

#include "foundation/sharedstring.h"
#include "search/request.h"

class Game;
class IniFile;
class SearchDriver;
struct Book;

struct ConsoleSettings {
    bool async = false;   // "g" searches in the background
    bool book = true;     // "g" asks the book first
    bool clearTt = true;  // "g" clears the table first
};

class Console {
public:
    Console(SearchDriver& search, Game& game, Book& book, const IniFile& config);

    // Runs one command line; false when the input loop must end ("q").
    bool handleLine(const SharedString& command, const SharedString& rest);

    ConsoleSettings settings;
    int machineMhz = 0;
    // In xboard mode a line no command takes answers in that protocol's form,
    // and the console plays no moves or FENs: the game is the WinBoard
    // front-end's.
    bool xboardMode = false;
    // The configuration file: the build criteria when "buildbook" names none.
    std::string configFile = "torvan.ini";

private:
    void printHelp();
    void search(const SharedString& rest);
    void listMoves();
    void maxTime(const char* rest);
    void set(const char* rest);
    void playMovesOrFen(const SharedString& command, const SharedString& rest);
    void bench(const char* rest);

    SearchDriver& driver;
    Game& game;
    Book& book;
    const IniFile& config;
    // The time and depth of "g", as "maxtime" and "maxdepth" set them.
    SearchRequest request;
};
