#pragma once
// The program's name, version and author: the banner, the UCI "id" lines, the
// log file names and the error log name all take them from here.

constexpr const char* ProgramName = "torvan";
constexpr const char* ProgramVersion = "0.5c";
constexpr const char* ProgramAuthor = "Velmorand";
