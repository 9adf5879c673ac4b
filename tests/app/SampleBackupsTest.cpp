// The sample backups that scripts/make-sample-backup.sh writes for trying the program,
// built by the same fixture code the script's programs call (at small sizes), in the
// script's folders: the iTunes backups page lists each under its own device name and
// serial, its row opens it, and what it holds reads as the windows read it.
#include "backups/MainPageForm2.h"
#include "common/ModulePicker.h"
#include "data/TDM.h"
#include "fixtures/SampleBackups.h"
#include "messaging/accounts/Accounts.h"
#include "messaging/chat/FriendList.h"
#include "phonedata/AddressBookData.h"
#include "phonedata/CallHistoryData.h"
#include "phonedata/NotesData.h"
#include "phonedata/PhoneDb.h"
#include "phonedata/SmsData.h"
#include "support/QtPrinters.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QPushButton>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>

namespace {

// The rows of a phone sample's lists, as its windows list them.
struct PhoneCounts
{
    int smsRows, persons, callRows, oldNotes, newNotes;
};

void expectPhoneReads(const QString &folder, const PhoneCounts &expected)
{
    const PhoneDbPaths paths = LocatePhoneDbs(folder);
    ASSERT_EQ(paths.kind, 2);
    TDM dm;
    QStringList rows;
    ASSERT_TRUE(dm.DBConnect(dm.UniSMS, paths.sms));
    AddressBookLookup book;
    book.load(dm, dm.UniphoneAddr, dm.UniSMS, paths);
    EXPECT_TRUE(book.ok());
    EXPECT_TRUE(book.pictures());
    ASSERT_TRUE(ReadSmsList(dm, dm.UniSMS, book, rows));
    EXPECT_EQ(rows.size(), expected.smsRows);
    EXPECT_TRUE(rows.join(QString()).contains(QStringLiteral("data:image/png;base64,")));   // persons' pictures
    dm.UniSMS.close();

    ASSERT_TRUE(dm.DBConnect(dm.UniphoneAddr, paths.addressBook));
    ASSERT_TRUE(ReadAddressList(dm, dm.UniphoneAddr, paths.addressBookImages, rows));
    EXPECT_EQ(rows.size(), expected.persons);
    dm.UniphoneAddr.close();

    ASSERT_TRUE(dm.DBConnect(dm.UniCallHis, paths.callHistory));
    AddressBookLookup callBook;
    callBook.load(dm, dm.UniphoneAddr, dm.UniCallHis, paths);
    ASSERT_TRUE(ReadCallList(dm, dm.UniCallHis, callBook, rows));
    EXPECT_EQ(rows.size(), expected.callRows);
    dm.UniCallHis.close();

    ASSERT_TRUE(dm.DBConnect(dm.UniMemo, paths.notes));
    ASSERT_TRUE(ReadNoteList(dm, dm.UniMemo, kOldNoteKind, rows));
    EXPECT_EQ(rows.size(), expected.oldNotes);
    dm.UniMemo.close();
    ASSERT_TRUE(dm.DBConnect(dm.UniMemoNew, paths.noteStore));
    ASSERT_TRUE(ReadNoteList(dm, dm.UniMemoNew, kNewNoteKind, rows));
    EXPECT_EQ(rows.size(), expected.newNotes);
    dm.UniMemoNew.close();
}

// The folders the backups page opens (instead of the module picker).
class SampleBackups : public ::testing::Test
{
protected:
    void SetUp() override { SetModulePickerOpener([this](const QString &folder) { opened << folder; }); }
    void TearDown() override { SetModulePickerOpener(nullptr); }
    QStringList opened;
};

} // namespace

