#include "support/TestEnv.h"

#include <QTemporaryDir>
#include <memory>
#include <vector>

namespace testenv {
QString makeTempDir()
{
    static std::vector<std::unique_ptr<QTemporaryDir>> dirs;
    dirs.push_back(std::make_unique<QTemporaryDir>());
    return dirs.back()->path();
}
}
