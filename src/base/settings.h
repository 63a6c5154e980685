#pragma once

#include "base/app_paths.h"

#include <QString>

namespace qh {

// The address "官方网站" opens: key homePageUrl in section [general] of data/settings.ini, or the
// built-in default when the file or key is missing.
QString homePageUrl(const AppPaths& paths);
QString defaultHomePageUrl();
QString settingsFile(const AppPaths& paths);

} // namespace qh
