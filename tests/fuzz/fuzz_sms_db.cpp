// sms.db as the SMS window reads it: the list of conversations with names and pictures
// from the address book, then each conversation of the list as a user opens it (its
// first and last page) and searches it, every message to its page JSON. The same file
// serves as the address book and its pictures too, so an input reaches the name lookup
// (one seed is sms.db merged with the address book).
#include "phonedata/SmsData.h"

#include "FuzzDatabase.h"
#include "FuzzInput.h"

#include <QSet>

namespace {

// One conversation with a keyword ("" for none); the text of its newest message, when
// asked, gives the keyword of the search that follows.
void readConversation(TDM &dm, DbConnection &sms, const AddressBookLookup &book, const SmsThread &thread,
                      const QString &keyword, QString *newest)
{
    SmsPages read;
    if (!read.open(dm, sms, SmsMessageQuery(thread, keyword)))
        return;
    // The window reads the first page whatever the count says.
    const int pages = SmsPageCount(read.count());
    for (const int page : pages > 1 ? QList<int>{1, pages} : QList<int>{1}) {
        QList<SmsMessage> messages;
        if (!read.read(dm, sms, page, messages))
            return;
        for (const SmsMessage &m : std::as_const(messages))
            fuzz::PageRow(SmsMessageJson(m, SmsSenderName(book, m.sender)));
        if (newest && page == 1 && !messages.isEmpty())
            *newest = messages.first().text;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString path = fuzz::WriteDatabase(QStringLiteral("sms.db"), data, size);
    TDM &dm = fuzz::Dm();
    AddressBookLookup book;
    if (!fuzz::OpenWithAddressBook(dm.UniSMS, path, book))
        return 0;
    QStringList rows;
    ReadSmsList(dm, dm.UniSMS, book, rows);
    dm.UniSMS.close();

    // The conversations in list order, each once (a number of several persons has a row
    // for each), by the Wid the page sends back.
    QSet<QString> seen;
    if (!dm.DBConnect(dm.UniSMS, path))
        return 0;
    for (const QString &row : std::as_const(rows)) {
        const QString wid = fuzz::Field(fuzz::PageRow(row), "Wid");
        const std::optional<SmsThread> thread = SmsThread::parse(wid);
        if (!thread || seen.contains(wid))
            continue;
        seen.insert(wid);
        QString newest;
        readConversation(dm, dm.UniSMS, book, *thread, {}, &newest);
        if (!newest.isEmpty())
            readConversation(dm, dm.UniSMS, book, *thread, newest.left(2), nullptr);
    }
    dm.UniSMS.close();
    return 0;
}
