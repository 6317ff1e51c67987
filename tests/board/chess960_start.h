#pragma once
// The 960 start positions of Chess960 as FENs.
#include <string>

// Start position number n (0-959) in the usual numbering (518 is the
// standard start): bishops, queen and knights by the digits of n, then rook,
// king, rook on the three squares left.
inline std::string startPosition(int n) {
    char rank[9] = "........";
    rank[2 * (n % 4) + 1] = 'B';
    n /= 4;
    rank[2 * (n % 4)] = 'B';
    n /= 4;
    auto putOnEmpty = [&](int k, char piece) {
        for (int f = 0; f < 8; ++f)
            if (rank[f] == '.' && k-- == 0) {
                rank[f] = piece;
                return;
            }
    };
    putOnEmpty(n % 6, 'Q');
    n /= 6;
    static const int knights[10][2] = {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {1, 2}, {1, 3}, {1, 4}, {2, 3}, {2, 4}, {3, 4}};
    putOnEmpty(knights[n][1], 'N');  // the later one first: it does not shift the earlier
    putOnEmpty(knights[n][0], 'N');
    putOnEmpty(0, 'R');
    putOnEmpty(0, 'K');
    putOnEmpty(0, 'R');
    std::string white = rank, black = white;
    for (char& c : black) c = char(c | 0x20);
    return black + "/pppppppp/8/8/8/8/PPPPPPPP/" + white + " w KQkq - 0 1";
}
