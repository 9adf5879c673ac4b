// The XML texts that messages carry (links, cards, calls, transfers, system messages),
// read by the chat pages and the export. The first byte picks the message type asked for.
#include "messaging/accounts/MessageText.h"
#include "messaging/accounts/MessageXml.h"

#include "FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::Choices choices(data, size);
    const std::uint8_t mode = choices.byte();
    const QString content = QString::fromUtf8(choices.rest());

    (void)XmlFieldText(content);
    (void)CdataFree(content);
    (void)AttributeValue(content, QStringLiteral("md5"));
    (void)XmlFieldText(GetMidText(content, QStringLiteral("<title>"), QStringLiteral("</title>")));
    (void)DecodeXmlEntities(content);
    (void)SplitGroupSender(content);
    (void)SummarizeCall(content);
    (void)TransferStateOf(content);
    (void)SystemMessageText(mode & 1 ? 10000 : 10002, content);
    (void)PercentDecoded(content);
    return 0;
}
