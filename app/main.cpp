// torvan: a chess engine for UCI and xboard interfaces, with a console of its own.
#include "app/engine.h"

int main(int argc, char** argv) {
    const char* iniFile = Engine::greet(argc, argv);
    if (!iniFile) return 255;
    static Engine engine;
    engine.startUp(iniFile);
    return engine.run();
}
