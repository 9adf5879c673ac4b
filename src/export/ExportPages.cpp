/*
 * Builds the pieces shared by every exported page and writes them to disk. The page templates are
 * made once per asset base and filled by FillTemplate. Page counts and pagers split a conversation
 * into pages of kExportPageRows. Output names are cleaned, cut and made unique. ExportPageFile
 * streams one page at a time through a temporary file, SaveExportPage uses it for a whole page,
 * and CopyExportAssets copies the page assets beside a local asset base.
 */
#include "export/ExportPages.h"

#include "common/SafeFiles.h"
#include "common/SafePath.h"
#include "common/TextUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringEncoder>
#include <QUrl>

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Pieces 1 to 7 of the page heads: doctype, html, head with our scripts and the
// style sheet of the chosen style, title, the notice line.
QString headStart(const QString &base)
{
    // %1 is the escaped asset base and %2 and %3 are the two script names. The "<@...>"
    // placeholders stay for FillTemplate, so style 20 gives the style sheet base + "G_20.css".
    return QStringLiteral("<!doctype html><html xmlns=\"http://www.w3.org/1999/xhtml\">"
                          "<head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\" />"
                          "<script type=\"text/javascript\" src=\"%1%2\"></script>"
                          "<script type=\"text/javascript\" src=\"%1%3\"></script>"
                          "<link rel=\"stylesheet\" href=\"%1G_<@style>.css\" />"
                          "<title><@title></title></head><body><div class=\"WB_miniblog\"><div class=\"notic\">"
                          "本文件您可以存储在任何地方，甚至可以上传到网站服务器实现在线访问！本页面由"
                          "<a href=\"<@url>\" target=\"_blank\"><@appname></a>生成。</div>")
        .arg(base, QLatin1String(ExportAsset::DomScript), QLatin1String(ExportAsset::GalleryScript));
}

bool isControl(QChar c)
{
    // C0 control characters and DEL, which ExportName strips from names.
    return c.unicode() < 0x20 || c.unicode() == 0x7F;
}

} // namespace

ExportTemplates MakeExportTemplates(const QString &assetBase)
{
    // The base is escaped once here, so every template carries it as safe attribute text.
    const QString base = HtmlEncode(assetBase);
    const QString start = headStart(base);
    ExportTemplates t;
    t.pageHead = start
                 + QStringLiteral(
                     "<div class=\"PCD_header\"><div class=\"pf_photo \" node-type=\"photo\"><p class=\"photo_wrap\">"
                     "<img src=\"<@pic>\" alt=\"<@Rname>\" class=\"photo\"></p></div><div class=\"pf_username\">"
                     "<h1 class=\"username\"><@Rname></h1><span class=\"icon_bed\"><a><i class=\"W_icon icon_pf_<@sex>\">"
                     "</i></a></span></div><div class=\"pf_intro\" title=\"\"><@id></div></div><div class=\"content\">");
    // The guide page shares the head pieces but has no profile header.
    t.indexHead = start + QStringLiteral("<div class=\"content\" style=\"min-height:666px\">");
    t.pageFoot = QStringLiteral("</div></div><script src=\"%1%2\"></script>"
                                "<script>window.bLazy = new Blazy({});</script></body></html>")
                     .arg(base, QLatin1String(ExportAsset::LazyScript));
    t.indexFoot = QStringLiteral("</div></div></body></html>");
    t.indexItem = QStringLiteral(
        "<div class=\"chat_item\"  onmouseover=\"$(this).addClass('active_up')\" "
        "onmouseout=\"$(this).removeClass('active_up')\"><div class=\"clickdiv\"><div class=\"ext\">"
        "<p class=\"attr no_time\"><i class=\"@sex\"></i></p></div><div class=\"avatar\">"
        "<img class=\"img\" src=\"@pic\" alt=\"\" ondragstart=\"return false;\"></div><div class=\"info\">"
        "<a href=\"@zurl\" target=\"_blank\">@text</a></div></div></div>");
    return t;
}

QString FillTemplate(const QString &tpl, const QList<QPair<QString, QString>> &values)
{
    QString out;
    out.reserve(tpl.size() + 256);
    qsizetype pos = 0;
    // Each round looks for the earliest match of any placeholder from pos. The strict "<" lets the
    // earlier placeholder in the list win a tie. The search goes on after the inserted text, so
    // "<@a>x<@A>" with {"<@a>", "1"} gives "1x1".
    while (pos < tpl.size()) {
        qsizetype best = -1;
        int which = -1;
        for (int i = 0; i < values.size(); ++i) {
            const qsizetype at = tpl.indexOf(values.at(i).first, pos, Qt::CaseInsensitive);
            if (at >= 0 && (best < 0 || at < best)) {
                best = at;
                which = i;
            }
        }
        if (best < 0)
            break;
        out += QStringView(tpl).mid(pos, best - pos);
        out += values.at(which).second;
        pos = best + values.at(which).first.size();
    }
    // The text after the last match is copied unchanged.
    out += QStringView(tpl).mid(pos);
    return out;
}

