#pragma once
// The export window's decisions that need no widget: its settings keys, the date
// filter of the two switches, the list of a batch, the texts it shows on itself and
// on the busy window, the closing question and what that question opens.
// Re-entrant; any thread.

#include <QDate>
#include <QString>
#include <QStringList>
#include <optional>

// The conversations a window exports (its x_type).
enum WexportKind { WexportChats = 1, WexportSms = 2 };

// Settings keys (section "Go").
inline const QString kWexportFormatKey = QStringLiteral("Wexport");          // chats: 0 HTML, 1 XLSX
inline const QString kSmsExportFormatKey = QStringLiteral("SMSexport");      // SMS threads: 0 HTML, 1 XLSX
inline const QString kWexportModeKey = QStringLiteral("Wexport_mode");       // chats: 1 quick, 2 compatible copies
inline const QString kRecentExportPathKey = QStringLiteral("RecentExportPath"); // last folder + "/"

// The format key of a conversation kind ("" for an unknown kind).
QString ExportFormatKey(int xType);

// Busy kind of every export.
inline constexpr int kExportBusyKind = 8;

// The date filter: CreateTime strictly after the start date and strictly before the
// end date, each date taken at 00:00:00 China Standard Time (DateTimeToUnixCN).
// ok is false when both switches are on and the start is not before the end.
struct ExportDateFilter
{
    std::optional<qint64> after;
    std::optional<qint64> before;
    bool ok = true;
};
ExportDateFilter MakeExportDateFilter(bool startOn, const QDate &start, bool stopOn, const QDate &stop);

// ExportList: the list page's descriptors split at every ","; empty items (which name
// no conversation) are dropped.
QStringList SplitExportList(const QString &namelist);

// muLabel of a batch: "准备批量恢复备份 " + n + " 个对话内容...".
QString ExportBatchCaption(int n);
// The busy window's label while conversation k of n (1-based) of a batch is written.
QString ExportBusyLabel(int xType, const QString &name, int k, int n);

// The question (or, when nothing was written, the note) after an export.
struct ExportEndQuestion
{
    bool confirm = true; // a confirmation whose yes opens the output; else a one-button note
    QString title;
    QString text;
    QString button;
    int style = 0;       // MsgBoxStyle
};
// failed: the output names of the conversations that could not be written, of total;
// stickersMissing: stickers the pages show as the failure picture, since neither the
// backup nor the sticker cache holds them (they are fetched in the background for a
// later export, when the network allows).
ExportEndQuestion MakeExportEndQuestion(const QStringList &failed, int total, int stickersMissing = 0);
// At most this many failed names are listed; the rest are counted.
inline constexpr int kMaxListedFailures = 10;

// What a yes opens: the output folder, or for the workbook of one conversation its
// folder with the workbook selected.
struct ExportOpenTarget
{
    QString path;
    bool select = false;
};
ExportOpenTarget ExportResultTarget(int format, bool batch, const QString &outputPath);