TEST_F(SampleBackups, TheBackupsPageListsEachByItsNameAndSerialAndEachOpens)
{
    const QString root = testenv::makeTempDir() + QStringLiteral("/Backup");
    ASSERT_TRUE(QDir().mkpath(root));

    // The messaging sample, as the script writes it with smaller sizes (--chats, --messages,
    // --largest, --media-chats).
    fixtures::ScaleAccountSpec chat;
    chat.udid = QStringLiteral("5ca1eacc0000000000000000000000000000beef");
    chat.chats = 12;
    chat.messages = 600;
    chat.largest = 200;
    chat.friendsWithoutChat = 10;
    chat.mediaChats = 2;
    const fixtures::ScaleAccountResult chatMade = fixtures::MakeSampleChatBackup(chat, root);
    ASSERT_FALSE(chatMade.folder.isEmpty()) << chatMade.error.toStdString();
    // The phone sample with --small, and its large form at a small size (in a folder of its
    // own here; the script writes either into the same folder).
    fixtures::PhoneScaleSpec phone;
    phone.udid = QStringLiteral("5ca1eacc000000000000000000000000000f0e00");
    const fixtures::PhoneScaleResult phoneMade = fixtures::MakeSamplePhoneBackup(phone, true, root);
    ASSERT_FALSE(phoneMade.folder.isEmpty()) << phoneMade.error.toStdString();
    fixtures::PhoneScaleSpec scaled;
    scaled.udid = QStringLiteral("5ca1eacc000000000000000000000000000f0e01");
    scaled.messages = 400;
    scaled.conversations = 20;
    scaled.largest = 100;
    scaled.persons = 30;
    scaled.calls = 60;
    scaled.notes = 8;
    const fixtures::PhoneScaleResult scaledMade = fixtures::MakeSamplePhoneBackup(scaled, false, root);
    ASSERT_FALSE(scaledMade.folder.isEmpty()) << scaledMade.error.toStdString();

    TMainPageForm2 page(nullptr, {root});
    page.resize(1100, 700);
    page.show();
    page.ShowBackData();
    // On screen and laid out, as the user sees it before a click.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    BackupTableView *view = page.iTunesBackupTableView;
    ASSERT_EQ(view->rowCount(), 3);

    const QString phoneName = QStringLiteral("示例手机（短信、通讯录、通话、备忘录）");
    const struct
    {
        const char *name;
        QString folder, device, serial;
        std::function<void(const QString &)> reads;
    } cases[] = {
        {"messaging", chatMade.folder, QStringLiteral("示例手机（微信）"), QStringLiteral("F17SAMPLEWX1"),
         [&](const QString &folder) {
             TDM dm;
             const AccountList accounts = LoadAccountList(folder, &dm);
             ASSERT_TRUE(accounts.found);
             ASSERT_EQ(accounts.people.size(), 1);
             EXPECT_EQ(accounts.people.at(0).WUid, chatMade.uid);
             EXPECT_EQ(accounts.people.at(0).WName, QStringLiteral("大数据帐号"));
             const FriendList list =
                 BuildFriendList(dm, {folder, accounts.manifestMode, accounts.people.at(0), QStringLiteral("Vexorin")});
             dm.UniMM.close();
             dm.UniContact.close();
             EXPECT_EQ(list.status, FriendList::Listed);
             EXPECT_EQ(list.entries.size(), chatMade.chats);
         }},
        {"phone (small)", phoneMade.folder, phoneName, QStringLiteral("F17SAMPLEPH1"),
         [](const QString &folder) {
             // Its 10 calls list 11 rows: one number belongs to two persons.
             expectPhoneReads(folder, {9, fixtures::SamplePhone::kPersons, fixtures::SamplePhone::kCalls + 1,
                                       fixtures::SamplePhone::kOldNotes, fixtures::SamplePhone::kNewNotes});
         }},
        {"phone (large form)", scaledMade.folder, phoneName, QStringLiteral("F17SAMPLEPH1"),
         [&](const QString &folder) {
             expectPhoneReads(folder, {scaled.conversations, scaled.persons, scaled.calls, scaled.notes / 2,
                                       scaled.notes / 2});
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int row = -1;
        for (int r = 0; r < view->rowCount(); ++r)
            if (view->item(r, kColPath)->text() == c.folder)
                row = r;
        ASSERT_GE(row, 0) << c.folder.toStdString();
        EXPECT_EQ(view->item(row, kColName)->text(), c.device);
        EXPECT_EQ(view->item(row, kColSerial)->text(), c.serial);
        EXPECT_EQ(view->item(row, kColLock)->data(Qt::UserRole).toInt(), 0);
        // A click on the row's own button opens it.
        opened.clear();
        view->scrollToItem(view->item(row, kColOpen));
        auto *open = qobject_cast<QPushButton *>(view->cellWidget(row, kColOpen));
        ASSERT_TRUE(open);
        ASSERT_TRUE(open->isVisible());
        QTest::mouseClick(open, Qt::LeftButton);
        ASSERT_EQ(opened.join(QLatin1Char('|')), c.folder);
        c.reads(c.folder);
    }
}
