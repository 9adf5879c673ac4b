/*
 * Turns the export window's choices and outcomes into plain values: the settings key of each
 * conversation kind, the Unix-time bounds of the two date switches, the split batch list, the
 * texts for the window and the busy window, and the closing question with what its yes opens. The
 * functions keep no state and none calls another, so the window can call any of them in any order.
 */
#include "export/WexportLogic.h"

#include "common/DateUtils.h"
#include "common/MessageBoxes.h"

#include <QDateTime>
#include <QTime>

QString ExportFormatKey(int xType)
{
    switch (xType) {
    case WexportChats: return kWexportFormatKey;
    case WexportSms: return kSmsExportFormatKey;
    default: return {};
    }
}

ExportDateFilter MakeExportDateFilter(bool startOn, const QDate &start, bool stopOn, const QDate &stop)
{
    ExportDateFilter f;
    // Each date is taken at midnight and converted by DateTimeToUnixCN; a switch that is off
    // leaves its bound empty, so that side is unbounded.
    const auto unix = [](const QDate &d) { return DateTimeToUnixCN(QDateTime(d, QTime(0, 0))); };
    if (startOn)
        f.after = unix(start);
    if (stopOn)
        f.before = unix(stop);
    // Equal dates are rejected too: with both bounds strict, a start and stop on the same day
    // would leave no CreateTime that passes.
    if (f.after && f.before && *f.after >= *f.before)
        f.ok = false;
    return f;
}

QStringList SplitExportList(const QString &namelist)
{
    QStringList items;
    // Items are tested trimmed but kept as written: "a, ,b" gives "a" and "b", while "a, b" gives
    // "a" and " b" with its space. An empty namelist gives an empty list.
    for (const QString &item : namelist.split(QLatin1Char(',')))
        if (!item.trimmed().isEmpty())
            items << item;
    return items;
}

QString ExportBatchCaption(int n)
{
    return QStringLiteral("准备批量恢复备份 ") + QString::number(n) + QStringLiteral(" 个对话内容...");
}

QString ExportBusyLabel(int xType, const QString &name, int k, int n)
{
    const QString what = xType == WexportSms ? QStringLiteral(" 的短信 (") : QStringLiteral(" 的记录 (");
    return QStringLiteral("正在恢复备份 ") + name + what + QString::number(k) + QLatin1Char('/') + QString::number(n)
           + QStringLiteral(")，请耐心等待...");
}

ExportEndQuestion MakeExportEndQuestion(const QStringList &failed, int total, int stickersMissing)
{
    ExportEndQuestion q;
    // The sticker note goes into the success and partial-failure texts, never into the
    // total-failure note.
    const QString stickers = stickersMissing > 0 ? QStringLiteral("有 %1 个表情图片不在备份里（需联网下载），页面中以占位图显示。\n")
                                                        .arg(stickersMissing)
                                                  : QString();
    if (failed.isEmpty()) {
        q.title = QStringLiteral("成功！");
        q.text = stickers + QStringLiteral("已经成功恢复备份，要打开吗？");
        q.button = QStringLiteral("确定");
        q.style = MsgGreen;
        return q;
    }
    // With 12 failures the first 10 names are joined by "、" and " 等 12 个对话" is appended, so the
    // number counts every failure, not just the unlisted ones.
    QString names = failed.mid(0, kMaxListedFailures).join(QStringLiteral("、"));
    if (failed.size() > kMaxListedFailures)
        names += QStringLiteral(" 等 ") + QString::number(failed.size()) + QStringLiteral(" 个对话");
    const QString list = QStringLiteral("以下对话恢复备份失败：") + names;
    // When failed is not smaller than total, control falls through to the one-button red note, so
    // nothing is offered to open.
    if (failed.size() < total) {
        q.title = QStringLiteral("部分失败");
        q.text = list + QStringLiteral("\n") + stickers + QStringLiteral("其余对话已经成功恢复备份，要打开吗？");
        q.button = QStringLiteral("确定");
        q.style = MsgYellow;
        return q;
    }
    q.confirm = false;
    q.title = QStringLiteral("失败了!");
    q.text = list + QStringLiteral("\n失败原因已写入日志。");
    q.button = QStringLiteral("知道了");
    q.style = MsgRed;
    return q;
}

ExportOpenTarget ExportResultTarget(int format, bool batch, const QString &outputPath)
{
    // Only the XLSX format (1) of a single conversation selects the file; HTML or a batch opens
    // the path itself.
    return {outputPath, format == 1 && !batch};
}
