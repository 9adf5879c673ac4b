#pragma once
// Property lists (binary or XML) as XML text, through libplist. Any thread.

#include <QString>

// Reads file, a binary or XML property list, and returns its XML text, decoded as
// UTF-8 when utf8 is true, else as code page 936 text.
// When savePath is longer than 3 characters the XML is written there instead, as
// CR LF lines (UTF-8 with a byte-order mark when utf8, else code page 936), and the
// result is "wok".
// The file is read only as a regular file inside its folder (a link is followed only
// while it stays there; a FIFO or device is never opened for good) of at most 64 MiB.
// Failures give texts that start with "error:": "error:rFileOpen -1" (file cannot
// be opened, or refused as above; logged), "error:rFileRead -1" (cannot be read), "error:Not a property list"
// (libplist could not parse it), or "error:" + the reason a save failed.
QString PlistToXml(const QString &file, const QString &savePath, bool utf8);
