#pragma once
// How many search threads run, and the rule of each way of setting the count.
// Every way reads its number by the rule of atoi and ends with a count from 1
// to MaxThreads; they differ in what the number means:
//   StartUp  the configuration ("search.nthreads"): 0 asks for one thread per
//            processor, and more than the processors get one per processor;
//            a negative number is a count below 1
//   Uci      the option Threads: the number given; no number at all is 1
//   Xboard   "smp" and "cores": the number given; without a number above 0
//            the command leaves the count as it is
//   Console  "set threads": the number given
// The driver and the worker pool bring whatever they are handed into range
// with boundedThreadCount.

constexpr int MaxThreads = 8;

enum class ThreadRoute { StartUp, Uci, Xboard, Console };

struct ThreadChoice {
    int asked = 0;        // the number as read
    int count = 1;        // the threads to run, 1 to MaxThreads; 0: leave the count as it is
    bool capped = false;  // more were asked for than there are processors (start-up)
    int processors = 1;   // the processors counted (start-up)
};

// number: the route's text (null or empty when none was given). processors:
// the processors to count on at start-up; 0 or less asks the system.
ThreadChoice chooseThreads(ThreadRoute route, const char* number, int processors = 0);

// n brought into 1 to MaxThreads.
int boundedThreadCount(int n);
