#pragma once
// Shared test environment: the Qt application every test executable runs in.

#include <QString>

namespace testenv {
// A fresh folder removed when the test program ends.
QString makeTempDir();
}
