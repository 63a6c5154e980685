#pragma once

// What the benchmarks share: the median of their runs and a stand-in for the main window.

#include "search/list_loader.h"

#include <algorithm>
#include <vector>

namespace qh::bench {

// This machine's noise is large next to the differences measured: figures are medians.
inline double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Answers a load with the search bar it is given; the window's other calls are ignored.
class BenchHost : public ListLoadHost {
public:
    SearchCriteria bar;
    SearchCriteria readSearchBar() override { return bar; }
    void setBusyControlsEnabled(bool) override {}
    void setStatusText(int, const QString&) override {}
};

} // namespace qh::bench
