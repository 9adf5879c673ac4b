#include "backups/MbdbReader.h"

#include "common/Log.h"
#include "common/SafeFiles.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>

namespace mbdb {
namespace {

const QString kAppDomain = QStringLiteral("AppDomain-com.tencent.xin");
constexpr qint64 kHeaderSize = 6;
// Fixed fields between the mode and the protection class:
// inode 8, uid 4, gid 4, mtime 4, atime 4, ctime 4, size 8.
constexpr qint64 kFixedAfterMode = 36;

// Bounds-checked cursor over the file. Every read says whether the bytes were
// all inside the data; a failed read leaves the position unchanged.
class Cursor
{
public:
    explicit Cursor(QByteArrayView data) : m_data(data) {}

    qint64 pos() const { return m_pos; }
    void seek(qint64 pos) { m_pos = pos; }
    bool atEnd() const { return m_pos >= m_data.size(); }

    bool readU8(quint8 &v)
    {
        if (!has(1))
            return false;
        v = quint8(m_data[m_pos]);
        m_pos += 1;
        return true;
    }

    bool readU16(quint16 &v)
    {
        if (!has(2))
            return false;
        v = quint16((quint8(m_data[m_pos]) << 8) | quint8(m_data[m_pos + 1]));
        m_pos += 2;
        return true;
    }

    // The string's bytes, or an empty view for a "NULL" string (isNull set).
    bool readString(QByteArrayView &bytes, bool &isNull)
    {
        quint16 len = 0;
        const qint64 start = m_pos;
        if (!readU16(len))
            return false;
        isNull = (len == 0 || len == 0xFFFF);
        if (isNull) {
            bytes = {};
            return true;
        }
        if (!has(len)) {
            m_pos = start;
            return false;
        }
        bytes = m_data.sliced(m_pos, len);
        m_pos += len;
        return true;
    }

    bool skip(qint64 n)
    {
        if (!has(n))
            return false;
        m_pos += n;
        return true;
    }

    bool skipString()
    {
        QByteArrayView unused;
        bool isNull = false;
        return readString(unused, isNull);
    }

private:
    bool has(qint64 n) const { return n >= 0 && m_pos <= m_data.size() && m_data.size() - m_pos >= n; }

