// The chat window's page commands, chat pages, filters and paging
// (user-interface thread).

#include "messaging/chat/WeChatForm.h"

#include "common/Files.h"
#include "common/Images.h"
#include "common/Jobs.h"
#include "common/Log.h"
#include "common/SafeFiles.h"
#include "common/SafePath.h"
#include "common/TextUtils.h"
#include "data/BackupNaming.h"

#include <QAction>
#include <QCalendarWidget>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>

namespace {

// Chat-page scripts sent in one call to the browser.
constexpr int kChatScriptBatch = 100;

// The voice format key the player cannot play.
const QString kUnsupportedVoiceKey = QStringLiteral("4f4cb7fe03622189801b369b1bcced54");

// Logs at most 80 characters of each argument and returns false, so callers can return its result
// directly.
bool refused(const char *command, const QString &a, const QString &b)
{
    WriteLog(LogWarning, QStringLiteral("[WeChat][HandleChatPageCommand]refused %1: ").arg(QLatin1String(command))
                             + a.left(80) + QLatin1Char('|') + b.left(80));
    return false;
}

// A message id and a chat key as the media commands send them.
bool mediaArgs(const char *command, const QString &a, const QString &b)
{
    // The media commands send a digits-only message id in a and a 32-hex chat key in b.
    if (IsSafePiece(a, PieceForm::Digits) && IsSafePiece(b, PieceForm::Hex32))
        return true;
    return refused(command, a, b);
}

// True when path names a regular file inside folder (a link is followed only while it
// stays inside; a FIFO or device never counts).
bool isFileInside(const QString &path, const QString &folder)
{
    // An empty path is rejected before any file check.
    return !path.isEmpty() && CheckBackupFile(path, ReadCap::kVideo, nullptr, folder);
}

// Copies a file of the backup in folder over `to` (under a temporary name, renamed;
// never written through a link).
bool copyOver(const QString &from, const QString &to, const QString &folder)
{
    QFile in;
    QString error;
    // Copies only after the backup file has been opened; the error from whichever step failed is
    // logged.
    if (OpenBackupFile(from, ReadCap::kVideo, in, &error, folder) && CopyToFileAtomic(in, to, &error))
        return true;
    WriteLog(LogWarning, QStringLiteral("[WeChat][copy]") + from + QStringLiteral(" -> ") + to + QStringLiteral(": ") + error);
    return false;
}

} // namespace

// Codes of the right page; a code not listed does nothing.
const TWeChatForm::PageCommand TWeChatForm::kChatPageCommands[] = {
    {3, &TWeChatForm::OpenImageCmd},
    {39, &TWeChatForm::OpenImageCmd},
    {34, &TWeChatForm::OpenVoiceCmd},
    {43, &TWeChatForm::OpenVideoCmd},
    {62, &TWeChatForm::OpenVideoCmd},
    {77, &TWeChatForm::OpenLinkCmd},
    {79, &TWeChatForm::OpenDetailsCmd},
    {80, &TWeChatForm::SwitchAccountCmd},
    {81, &TWeChatForm::SaveAttachmentCmd},
};

void TWeChatForm::HandleChatPageCommand(const QString &text)
{
    // The text is "code|a|b". Missing fields become empty through value().
    const QStringList f = text.split(QLatin1Char('|'));
    bool ok = false;
    // A non-numeric code becomes 0, which no table entry has, so the command is ignored.
    int code = f.value(0).trimmed().toInt(&ok);
    if (!ok)
        code = 0;
    // Several codes share a handler (3 and 39, 43 and 62); the first match runs.
    for (const PageCommand &c : kChatPageCommands) {
        if (c.code == code) {
            (this->*c.handler)(f.value(1), f.value(2));
            return;
        }
    }
}

void TWeChatForm::HandleFriendListCommand(const QString &text)
{
    if (text.isEmpty())
        return;
    const QString rest = text.mid(1);
    // The first character selects the command. '0' opens the chat named by the rest on page 1,
    // with reset and filter "0", and remembers it in m_frdpushmsg for paging and filters. '1'
    // exports the checked friends in export mode 2.
    switch (text.at(0).unicode()) {
    case '0':
        m_frdpushmsg = rest;
        CreatChatMessage(rest, 1, true, QStringLiteral("0"));
        break;
    case '1':
        if (rest.isEmpty()) {
            ShowBox(QStringLiteral("警告"), QStringLiteral("请在左侧勾选好友！"), 3);
            break;
        }
        m_hooks.openExport(PickerWindow(), 2, rest, AccountContext().wuid, m_backpath, m_manifestMode);
        break;
    default:
        break;
    }
}

