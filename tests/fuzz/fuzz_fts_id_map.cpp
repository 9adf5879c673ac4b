// The recovery's id map over the index text of "fts_username_id". The first byte gives
// how many live records the text has; each takes two more bytes, its offset (taken modulo
// the text's length); the rest is the index text.
#include "messaging/recovery/FtsIdMap.h"

#include "FuzzInput.h"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::Choices choices(data, size);
    const int live = choices.byte() % 16;
    std::vector<qsizetype> offsets;
    for (int i = 0; i < live; ++i) {
        const int hi = choices.byte();
        offsets.push_back(qsizetype(hi << 8 | choices.byte()));
    }
    FtsIndexText index;
    index.bytes = choices.rest();
    if (!index.bytes.isEmpty()) {
        for (qsizetype offset : offsets)
            index.liveRecords.push_back(offset % index.bytes.size());
        std::sort(index.liveRecords.begin(), index.liveRecords.end());
        index.liveRecords.erase(std::unique(index.liveRecords.begin(), index.liveRecords.end()),
                                index.liveRecords.end());
    }
    // The names of the seeds' users, one of them long enough for a two-byte name code.
    const QStringList users = {QStringLiteral("wxid_alice"), QStringLiteral("wxid_bob"), QStringLiteral("a"),
                               QStringLiteral("wxid_") + QString(60, QLatin1Char('x'))};
    FtsIdMap map;
    map.AddUsers(index, users);
    (void)map.toText();
    return 0;
}
