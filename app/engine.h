#pragma once
// The engine object: everything process-wide and mutable that the
// application owns (configuration, table, search driver, the game, the book,
// the two front-ends and the console), created once in main and handed by
// reference.
#include <memory>
#include <string>

#include "app/console.h"
#include "book/book.h"
#include "foundation/inifile.h"
#include "protocol/game.h"
#include "protocol/settings.h"
#include "search/driver.h"
#include "search/tt.h"

class UciProtocol;
class WinboardProtocol;

class Engine : public EngineResources {
public:
    Engine();
    ~Engine() override;

    // The first steps of start-up, before any engine object exists:
    // unbuffered streams, signals, the banner and the argument check. Returns
    // the configuration file name, or null (usage line printed) for too many
    // arguments.
    static const char* greet(int argc, char** argv);
    // The rest of start-up: configuration file, tables, configuration keys,
    // threads, the start position.
    void startUp(const char* iniFile);
    // Offers one input line to the front-ends and the console; false when
    // the input loop must end.
    bool handleLine(const char* line);
    // The input loop over standard input.
    int run();
    bool promptWanted() const;

    IniFile config;
    std::string iniFileName = "torvan.ini";
    ProtocolSettings protocolSettings;
    int machineMhz = 0;
    TransTable tt;
    SearchDriver search;
    // The book reads the game's board, and the game asks the book.
    Game game;
    Book book;
    std::unique_ptr<UciProtocol> uci;
    std::unique_ptr<WinboardProtocol> winboard;
    Console console;

    // EngineResources: the book and the bitbases, opened at start-up from
    // the configuration (messages on the console) and again from a path the
    // interface gives.
    void openBook(const std::string& path, LineSink& messages) override;
    void openBitbases(const std::string& dir, LineSink& messages) override;
    std::string bookPath() const override { return bookFile; }
    std::string bitbaseDir() const override { return egbbDir; }

private:
    void applyConfiguration();
    std::string bookFile, egbbDir;
    void chooseThreadCount();
};