void TWeChatForm::OpenImageCmd(const QString &a, const QString &b)
{
    if (mediaArgs("image", a, b))
        m_hooks.openImageViewer(PickerWindow(), a, b);
}

void TWeChatForm::OpenVoiceCmd(const QString &a, const QString &b)
{
    // This check comes before the id checks, so this key warns whatever a holds.
    if (b == kUnsupportedVoiceKey) {
        ShowBox(QStringLiteral("警告"), QStringLiteral("该格式不受支持！"), 3);
        return;
    }
    if (mediaArgs("voice", a, b))
        m_hooks.openVoicePlayer(PickerWindow(), a, b);
}

void TWeChatForm::OpenVideoCmd(const QString &a, const QString &b)
{
    if (!mediaArgs("video", a, b))
        return;
    // The account id must be 32 hex digits before it goes into the path.
    const QString wuid = AccountContext().wuid;
    if (!IsSafePiece(wuid, PieceForm::Hex32))
        return;
    const QString video = BackupFilePath(m_backpath, kMessagingDomain,
                                         QStringLiteral("Documents/") + wuid + QStringLiteral("/Video/") + b
                                             + QLatin1Char('/') + a + QStringLiteral(".mp4"),
                                         m_manifestMode);
    // A missing file, or one that is not a regular file inside the backup, shows the not-found
    // message.
    if (!isFileInside(video, m_backpath)) {
        ShowBox(QStringLiteral("找不到文件"),
                QStringLiteral("没有在手机端完整观看过该小视频或该小视频丢失。\n\n您可以在手机上完整观看后再尝试扫描读取"), 0);
        return;
    }
    // The copy is named after the message id in the temporary folder; an empty result means the
    // join was refused.
    const QString copy = SafeJoin(GetTempDir(), a, PieceForm::Digits, QStringLiteral("mp4"));
    if (copy.isEmpty() || !copyOver(video, copy, m_backpath)) {
        WriteLog(LogError, QStringLiteral("[WeChat][OpenVideo]copy failed: ") + copy);
        return;
    }
    // The copy in the temporary folder is opened, not the file in the backup.
    m_hooks.openFile(copy);
}

void TWeChatForm::OpenLinkCmd(const QString &a, const QString &)
{
    const QString address = UrlDecode(a);
    // A non-"http" prefix is ignored silently. Something like "httpx:..." passes the prefix test
    // but fails the scheme check and is logged.
    if (!address.startsWith(QLatin1String("http")))
        return;
    const QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        refused("link", address, {});
        return;
    }
    m_hooks.openLink(address);
}

void TWeChatForm::OpenDetailsCmd(const QString &a, const QString &)
{
    const QString id = UrlDecode(a);
    // "none" means there are no details to open.
    if (id.isEmpty() || id == QLatin1String("none"))
        return;
    m_hooks.openDetails(PickerWindow(), id);
}

void TWeChatForm::SwitchAccountCmd(const QString &a, const QString &)
{
    bool ok = false;
    // A non-numeric index becomes 0.
    int index = a.trimmed().toInt(&ok);
    if (!ok)
        index = 0;
    UIDListCreatFrdList(index);
}

void TWeChatForm::SaveAttachmentCmd(const QString &a, const QString &b)
{
    const QString path = UrlDecode(a);
    const QString name = UrlDecode(b);
    if (!isFileInside(path, m_backpath)) {
        // A refusal is logged only when the path names an existing file outside the backup; the
        // warning box shows in every failing case.
        if (!path.isEmpty() && QFileInfo(path).isFile())
            refused("attachment outside the backup", path, name);
        ShowBox(QStringLiteral("警告"), QStringLiteral("附件不存在！"), 3);
        return;
    }
    // The decoded name must be a plain file name before it is joined to the chosen folder.
    if (!IsSafePiece(name, PieceForm::FileName)) {
        refused("attachment name", path, name);
        return;
    }
    const QString folder = ChooseFolder();
    if (folder.isEmpty())
        return;
    const QString target = SafeJoin(folder, name, PieceForm::FileName);
    // A failed copy is already logged by copyOver, so this returns without a message box.
    if (target.isEmpty() || !copyOver(path, target, m_backpath))
        return;
    ShowBox(QStringLiteral("完成"), QStringLiteral("保存成功！"), 2);
}