int ExportPageCount(qint64 rows)
{
    if (rows <= kExportPageRows)
        return 1;
    // Rounds up: 1000 rows give 1 page, 1001 give 2, 2500 give 3. Zero or negative rows give 1.
    return int((rows + kExportPageRows - 1) / kExportPageRows);
}

QString ExportPager(int page, int pages, bool bottom)
{
    if (pages <= 1)
        return {};
    QString out = QStringLiteral("<table width=\"100%\" id=\"mytab\" border=\"0\" class=\"t1\"><tr><td class=\"");
    out += bottom ? QStringLiteral("page nob") : QStringLiteral("page");
    out += QStringLiteral("\">");
    // For page 2 of 3 this gives a link to "1.html", the current page "2" in a span and a link to
    // "3.html".
    for (int k = 1; k <= pages; ++k) {
        const QString n = QString::number(k);
        if (k == page)
            out += QStringLiteral("<span class=\"current\">") + n + QStringLiteral("</span>");
        else
            out += QStringLiteral("<a href=\"") + n + QStringLiteral(".html\">") + n + QStringLiteral("</a>");
    }
    out += QStringLiteral("</td></tr></table>");
    return out;
}

QString CleanName(const QString &name)
{
    QString out;
    out.reserve(name.size());
    for (QChar c : name) {
        switch (c.unicode()) {
        // Only these nine characters are dropped; control characters are removed later, by
        // ExportName.
        case '\\': case '/': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
            break;
        default:
            out += c;
        }
    }
    return out;
}

QString ExportName(const QString &name, const QString &fallback)
{
    const auto usable = [](const QString &raw) -> QString {
        QString c = CleanName(raw);
        c.removeIf(isControl);
        // The cut is made in UTF-16 units. A high surrogate left last would be half a pair, so it
        // goes too, and such a name ends with 79 units.
        if (c.size() > kMaxExportNameLength) {
            c.truncate(kMaxExportNameLength);
            if (c.back().isHighSurrogate())
                c.chop(1);
        }
        QString probe = c;
        // Dots are ignored for the emptiness test, so ".", "..." and " . " are all rejected.
        probe.remove(QLatin1Char('.'));
        if (probe.trimmed().isEmpty() || !IsSafePiece(c, PieceForm::FileName))
            return {};
        return c;
    };
    QString c = usable(name);
    if (c.isEmpty())
        c = usable(fallback);
    return c.isEmpty() ? QStringLiteral("chat") : c;
}

QStringList UniqueExportNames(const QStringList &names, const QStringList &reserved, const QString &extension)
{
    QSet<QString> taken;
    for (const QString &r : reserved)
        taken.insert(r.toCaseFolded());
    QStringList out;
    out.reserve(names.size());
    for (const QString &name : names) {
        QString candidate = name;
        // Names are compared case-folded with the extension added. With ".xlsx", the names "A" and
        // "a" give "A" and "a (2)", and a further "a" gives "a (3)".
        for (int n = 2; taken.contains((candidate + extension).toCaseFolded()); ++n)
            candidate = name + QStringLiteral(" (%1)").arg(n);
        taken.insert((candidate + extension).toCaseFolded());
        out << candidate;
    }
    return out;
}

QString HttpAddress(const QString &url)
{
    // Strict parsing of the trimmed text. A missing host rejects forms such as "http:foo".
    const QUrl u(url.trimmed(), QUrl::StrictMode);
    if (!u.isValid() || u.host().isEmpty())
        return {};
    const QString scheme = u.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return {};
    return u.toString(QUrl::FullyEncoded);
}

QString RelativeLink(const QString &relativePath)
{
    QStringList pieces = relativePath.split(QLatin1Char('/'));
    for (QString &p : pieces)
        p = QString::fromLatin1(QUrl::toPercentEncoding(p));
    return pieces.join(QLatin1Char('/'));
}

QString ExportInProgressPath(const QString &outputPath)
{
    const QString mark = QString::fromUtf16(kExportInProgressMark);
    // For a folder the mark goes before the trailing "/".
    if (outputPath.endsWith(QLatin1Char('/')))
        return outputPath.chopped(1) + mark + QLatin1Char('/');
    const qsizetype dot = outputPath.lastIndexOf(QLatin1Char('.'));
    const qsizetype slash = outputPath.lastIndexOf(QLatin1Char('/'));
    // A dot counts as an extension only inside the last piece and not as its first character.
    // "/o/.x" and "/o.d/f" get the mark at the end.
    if (dot > slash + 1)
        return outputPath.left(dot) + mark + outputPath.mid(dot);
    return outputPath + mark;
}

struct ExportPageFile::File
{
    explicit File(const QString &path) : out(path) {}
    AtomicFile out;
};

