#pragma once
// What every export of conversations shares, whichever side reads them (the messaging
// app's chats, the phone's SMS threads): the request the export window makes, the
// progress a job reports, what became of each conversation, the guide page of an HTML
// batch, and what the window is handed to run a job.
//
// Plain values and re-entrant functions: any thread.

#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <optional>

struct ExportTemplates;

// The export window's choices and the account they apply to.
struct ChatExportOptions
{
    int format = 0;          // ExportFormat: 0 HTML pages, 1 XLSX workbook
    int styleNo = 20;        // ExportStyleNo
    int copyMode = 1;        // ExportCopyMode: 1 quick, 2 compatible
    std::optional<qint64> after;  // date filter: CreateTime strictly above (unix seconds)
    std::optional<qint64> before; // date filter: CreateTime strictly below
    QString backpath;        // w_backpath, ending in "/"
    int manifestMode = 2;    // w_ManifestMode
    QString accountId;       // w_wperid (32 hex digits)
    QString chatDbPath;      // "" = backpath + the account's "MM.sqlite" by the backup naming
    QString recoveryDbPath;  // ChatRecPath; "" = ChatRecPathFor with the branding's AppEnName
    QString assetBase = QLatin1String("assets/"); // ExportAssetBase (a relative folder or an https address)
    QString assetFolder;     // our page assets; "" = TemplatePath() + "export/"
    QString appName;         // "" = the branding's AppName
    QString appUrl;          // "" = the branding's AppUrl
    // Fetches a sticker url into path (chats; as ExportMedia::Downloader); empty = a
    // blocking job running DownloadPicture.
    std::function<void(const QString &url, const QString &path)> downloader;
};

// One export as the window asks for it.
struct ChatExportRequest
{
    ChatExportOptions options;
    QStringList descriptors; // one item per chat (ExportList, or namelist for one chat)
    QString folder;          // the chosen folder F (ending in "/" or not)
    QString stamp;           // "yyyyMMddhhmmsszzz"
    bool batch = false;      // the window's Tag 2 (several chats)
};

// One entry of the guide page of an HTML batch: its "@sex" class, picture address,
// folder name (its "1.html" is linked) and shown text (HTML-escaped here).
struct ExportGuideItem
{
    QString sexClass;
    QString picture;
    QString folder;
    QString text;
};
// Writes the guide page "index.html" into outputPath with the page assets; a failure is
// logged ("[Wexport][index][SaveToFile]") and the export goes on.
void WriteExportGuidePage(const ChatExportOptions &o, const ExportTemplates &t, const QString &outputPath,
                          const QList<ExportGuideItem> &items);

// The head of a conversation's pages (PageHeadTemplate filled): its name and number of
// messages as the title, the style, the picture address, the "<@sex>" value, the name
// and the program's name and address, each escaped here, and idHtml as the id line
// (markup, its data escaped by the caller).
QString ExportPageHead(const ChatExportOptions &o, const ExportTemplates &t, const QString &name, qint64 messages,
                       const QString &picture, const QString &sex, const QString &idHtml);

struct ChatExportProgress
{
    int chat = 0;          // 1-based number of the chat being written
    int chats = 0;
    qint64 message = 0;    // messages of this chat written so far
    qint64 messages = 0;   // messages of this chat
    QString chatName;      // its output name C
};
// Called on the job's thread; the window hands the values to the busy window.
using ChatExportProgressFn = std::function<void(const ChatExportProgress &)>;

struct ChatExportResult
{
    QString name;          // C
    QString path;          // its folder or workbook
    bool ok = false;
    QString error;         // why it failed (also logged)
    qint64 messages = 0;   // messages written
    int pages = 0;         // HTML pages written
};

struct ChatExportJobResult
{
    QString outputPath;    // what the closing question opens
    QList<ChatExportResult> chats;
    bool cancelled = false;
    int stickersMissing = 0; // stickers neither in the backup nor cached: the pages show the failure picture
    bool ok() const;       // every chat written
    QStringList failedNames() const;
};

// An export job: every conversation of the request, on the calling (worker) thread of the
// export window's job group; never throws; reports progress; stops early when the flag
// is set.
using ChatExportJob = std::function<ChatExportJobResult(const ChatExportRequest &, const ChatExportProgressFn &,
                                                         const std::atomic<bool> *)>;

// What the chat side hands the export window for its chats (x_type 1): the window
// itself reads no conversation.
struct ChatExportSide
{
    // The export (RunChatExport).
    ChatExportJob job;
    // The account's chat database in the backup ("" when refused). The window opens it
    // once before it asks anything, so a backup without it gets the database module's
    // error box and nothing is written.
    std::function<QString(const QString &backpath, const QString &accountId, int manifestMode)> databasePath;
    // The output name of each conversation of a request, in order: those the job never
    // reached count as failed in the closing question.
    std::function<QStringList(const ChatExportRequest &)> outputNames;
};
