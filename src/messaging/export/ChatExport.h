#pragma once
// The export of messaging-app chats to paged HTML folders (1000 messages a page,
// with the media copied beside the pages) or to XLSX workbooks: the job that the
// export window's job group runs on a worker thread, and its parts.
//
// The job reads through its own read-only connection to the account's chat
// database (immutable, so nothing is written into the backup), with the recovery
// database attached under a bound file name. It never throws, reports progress
// through a callback (chats and messages), stops early when its cancel flag is
// set, and returns what became of each chat. Every media copy and voice
// conversion it hands over is made before it returns.

#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <optional>

#include "messaging/export/ExportMedia.h"

struct ExportTemplates;

// Where a chat's rows come from.
enum class ChatSourceState {
    UnknownGroup = 0, // recovered rows of an unknown group, matched by its numeric uin
    Live = 1,         // the chat table only
    Both = 2,         // recovered rows first, then the chat table
    Recovered = 3,    // recovered rows only
};

// One chat as the export reads its descriptor.
struct ExportChat
{
    QString userName;   // u: <Yid> without a leading "decon#"
    QString wid;        // W: <Wid>
    qint64 count = 0;   // <count>
    qint64 reccount = 0; // <reccount>
    QString sex;        // <sex>
    QString name;       // N: <Rname>, URL-decoded (plain for an unknown group)
    QString chatKey;    // h: MD5Hex(u), "UnKnow" for an unknown group
    QString uin;        // an unknown group's uin (the part of u after "_")
    bool unknownGroup = false;
    bool group = false; // u holds "@"
    ChatSourceState state = ChatSourceState::Live;
};
ExportChat ReadExportChat(const QString &descriptor);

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
    ExportMedia::Downloader downloader; // sticker downloads; empty = a blocking job running DownloadPicture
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

// The names of an export's output: one per descriptor, in order.
struct ChatExportTargets
{
    QString outputPath;      // the one chat's folder or workbook, or the batch folder B
    QStringList names;       // C of each chat (unique within the batch)
    QStringList paths;       // each chat's page folder (ending in "/") or workbook file
};
ChatExportTargets ChatExportOutputs(const ChatExportRequest &request);
// The output of conversations already named (one name each, in order): one goes to
// folder + name + "_" + stamp ("/" for HTML, ".xlsx" for a workbook), several to
// folder + batchPrefix + stamp + "/", each under its name made unique (besides the guide
// page and the local asset folder of an HTML batch). Shared by the chat and SMS exports.
ChatExportTargets ExportTargetsFor(const QStringList &names, const ChatExportRequest &request,
                                   const QString &batchPrefix);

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

// Where an export writes while it runs. An output folder (pages, or a batch) is made
// new under its in-progress name (ExportInProgressPath; when that name is taken, by a
// link or anything else, the next free numbered one) and gets its own name only when
// every conversation was written whole, so an export cut short (the program ended, a
// full disk) never carries the export's own name and says at once that it is
// incomplete, and nothing found in the chosen folder is ever written through. A single
// workbook gets the same from XlsxTableWriter. Shared by the chat and SMS exports.
class ExportOutput
{
public:
    // Makes the output folder (for a folder output).
    explicit ExportOutput(const ChatExportTargets &targets);
    // False when the output folder could not be made: nothing may be written.
    bool ok() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }
    // The paths to write to.
    const ChatExportTargets &work() const { return m_work; }
    // Once the export ended: a whole folder moves to its own name (or, when that is
    // taken, the next free numbered one; nothing is replaced) and the result's paths
    // follow it; a cancelled export's folder is removed; anything else keeps the
    // in-progress name, which says so. A single workbook's result is where its writer
    // put it.
    void finish(ChatExportJobResult &result) const;

private:
    ChatExportTargets m_final;
    ChatExportTargets m_work;
    bool m_folder = false;
    QString m_error;
};

// The whole export (every chat of the request, and the guide page of an HTML batch).
// Runs on the calling (worker) thread. Never throws. Written through ExportOutput: the
// result's paths say where the output is.
ChatExportJobResult RunChatExport(const ChatExportRequest &request, const ChatExportProgressFn &progress = {},
                                  const std::atomic<bool> *cancel = nullptr);

// The account's "MM.sqlite" inside the backup ("" when the id or the location is refused).
QString ChatDatabasePath(const QString &backpath, const QString &accountId, int manifestMode);
// ChatRecPath: backpath + "Tmp/Rec_" + AppEnName + "_Wechat_" + accountId + "_v9.enc"
// (the friend list's ChatRecPathFor); "" for a bad id.
QString ChatRecoveryPath(const QString &backpath, const QString &accountId, const QString &appEnName);
