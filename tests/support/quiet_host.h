#pragma once

#include "list/list_loader.h"

namespace qh::test {

// The list without a window: hands a load its search bar and ignores the rest.
class QuietHost : public ListLoadHost {
public:
    SearchCriteria bar;
    SearchCriteria readSearchBar() override { return bar; }
    void setBusyControlsEnabled(bool) override {}
    void setStatusText(int, const QString&) override {}
};

} // namespace qh::test
