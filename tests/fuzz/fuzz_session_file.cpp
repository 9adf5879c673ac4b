// The messaging app's session files, as the message and contact recoveries read them.
#include "messaging/recovery/SessionFileParser.h"

#include "FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes = fuzz::Bytes(data, size);

    SessionParseOptions options;
    options.avatarMarker = QStringLiteral("qlogo");
    // The answer depends on the name, so both ways through the check are taken.
    options.hasChatTable = [](const QString &user) { return user.size() % 2 == 1; };
    (void)ParseSessionFile(bytes, options);

    SessionHex hex(bytes);
    const QString user = ReadSessionUser(hex);
    (void)ReadSessionNames(hex, user);
    (void)SessionPicture(SessionHex(bytes), QString());
    return 0;
}