// ---- Chat pages --------------------------------------------------------------------------

void TWeChatForm::CreatChatMessage(const QString &descriptor, int page, bool reset, const QString &filter)
{
    // Without a page builder nothing is shown, and only a warning is logged.
    if (!m_pages) {
        WriteLog(LogWarning, QStringLiteral("[WeChat][CreatChatMessage]no chat-page builder"));
        return;
    }
    ChatPageRequest request;
    request.descriptor = descriptor;
    request.page = page;
    request.reset = reset;
    request.filter = filter;
    // A reset hides the header; ApplyChatPage shows it again when result.showHeader is set.
    if (reset)
        m_SerPanel->hide();

    QWidget *picker = PickerWindow();
    // The picker is disabled while the page is built synchronously and enabled again before the
    // result is applied.
    if (picker)
        picker->setEnabled(false);
    // ApplyChatPage reads m_paging after this call to decide the paging bar.
    const ChatPageResult result = m_pages->showChatPage(AccountContext(), request, m_paging);
    if (picker)
        picker->setEnabled(true);
    ApplyChatPage(request, result);
}

void TWeChatForm::ApplyChatPage(const ChatPageRequest &request, const ChatPageResult &result)
{
    // Header fields, the tip and the date box change only on a reset; the paging bar, partner
    // picture and scripts are applied on every page.
    if (request.reset) {
        window()->setWindowTitle(result.chatName);
        m_Label1->setText(result.chatName);
        m_idLabel->setText(result.userName);
        m_MsgTipLabel->setText(result.tipText);
        m_FitTimeTipPanel->setVisible(!result.tipText.isEmpty());
        ShowDateFilterInBox();
    }
    // With fewer than two pages the paging bar is hidden.
    if (m_paging.totalpages < 2) {
        m_PagePanel->hide();
    } else {
        SetPagingButtons();
        m_PagePanel->show();
    }
    SetPartnerPicture(result.partnerPicture);
    // Scripts are sent 100 at a time, joined with ';', so 250 scripts take three RunJS calls of
    // 100, 100 and 50.
    for (int i = 0; i < result.scripts.size(); i += kChatScriptBatch)
        Chromium2()->RunJS(result.scripts.mid(i, kChatScriptBatch).join(QLatin1Char(';')));
    PostDownloads(result.downloadJobs);
    if (result.showHeader)
        m_SerPanel->show();
    // A database failure closes the window, after everything else has been applied.
    if (result.outcome == ChatPageResult::DatabaseFailed)
        close();
}

void TWeChatForm::SetPagingButtons()
{
    const int page = m_paging.focindex, total = m_paging.totalpages;
    m_numlabel->setText(QString::number(page) + QStringLiteral(" / ") + QString::number(total));
    // On page 1 of 5, first and previous are disabled while next and last stay enabled.
    m_pagefirstb->setEnabled(page > 1);
    m_pagepreb->setEnabled(page > 1);
    m_pagenextb->setEnabled(page < total);
    m_pagelastb->setEnabled(page < total);
}

// Nothing of the chat shown before stays on screen once another account is opened: its
// header, filter tip, keyword and paging bar go with it.
void TWeChatForm::ClearShownChat()
{
    // Clearing m_frdpushmsg as well makes paging and filter actions do nothing until another chat
    // is opened.
    m_paging = ChatPagingState{};
    m_frdpushmsg.clear();
    m_SerPanel->hide();
    m_FitTimeTipPanel->hide();
    m_MsgTipLabel->clear();
    m_ViewSearchE->clear();
    m_viewSearchGo->setVisible(true);
    m_viewSearchClear->setVisible(false);
    m_PagePanel->hide();
    m_numlabel->setText(QStringLiteral("0 / 0"));
    for (QPushButton *b : {m_pagefirstb, m_pagepreb, m_pagenextb, m_pagelastb})
        b->setEnabled(false);
    ShowDateFilterInBox();
}

// The date box shows the date filter in force, or its first value when none is (no chat,
// no filter, or a keyword filter in its place).
void TWeChatForm::ShowDateFilterInBox()
{
    // An invalid day, when there is no filter or a keyword filter is in force, falls back to
    // m_dateBoxStart.
    const QDate day = DateFilterDay(m_paging.fiteTime);
    m_MlSkinDatetimePicker1->setDate(day.isValid() ? day : m_dateBoxStart);
}

