/*
 * Keeps a settings file as a list of lines and edits it in place. The constructor reads and
 * normalizes the lines once. find scans them for a section and key and also reports where a new
 * key belongs. Reads take their values from the found line. writeString edits a copy, writes it
 * through save and adopts it only when the file was written. The public methods hold m_lock; find
 * and save take no lock and rely on their callers holding it.
 */
#include "common/IniFile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {
const QByteArray kBom("\xEF\xBB\xBF");

bool isSectionLine(const QString &trimmed)
{
    // For example, "[Main] ; note" counts as a section line, while "[Main" does not.
    return trimmed.startsWith(QLatin1Char('[')) && trimmed.contains(QLatin1Char(']'));
}

QString sectionName(const QString &trimmed)
{
    // The text between "[" and the first "]", trimmed: "[ Main ]x" gives "Main".
    return trimmed.mid(1, trimmed.indexOf(QLatin1Char(']')) - 1).trimmed();
}

// The key of a "key=value" line, or a null text for any other line.
QString keyOf(const QString &trimmed)
{
    if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char(';')))
        return {};
    const int eq = trimmed.indexOf(QLatin1Char('='));
    // This also rejects a line that starts with "=", since it has no key.
    if (eq <= 0)
        return {};
    return trimmed.left(eq).trimmed();
}

// The value as the Windows profile calls return it: trimmed, and without one pair of
// matching quotes around it.
QString valueOf(const QString &line)
{
    QString v = line.mid(line.indexOf(QLatin1Char('=')) + 1).trimmed();
    // Only a matching pair of quotes is removed: "ab" in double quotes gives ab, while a double
    // quote closed by a single quote, or a lone quote, stays as it is.
    if (v.size() >= 2 && (v.front() == QLatin1Char('"') || v.front() == QLatin1Char('\''))
        && v.back() == v.front())
        v = v.mid(1, v.size() - 2);
    return v;
}

bool parseInt(const QString &text, int *value)
{
    bool ok = false;
    // Only trimmed base-10 text is accepted: "0x10", "1.5" and values beyond int range fail and
    // leave *value unchanged.
    const int v = text.trimmed().toInt(&ok, 10);
    if (ok)
        *value = v;
    return ok;
}
}

IniFile::IniFile(const QString &fileName)
    : m_fileName(fileName)
{
    QFile f(fileName);
    // A missing file leaves no lines, so the first write creates the file without a BOM.
    if (!f.open(QIODevice::ReadOnly))
        return;
    QByteArray data = f.readAll();
    if (data.startsWith(kBom)) {
        m_bom = true;
        data.remove(0, kBom.size());
    }
    QString text = QString::fromUtf8(data);
    // CR LF is replaced first so that it counts as one line break, not two.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    m_lines = text.split(QLatin1Char('\n'));
    // "a\nb\n" gives ["a", "b"]. save adds CR LF after every line, so the file keeps its final
    // line ending.
    if (!m_lines.isEmpty() && m_lines.back().isEmpty())
        m_lines.removeLast(); // the final line break
}

IniFile::Position IniFile::find(const QString &section, const QString &key) const
{
    Position pos;
    bool inSection = false;
    for (int i = 0; i < m_lines.size(); ++i) {
        const QString trimmed = m_lines.at(i).trimmed();
        if (isSectionLine(trimmed)) {
            if (inSection)
                break; // the section ended; the first one of that name counts
            if (sectionName(trimmed).compare(section, Qt::CaseInsensitive) == 0) {
                inSection = true;
                pos.section = i;
                pos.insertAt = i + 1;
            }
            continue;
        }
        if (!inSection)
            continue;
        // insertAt follows the last non-empty line of the section, comments included, so a new key
        // goes before the blank lines that separate the section from the next one. For example, a
        // header at 0, keys at 1 and 2 and a blank at 3 give insertAt 3.
        if (!trimmed.isEmpty())
            pos.insertAt = i + 1;
        const QString k = keyOf(trimmed);
        if (!k.isNull() && k.compare(key, Qt::CaseInsensitive) == 0) {
            pos.key = i;
            break;
        }
    }
    return pos;
}

bool IniFile::valueExists(const QString &section, const QString &key) const
{
    QMutexLocker lock(&m_lock);
    return find(section, key).key >= 0;
}

QString IniFile::readString(const QString &section, const QString &key, const QString &defaultValue) const
{
    QMutexLocker lock(&m_lock);
    const Position pos = find(section, key);
    return pos.key >= 0 ? valueOf(m_lines.at(pos.key)) : defaultValue;
}

int IniFile::readInteger(const QString &section, const QString &key, int defaultValue) const
{
    // No lock is taken here because readString takes it, and the mutex is not recursive.
    int v = defaultValue;
    const QString text = readString(section, key, QString());
    return parseInt(text, &v) ? v : defaultValue;
}

bool IniFile::readBool(const QString &section, const QString &key, bool defaultValue) const
{
    int v = 0;
    const QString text = readString(section, key, QString());
    return parseInt(text, &v) ? v != 0 : defaultValue;
}

bool IniFile::writeString(const QString &section, const QString &key, const QString &value)
{
    QMutexLocker lock(&m_lock);
    if (value.contains(QLatin1Char('\n')) || value.contains(QLatin1Char('\r'))
        || key.contains(QLatin1Char('=')) || key.trimmed().isEmpty()) {
        m_error = QStringLiteral("Invalid settings value for key \"%1\"").arg(key);
        return false;
    }
    // The edit goes into a copy so that m_lines still matches the file when save fails.
    QStringList lines = m_lines;
    const QString entry = key + QLatin1Char('=') + value;
    const Position pos = find(section, key);
    if (pos.key >= 0) {
        // Only the value changes; the key keeps its spelling.
        const QString old = lines.at(pos.key);
        lines[pos.key] = old.left(old.indexOf(QLatin1Char('='))).trimmed() + QLatin1Char('=') + value;
    } else if (pos.section >= 0) {
        lines.insert(pos.insertAt, entry);
    } else {
        // A missing section is appended at the end of the file, with the new key under it.
        lines << QLatin1Char('[') + section + QLatin1Char(']') << entry;
    }
    if (!save(lines))
        return false;
    m_lines = lines;
    return true;
}

bool IniFile::writeInteger(const QString &section, const QString &key, int value)
{
    return writeString(section, key, QString::number(value));
}

bool IniFile::writeBool(const QString &section, const QString &key, bool value)
{
    return writeString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

QString IniFile::errorText() const
{
    QMutexLocker lock(&m_lock);
    return m_error;
}

bool IniFile::save(const QStringList &lines)
{
    QSaveFile f(m_fileName);
    if (!f.open(QIODevice::WriteOnly)) {
        m_error = QStringLiteral("Unable to write to %1: %2").arg(m_fileName, f.errorString());
        return false;
    }
    // The BOM is written only if the file had one when it was read.
    QByteArray data = m_bom ? kBom : QByteArray();
    for (const QString &line : lines)
        data += line.toUtf8() + "\r\n";
    f.write(data);
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves the old file whole.
    if (!f.commit()) {
        m_error = QStringLiteral("Unable to write to %1: %2").arg(m_fileName, f.errorString());
        return false;
    }
    return true;
}
