// The backup password dialog: what each panel accepts, what it refuses and the command
// it posts.
#include "common/Branding.h"
#include "device/OffEncryptionForm.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <gtest/gtest.h>

namespace {
// Collects everything the dialog would show or send, so each case can check that a refusal gives
// exactly one warning and no command, and an acceptance exactly one command and no warning; opened
// links are recorded here too, as "open " plus the address.
struct Posted {
    QStringList warnings;
    QList<DeviceCommand> commands;
};

// Builds the form on the given state with a poster that appends to posted->commands, and replaces
// warnBox and openUrl so nothing modal opens during the test; the caller owns the returned widget.
ToffencryptionForm *dialog(BackupPasswordState *state, Posted *posted, int panel)
{
    auto *d = new ToffencryptionForm(nullptr, state, [posted](const DeviceCommand &c) { posted->commands << c; });
    d->warnBox = [posted](const QString &text) { posted->warnings << text; };
    d->openUrl = [posted](const QString &url) { posted->warnings << "open " + url; };
    // Picks the panel before showing; the first test checks that xpid then reports the same
    // number.
    d->ShowPanel(panel);
    d->show();
    return d;
}
} // namespace

TEST(PasswordDialog, EachPanelChecksWhatWasTypedAndPostsItAsTyped)
{
    // Kept in one constant because the case for characters the tool would drop expects exactly
    // this warning text.
    const QString notTransferable = "密码只能包含英文字母、数字、空格和英文符号，请重新输入！";
    // An empty warning marks an accepted case; head, args and backpsw are then the command and
    // state expected, while refused cases carry THeadc::unknown and empty args, which are never
    // compared.
    struct Case {
        const char *name;
        int panel;
        QStringList fields;   // panel 1: password; 2: old, new, repeat; 3: new, repeat
        bool reencrypt;
        QString warning;      // "" when accepted
        THeadc head;
        QStringList args;
        QString backpsw;
    } cases[] = {
        {"short password", 1, {"ab"}, true, "请正确输入密码！", THeadc::unknown, {}, ""},
        {"blanks only", 1, {"    "}, true, "请正确输入密码！", THeadc::unknown, {}, ""},
        {"three characters are enough to switch off", 1, {"abc"}, true, "", THeadc::offencry, {"abc"}, "abc"},
        {"quotes, blanks and the separator stay", 1, {" a\"b<zvsp>c "}, false, "", THeadc::offencry,
         {" a\"b<zvsp>c "}, " a\"b<zvsp>c "},
        {"letters the tool would drop", 1, {"密码abc"}, true, notTransferable, THeadc::unknown, {}, ""},
        {"old password short", 2, {"ab", "123456", "123456"}, true, "请正确输入旧密码！", THeadc::unknown, {}, ""},
        {"new password of five", 2, {"abc", "12345", "12345"}, true, "请输入至少6位新密码！", THeadc::unknown, {}, ""},
        {"repeat differs", 2, {"abc", "123456", "123457"}, true, "两次密码不一致！", THeadc::unknown, {}, ""},
        {"change", 2, {"old pw", "new'pw 1", "new'pw 1"}, true, "", THeadc::changepsw, {"old pw", "new'pw 1"}, ""},
        {"set: five is too short", 3, {"12345", "12345"}, true, "请输入至少6位新密码！", THeadc::unknown, {}, ""},
        {"set: repeat differs", 3, {"123456", "654321"}, true, "两次密码不一致！", THeadc::unknown, {}, ""},
        {"set", 3, {"<zvsp>pw", "<zvsp>pw"}, true, "", THeadc::onencry_show, {"<zvsp>pw"}, ""},
    };
    // Worked limits from the table: panel 1 refuses "ab" and four blanks but takes "abc"; panels 2
    // and 3 refuse a five-character new password such as "12345" and take six; the old password
    // needs only three characters.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BackupPasswordState state;
        state.backpsw = "earlier";
        Posted posted;
        ToffencryptionForm *d = dialog(&state, &posted, c.panel);
        // The QPointer turns null if the form deletes itself, so the cleanup works whether or not
        // accepting destroyed it, since deleting null does nothing.
        QPointer<ToffencryptionForm> watch = d;
        EXPECT_EQ(d->xpid, c.panel);
        if (c.panel == 1) {
            d->ipswEdit->setText(c.fields[0]);
            // This check state is copied into state.reencrypt only when panel 1 accepts.
            d->itunesradio->setChecked(c.reencrypt);
            d->OkButtonClick();
        } else if (c.panel == 2) {
            d->cpswEdit0->setText(c.fields[0]);
            d->cpswEdit1->setText(c.fields[1]);
            d->cpswEdit2->setText(c.fields[2]);
            d->ChangeButtonClick();
        } else {
            d->psw1Edit->setText(c.fields[0]);
            d->psw2Edit->setText(c.fields[1]);
            d->AddButtonClick();
        }
        // Accepted input is posted exactly as typed: blanks, quotes and "<zvsp>" stay untouched in
        // args, and the dialog hides.
        if (c.warning.isEmpty()) {
            EXPECT_TRUE(posted.warnings.isEmpty());
            ASSERT_EQ(posted.commands.size(), 1);
            EXPECT_EQ(posted.commands[0].head, c.head);
            EXPECT_EQ(posted.commands[0].args, c.args);
            EXPECT_FALSE(d->isVisible());
        } else {
            EXPECT_EQ(posted.warnings, QStringList({c.warning}));
            EXPECT_TRUE(posted.commands.isEmpty());
            EXPECT_TRUE(d->isVisible()); // the dialog stays open for another try
        }
        // Panel 1 leaves backpsw holding the typed password when accepted and empty when refused,
        // so the earlier value never survives a try.
        if (c.panel == 1) {
            EXPECT_EQ(state.backpsw, c.backpsw);
            if (c.warning.isEmpty()) {
                EXPECT_EQ(state.reencrypt, c.reencrypt);
            }
        } else if (c.panel == 3) {
            // Setting a password empties backpsw whether or not the input was accepted.
            EXPECT_EQ(state.backpsw, "");
        } else {
            EXPECT_EQ(state.backpsw, "earlier"); // changing the password leaves it alone
        }
        delete watch.data();
    }
}

TEST(PasswordDialog, FieldsTakeTwentyCharactersAndThePicturesFollowTheAnswer)
{
    BackupPasswordState state;
    Posted posted;
    ToffencryptionForm *d = dialog(&state, &posted, 2);
    // All six fields are checked, including those on panels not shown, so each one is capped at 20
    // characters and masked whatever panel is open.
    for (QLineEdit *e : {d->ipswEdit, d->cpswEdit0, d->cpswEdit1, d->cpswEdit2, d->psw1Edit, d->psw2Edit}) {
        EXPECT_EQ(e->maxLength(), 20);
        EXPECT_EQ(e->echoMode(), QLineEdit::Password);
    }
    // Both pictures are read through isVisible, which depends on the dialog having been shown; 1
    // shows the safe picture only, 2 the error picture only.
    d->ShowPicture(1);
    EXPECT_TRUE(d->safeimg->isVisible());
    EXPECT_FALSE(d->errorimg->isVisible());
    d->ShowPicture(2);
    EXPECT_FALSE(d->safeimg->isVisible());
    EXPECT_TRUE(d->errorimg->isVisible());
    // The link goes through the openUrl hook, so it is recorded rather than opened, with the
    // address taken from AppBranding.
    d->ForgetLinkClick();
    EXPECT_EQ(posted.warnings, QStringList({"open " + AppBranding().ItunesPswUrl}));
    delete d;
}