    QByteArrayView m_data;
    qint64 m_pos = 0;
};

bool readText(Cursor &c, QString &out)
{
    QByteArrayView bytes;
    bool isNull = false;
    if (!c.readString(bytes, isNull))
        return false;
    // One character per byte, no UTF-8 decoding.
    out = isNull ? QStringLiteral("NULL") : QString::fromLatin1(bytes.data(), bytes.size());
    return true;
}

bool readHex(Cursor &c, QString &out)
{
    QByteArrayView bytes;
    bool isNull = false;
    if (!c.readString(bytes, isNull))
        return false;
    out = isNull ? QStringLiteral("NULL")
                 : QString::fromLatin1(bytes.toByteArray().toHex().toUpper());
    return true;
}

// Sorted insert without regard to case; an entry equal (ignoring case) to one
// already held is dropped, so the first seen stays.
void addSortedUnique(QStringList &list, const QString &entry)
{
    auto less = [](const QString &a, const QString &b) {
        return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    };
    auto it = std::lower_bound(list.begin(), list.end(), entry, less);
    if (it != list.end() && QString::compare(*it, entry, Qt::CaseInsensitive) == 0)
        return;
    list.insert(it, entry);
}

} // namespace

bool IsAccountId(const QString &id)
{
    if (id.size() != 32)
        return false;
    return std::all_of(id.begin(), id.end(), [](QChar ch) {
        const char16_t u = ch.unicode();
        return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
    });
}

WalkResult Walk(QByteArrayView data, const std::function<void(const Record &)> &visit)
{
    static const QByteArray kMagic = QByteArray::fromHex("6D62646205");
    if (data.size() < kHeaderSize || !data.startsWith(kMagic))
        return WalkResult::BadHeader;

    Cursor c(data);
    c.seek(kHeaderSize);
    while (!c.atEnd()) {
        Record r;
        quint16 mode = 0;
        if (!readText(c, r.domain) || !readText(c, r.path) || !readText(c, r.linkTarget)
            || !readHex(c, r.dataHash) || !readHex(c, r.encryptionKey) || !c.readU16(mode))
            return WalkResult::Truncated;
        r.mode = QStringLiteral("%1").arg(mode, 4, 16, QLatin1Char('0')).toUpper();

        // The rest of the record is walked over; once the fields the rules read
        // are complete the record counts even when its tail is cut off.
        quint8 propertyCount = 0;
        bool tailOk = c.skip(kFixedAfterMode) && c.readU8(r.protectionClass) && c.readU8(propertyCount);
        for (int i = 0; tailOk && i < propertyCount; ++i)
            tailOk = c.skipString() && c.skipString();
        visit(r);
        if (!tailOk)
            return WalkResult::Truncated;
    }
    return WalkResult::Complete;
}

QStringList AccountIds(QByteArrayView data)
{
    static const QString kZeros(32, QLatin1Char('0'));
    QStringList ids;
    Walk(data, [&](const Record &r) {
        if (!r.mode.startsWith(QLatin1Char('4')) || r.domain != kAppDomain
            || !r.path.startsWith(QLatin1String("Docu")) || r.path.count(QLatin1Char('/')) != 1)
            return;
        const QString id = r.path.mid(r.path.indexOf(QLatin1Char('/')) + 1);
        if (id.size() != 32 || id == kZeros)
            return;
        // The id names folders and tables later on: only the MD5 form is taken.
        if (!IsAccountId(id)) {
            WriteLog(LogWarning, QStringLiteral("[Mbdb][GetIOS9udid]refused folder name: ") + id);
            return;
        }
        addSortedUnique(ids, id);
    });
    return ids;
}

QStringList SessionEntries(QByteArrayView data, const QString &uid)
{
    const QString prefix = QStringLiteral("Documents/") + uid + QStringLiteral("/session/data/");
    QStringList entries;
    Walk(data, [&](const Record &r) {
        if (!r.mode.startsWith(QLatin1Char('8')) || r.domain != kAppDomain || r.path.size() != 89
            || !r.path.startsWith(prefix))
            return;
        addSortedUnique(entries, r.path.mid(42));
    });
    return entries;
}

} // namespace mbdb

namespace {

// Reads the whole file once (mapped when the system allows it) and runs fn
// over its bytes. False when the file cannot be opened, or is no regular file of its
// folder (a FIFO, a device, a link elsewhere) or larger than any real manifest.
template <typename Fn>
bool withFileBytes(const QString &path, Fn fn)
{
    QFile f;
    QString why;
    if (!OpenBackupFile(path, ReadCap::kManifestMbdb, f, &why)) {
        if (QFileInfo(path).exists() || QFileInfo(path).isSymLink())
            WriteLog(LogWarning, QStringLiteral("[MbdbReader]") + path + QStringLiteral(": ") + why);
        return false;
    }
    const qint64 size = f.size();
    if (size > 0) {
        if (uchar *p = f.map(0, size)) {
            fn(QByteArrayView(reinterpret_cast<const char *>(p), size));
            f.unmap(p);
            return true;
        }
    }
    const QByteArray all = f.readAll();
    fn(QByteArrayView(all));
    return true;
}

} // namespace

int GetIOS9udid(const QString &dbPath, QStringList &list)
{
    QStringList found;
    if (!withFileBytes(dbPath, [&](QByteArrayView data) { found = mbdb::AccountIds(data); }))
        return 0;
    if (found.isEmpty())
        return 0;
    list = found;
    return 1;
}

int GetIOS9Sessionlist(const QString &dbPath, const QString &uid, QStringList &list)
{
    if (!mbdb::IsAccountId(uid)) {
        WriteLog(LogWarning, QStringLiteral("[Mbdb][GetIOS9Sessionlist]refused account id: ") + uid);
        return 0;
    }
    QStringList found;
    if (!withFileBytes(dbPath, [&](QByteArrayView data) { found = mbdb::SessionEntries(data, uid); }))
        return 0;
    if (found.isEmpty())
        return 0;
    list = found;
    return 1;
}

bool GetUIDlistDIOS9_NEW(const QString &dbPath, QStringList &uidlist)
{
    if (!QFileInfo::exists(dbPath))
        return false;
    return GetIOS9udid(dbPath, uidlist) == 1;
}