void TWeChatForm::SetPartnerPicture(const QString &path)
{
    for (QLabel *l : {m_youPerImg, m_Image4}) {
        // An empty path or an image that fails to load falls back to the template's dpic.png.
        QImage img = path.isEmpty() ? QImage() : LoadGraphic(path);
        if (img.isNull())
            img = QImage(TemplatePath() + QStringLiteral("img/dpic.png"));
        l->setPixmap(QPixmap::fromImage(img));
    }
}

void TWeChatForm::PageButtonClicked(int tag)
{
    if (m_frdpushmsg.isEmpty())
        return;
    const int total = m_paging.totalpages;
    int page = m_paging.focindex;
    // Tags 1 to 4 are first, previous, next and last. On page 3 of 5, tag 2 goes to page 2 and tag
    // 4 to page 5; on page 5, tag 3 returns without reloading.
    switch (tag) {
    case 1:
        if (page == 1)
            return;
        page = 1;
        break;
    case 2:
        if (page < 2)
            return;
        --page;
        break;
    case 3:
        if (page + 1 > total)
            return;
        ++page;
        break;
    case 4:
        if (page == total)
            return;
        page = total;
        break;
    default:
        return;
    }
    m_paging.focindex = page;
    // Paging keeps the filter in force and does not reset the header.
    CreatChatMessage(m_frdpushmsg, page, false, m_paging.fiteTime);
    m_paging.focindex = page;
    SetPagingButtons();
}

// ---- Filters -----------------------------------------------------------------------------

void TWeChatForm::ViewSearchClicked()
{
    const QString text = m_ViewSearchE->text();
    if (text.isEmpty() || m_frdpushmsg.isEmpty())
        return;
    m_viewSearchGo->setVisible(false);
    m_viewSearchClear->setVisible(true);
    // The keyword filter is "2" followed by the trimmed text, shown from page 1 with a reset.
    CreatChatMessage(m_frdpushmsg, 1, true, QStringLiteral("2") + text.trimmed());
}

void TWeChatForm::ViewSearchCleared()
{
    m_ViewSearchE->clear();
    m_viewSearchGo->setVisible(true);
    m_viewSearchClear->setVisible(false);
    // Reloads unfiltered only when a keyword filter ("2" prefix) is in force, so a date filter
    // survives clearing the search box.
    if (m_paging.fiteTime.startsWith(QLatin1Char('2')) && !m_frdpushmsg.isEmpty())
        CreatChatMessage(m_frdpushmsg, 1, true, QStringLiteral("0"));
}

void TWeChatForm::ViewSearchTextChanged(const QString &text)
{
    if (!text.isEmpty())
        return;
    m_viewSearchGo->setVisible(true);
    m_viewSearchClear->setVisible(false);
}

void TWeChatForm::DatePicked(QDate date)
{
    if (m_frdpushmsg.isEmpty() || !date.isValid())
        return;
    const QString filter = DateFilter(date);
    // Skips reloading when the date's filter is already the one in force.
    if (filter == m_paging.fiteTime)
        return;   // the picker reports one choice through more than one signal
    CreatChatMessage(m_frdpushmsg, 1, true, filter);
}

void TWeChatForm::CloseFilterTip()
{
    // Resets the filter in force even when no chat is open.
    m_paging.fiteTime = QStringLiteral("0");
    m_ViewSearchE->clear();
    m_viewSearchGo->setVisible(true);
    m_viewSearchClear->setVisible(false);
    if (!m_frdpushmsg.isEmpty())
        CreatChatMessage(m_frdpushmsg, 1, true, QStringLiteral("0"));
    m_FitTimeTipPanel->hide();
}

// ---- Header ------------------------------------------------------------------------------

void TWeChatForm::ExportShownChat()
{
    // Exports the shown chat in export mode 1; the descriptor is empty when no chat is open.
    m_hooks.openExport(PickerWindow(), 1, m_frdpushmsg, AccountContext().wuid, m_backpath, m_manifestMode);
}

void TWeChatForm::HeaderClicked()
{
    const QString yid = m_paging.chatYid;
    // With no id, or an id containing "UnKnow_", there are no details to open.
    if (yid.isEmpty() || yid.contains(QLatin1String("UnKnow_")))
        return;
    m_hooks.openDetails(PickerWindow(), yid);
}
