#pragma once
// What every exported page shares: the page templates, the pager, page counting,
// the names of the output folders and workbooks, the small text helpers that keep
// data from the backup out of the markup, and the page assets copied beside the
// pages.
//
// Everything here is re-entrant and may run on any thread; only SaveExportPage,
// ExportPageFile and CopyExportAssets touch files.

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <memory>

// Messages per exported page.
inline constexpr int kExportPageRows = 1000;

// The default asset base: a folder beside the pages, filled by CopyExportAssets,
// so that an exported folder opens anywhere without a network.
inline constexpr char kLocalAssetBase[] = "assets/";

// The folder (under the template folder) that holds our page assets.
inline constexpr char kExportAssetFolder[] = "export/";

// Asset names the export pages refer to (each is assetBase + name).
namespace ExportAsset {
inline constexpr char DomScript[] = "export-dom.js";         // the tiny "$" of the guide items
inline constexpr char GalleryScript[] = "export-gallery.js"; // picture viewer of a.pirobox_gall
inline constexpr char LazyScript[] = "export-lazy.js";       // Blazy: loads data-src when shown
inline constexpr char DefaultAvatar[] = "dpic.png";
inline constexpr char SmsAvatar[] = "smsdpic.png";
inline constexpr char PictureFailure[] = "failimg.png";
inline constexpr char VideoFailure[] = "failvideo.png";
inline constexpr char ImageFailure[] = "icon_image_preview_load_failure.png";
inline constexpr char WatchVideo[] = "watch-video.png";
}

// The five templates with the asset base in place. Placeholders: "<@style>",
// "<@title>", "<@url>", "<@appname>", "<@pic>", "<@Rname>", "<@sex>", "<@id>" in the
// heads; "@sex", "@pic", "@zurl", "@text" in the guide item.
struct ExportTemplates
{
    QString pageHead;   // PageHeadTemplate
    QString indexHead;  // IndexHeadTemplate
    QString pageFoot;   // PageFootTemplate
    QString indexFoot;  // IndexFootTemplate
    QString indexItem;  // IndexItemTemplate
};
ExportTemplates MakeExportTemplates(const QString &assetBase);

// Replaces every occurrence of each placeholder (case-insensitive) in one pass over
// the template: a value that holds a placeholder's text is never searched again.
// Where two placeholders start at the same place the earlier one in the list wins.
QString FillTemplate(const QString &tpl, const QList<QPair<QString, QString>> &values);

// Pages for a number of rows: 1 for 0 to 1000 rows, else rows / 1000 rounded up.
int ExportPageCount(qint64 rows);
// The pager of page `page` of `pages` (empty for a single page); `bottom` gives the
// class "page nob" of the pager under the messages.
QString ExportPager(int page, int pages, bool bottom);

// The window's CleanName: removes every \ / : * ? " < > | (blanks stay).
QString CleanName(const QString &name);
// The name of an output folder or workbook: CleanName of `name` without control
// characters, cut to kMaxExportNameLength characters; when that is empty, only blanks or
// only dots, the same made of `fallback`; when that is unusable too, "chat".
// The result is always a single safe path piece.
inline constexpr int kMaxExportNameLength = 80;
QString ExportName(const QString &name, const QString &fallback);
// Makes the names unique (ignoring case, as the folder may be copied to a disk that
// ignores it), and different from `reserved`: a repeat gets " (2)", " (3)", ...
// Each name is compared with `extension` added (e.g. ".xlsx"), and the number goes
// before it; the results are given without it.
QStringList UniqueExportNames(const QStringList &names, const QStringList &reserved = {},
                              const QString &extension = {});

// The address when it is an absolute http or https address with a host, else "".
QString HttpAddress(const QString &url);

// A path piece (relative, "/"-separated, no "..") as a link address: each piece
// percent-encoded, so "#", "?" and "%" in a name stay part of the path.
QString RelativeLink(const QString &relativePath);

// The name an export's folder or workbook has while it is written: its name with
// kExportInProgressMark before the extension ("a_1/" -> "a_1（未完成）/",
// "a_1.xlsx" -> "a_1（未完成）.xlsx"). Renamed to its own name once it is whole, so
// whatever carries an export's own name is complete, and what an export cut short
// leaves behind says so.
inline constexpr char16_t kExportInProgressMark[] = u"（未完成）";
QString ExportInProgressPath(const QString &outputPath);

// The three bytes EF BB BF and the page as UTF-8, written to a temporary file and
// renamed over `path` (not synced: the export folder is renamed when whole). False
// with *error on failure.
bool SaveExportPage(const QString &path, const QString &html, QString *error);

// A page written while it is made, as SaveExportPage writes a whole one (through this),
// so that a page of long messages is never held whole: what is appended to `text` is
// turned into UTF-8 and written out once more than kFlushChars characters wait. One
// object makes page after page (start, text and flush, finish), keeping its buffers; one
// thread at a time.
class ExportPageFile
{
public:
    static constexpr qsizetype kFlushChars = 1 << 20;

    ExportPageFile();
    ~ExportPageFile();
    ExportPageFile(const ExportPageFile &) = delete;
    ExportPageFile &operator=(const ExportPageFile &) = delete;

    // Begins the page `path` (its temporary file is made now); text is emptied. False
    // with error().
    bool start(const QString &path);
    // The page's text not yet written; append to it, then call flush().
    QString text;
    // Writes the text out when enough of it waits. False once a write has failed.
    bool flush();
    // Writes the rest and renames the page into place. False with error(). A page begun
    // and not finished is dropped (its temporary file goes) by the next start or the end
    // of the object.
    bool finish();
    const QString &error() const { return m_error; }

private:
    bool write();

    struct File;
    std::unique_ptr<File> m_file;
    QByteArray m_utf8;
    QString m_error;
};

// When assetBase is a relative folder ("assets/"), copies every file of
// assetFolder into targetFolder + assetBase (created when missing); an address
// base (http/https) needs no copy. False with *error when a file could not be copied.
bool CopyExportAssets(const QString &assetFolder, const QString &assetBase, const QString &targetFolder,
                      QString *error);
// True for an asset base that is a relative folder (copied beside the pages).
bool IsLocalAssetBase(const QString &assetBase);
