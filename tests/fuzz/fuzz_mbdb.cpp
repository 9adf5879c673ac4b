// "Manifest.mbdb", the file list of older backups: the walk and both selections.
#include "backups/MbdbReader.h"

#include "FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes = fuzz::Bytes(data, size);
    qsizetype seen = 0;
    (void)mbdb::Walk(bytes, [&](const mbdb::Record &r) { seen += r.domain.size() + r.path.size(); });
    const QStringList accounts = mbdb::AccountIds(bytes);
    (void)mbdb::SessionEntries(bytes, QStringLiteral("0123456789abcdef0123456789abcdef"));
    for (const QString &id : accounts)
        (void)mbdb::SessionEntries(bytes, id);
    return 0;
}
