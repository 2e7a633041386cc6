// One machine-readable line per goal figure, which ./run bench collects into
// its summary table. The human-readable lines of each benchmark stay as they
// are; this line only repeats the figure the goal is checked on:
//
//   BENCH-RESULT<TAB>benchmark<TAB>figure<TAB>reference<TAB>ratio<TAB>goal<TAB>verdict
//
// verdict is "met", "NOT met", "no verdict: <why>" or "info" (no goal).
#pragma once

#include <cmath>
#include <cstdio>
#include <string>

namespace benchresult {

// Tabs and line breaks would split the record.
inline std::string field(std::string s)
{
    for (char& c : s)
        if (c == '\t' || c == '\n' || c == '\r')
            c = ' ';
    return s;
}

inline void line(const std::string& benchmark, const std::string& figure, const std::string& reference,
                 double ratio, const std::string& goal, const std::string& verdict)
{
    char r[32];
    if (std::isfinite(ratio) && ratio > 0)
        std::snprintf(r, sizeof r, "%.3f", ratio);
    else
        std::snprintf(r, sizeof r, "-");
    std::printf("BENCH-RESULT\t%s\t%s\t%s\t%s\t%s\t%s\n", field(benchmark).c_str(), field(figure).c_str(),
                field(reference).c_str(), r, field(goal).c_str(), field(verdict).c_str());
    std::fflush(stdout);
}

inline const char* verdict(bool met) { return met ? "met" : "NOT met"; }

// The 1-minute load average, printed beside figures a loaded machine moves
// (-1 when it cannot be read).
inline double loadAverage()
{
    double l = -1;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &l) != 1)
            l = -1;
        std::fclose(f);
    }
    return l;
}

// Ratio with an upper bound as goal ("<= 1.20").
inline void atMost(const std::string& benchmark, const std::string& figure, const std::string& reference,
                   double ratio, double goal)
{
    char g[32];
    std::snprintf(g, sizeof g, "<= %.2f", goal);
    line(benchmark, figure, reference, ratio, g, verdict(std::isfinite(ratio) && ratio > 0 && ratio <= goal));
}

// Ratio with a lower bound as goal (">= 1.50").
inline void atLeast(const std::string& benchmark, const std::string& figure, const std::string& reference,
                    double ratio, double goal)
{
    char g[32];
    std::snprintf(g, sizeof g, ">= %.2f", goal);
    line(benchmark, figure, reference, ratio, g, verdict(std::isfinite(ratio) && ratio >= goal));
}

// A setting against the same run without it: an upper bound on the ratio,
// and no picture lost that the side without the setting kept.
inline void atMostLosingNoMore(const std::string& benchmark, const std::string& figure, const std::string& reference,
                               double ratio, double goal, long lost, long referenceLost)
{
    if (lost <= referenceLost)
        return atMost(benchmark, figure, reference, ratio, goal);
    char g[48];
    std::snprintf(g, sizeof g, "<= %.2f, no more lost", goal);
    line(benchmark, figure, reference, ratio, g,
         "NOT met (lost " + std::to_string(lost) + " with it, " + std::to_string(referenceLost) + " without)");
}

} // namespace benchresult
