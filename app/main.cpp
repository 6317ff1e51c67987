// torvan: a chess engine for UCI and xboard interfaces, with a console of its own.
#include "app/engine.h"

int main(int argc, char** argv) {
    static Engine engine;
    if (!engine.startUp(argc, argv)) return 255;
    return engine.run();
}
