#pragma once
// Temporary files with unique, unguessable names.

#include <QString>

namespace platform {

// Creates a new empty file in folder (the temporary folder when empty) named
// prefix + 32 random hex digits + suffix, readable and writable by the owner only.
// The name is made from the system's random source and the file is created
// exclusively, so an existing file or link is never reused. Returns the full
// path, or "" when no file could be created. The caller removes the file.
QString createTempFile(const QString &prefix = {}, const QString &suffix = {}, const QString &folder = {});

} // namespace platform