ExportPageFile::ExportPageFile() = default;
ExportPageFile::~ExportPageFile() = default;

bool ExportPageFile::start(const QString &path)
{
    // resize(0) empties the text but keeps its capacity for the next page.
    text.resize(0);
    m_error.clear();
    // Replacing m_file drops any page begun and not finished.
    m_file = std::make_unique<File>(path);
    // The UTF-8 byte order mark is written first. If the open or that write fails, the file is
    // dropped and error() holds the reason.
    if (!m_file->out.open(false) || !m_file->out.write("\xEF\xBB\xBF", 3)) {
        m_error = m_file->out.errorString();
        m_file.reset();
        return false;
    }
    return true;
}

bool ExportPageFile::write()
{
    if (!m_file)
        return false;
    // In slices of kFlushChars, through a buffer of their size: the text of one message
    // may be tens of millions of characters.
    QStringEncoder utf8(QStringEncoder::Utf8);
    // (a surrogate pair cut between two slices takes one byte more than a slice alone)
    m_utf8.resize(utf8.requiredSpace(std::min(text.size(), kFlushChars)) + 4);   // keeps the buffer's capacity
    // The encoder keeps its state from slice to slice, so a surrogate pair cut at a slice edge is
    // joined in the next slice.
    bool ok = true;
    // The loop stops at the first failed write.
    for (qsizetype at = 0; ok && at < text.size(); at += kFlushChars) {
        const char *end = utf8.appendToBuffer(m_utf8.data(), QStringView(text).mid(at, kFlushChars));
        ok = m_file->out.write(m_utf8.constData(), end - m_utf8.constData());
    }
    // The text is emptied even when a write fails.
    text.resize(0);
    if (ok)
        return true;
    m_error = m_file->out.errorString();
    m_file.reset();
    return false;
}

bool ExportPageFile::flush()
{
    // Below the threshold only reports whether the page is still open; above it, writes all the
    // waiting text.
    return text.size() <= kFlushChars ? m_file != nullptr : write();
}

bool ExportPageFile::finish()
{
    // write is false when start or an earlier write failed, and m_error still holds that failure.
    if (!write())
        return false;
    // The file is dropped whether or not the commit worked.
    const bool ok = m_file->out.commit(false);
    if (!ok)
        m_error = m_file->out.errorString();
    m_file.reset();
    return ok;
}

bool SaveExportPage(const QString &path, const QString &html, QString *error)
{
    // Not synced: an export is thousands of pages, and its folder carries the
    // in-progress name until the whole export is written.
    ExportPageFile page;
    // Either failure leaves its reason in page.error().
    if (page.start(path)) {
        page.text = html;
        if (page.finish())
            return true;
    }
    *error = page.error();
    return false;
}

bool IsLocalAssetBase(const QString &assetBase)
{
    if (!assetBase.endsWith(QLatin1Char('/')))
        return false;
    return IsSafePiece(assetBase.chopped(1), PieceForm::RelativePath) && !assetBase.contains(QLatin1Char(':'));
}

bool CopyExportAssets(const QString &assetFolder, const QString &assetBase, const QString &targetFolder,
                      QString *error)
{
    // An address base needs no files here, so this counts as success.
    if (!IsLocalAssetBase(assetBase))
        return true;
    // SafeJoin gives an empty path for a piece that is not safe, and that is reported like a
    // failed mkpath.
    const QString target = SafeJoin(targetFolder, assetBase.chopped(1), PieceForm::RelativePath);
    if (target.isEmpty() || !QDir().mkpath(target)) {
        *error = QStringLiteral("cannot create ") + targetFolder + assetBase;
        return false;
    }
    const QDir source(assetFolder);
    // Only plain files are copied, not subfolders. An empty source folder is a failure, because
    // the pages would lack their assets.
    const QStringList files = source.entryList(QDir::Files);
    if (files.isEmpty()) {
        *error = QStringLiteral("no page assets in ") + assetFolder;
        return false;
    }
    // Written like the media beside them: into the folder opened once, without a sync
    // per file (the export's folder keeps its in-progress name until it is whole).
    WriteFolder into;
    if (!into.open(target, error))
        return false;
    bool ok = true;
    // The loop goes on after a failed file, so *error holds the last failure.
    for (const QString &name : files) {
        // Our own files (the program's template folder).
        const int in = ::open(QFile::encodeName(source.filePath(name)).constData(), O_RDONLY | O_CLOEXEC);
        QString why;
        if (in < 0 || !into.copyInto(QFile::encodeName(name), in, -1, &why)) {
            *error = QStringLiteral("cannot copy ") + name + (why.isEmpty() ? QString() : QStringLiteral(": ") + why);
            ok = false;
        }
        // Each source descriptor is closed after its copy, whatever the result.
        if (in >= 0)
            ::close(in);
    }
    return ok;
}
