#pragma once
// A Windows-style settings file: "[Section]" lines followed by "key=value" lines.
// Sections and keys are matched without regard to case; values are written as given
// (the program writes booleans as "1" and "0"). The file is read once when the object
// is made; every write updates the file on disk at once, keeping every other line
// (comments, other sections, their order) as it was. Text is UTF-8, lines end in CR LF.
// Thread-safe: one lock guards the lines and the file.

#include <QMutex>
#include <QString>
#include <QStringList>

class IniFile
{
public:
    explicit IniFile(const QString &fileName);

    QString fileName() const { return m_fileName; }

    bool valueExists(const QString &section, const QString &key) const;
    QString readString(const QString &section, const QString &key, const QString &defaultValue) const;
    // A value that is not a decimal integer gives defaultValue.
    int readInteger(const QString &section, const QString &key, int defaultValue) const;
    // Any integer but 0 is true; a value that is not an integer gives defaultValue.
    bool readBool(const QString &section, const QString &key, bool defaultValue) const;

    // Each write returns false and keeps the file unchanged when the value holds a line
    // break (it would end the line) or the file cannot be written; errorText() tells why.
    bool writeString(const QString &section, const QString &key, const QString &value);
    bool writeInteger(const QString &section, const QString &key, int value);
    bool writeBool(const QString &section, const QString &key, bool value);

    QString errorText() const;

private:
    struct Position { int section = -1; int key = -1; int insertAt = -1; };
    Position find(const QString &section, const QString &key) const;
    bool save(const QStringList &lines);

    QString m_fileName;
    QStringList m_lines;
    bool m_bom = false;
    QString m_error;
    mutable QMutex m_lock;
};
