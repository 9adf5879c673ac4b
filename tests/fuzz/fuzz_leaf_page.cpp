// The deleted-message carver on one page of the full-text index. The first byte picks
// the column layout (fdbtype 1-3, or 0: blank only) and whether keys are tracked; the
// rest is the page.
#include "messaging/recovery/FtsIdMap.h"
#include "messaging/recovery/RecordCarver.h"

#include "FuzzInput.h"

namespace {

const FtsIdMap &idMap()
{
    static const FtsIdMap map = [] {
        FtsIdMap m;
        m.add(QStringLiteral("1"), QStringLiteral("wxid_alice"));
        m.add(QStringLiteral("2"), QStringLiteral("wxid_bob"));
        m.add(QStringLiteral("300"), QStringLiteral("wxid_carol"));
        return m;
    }();
    return map;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::Choices choices(data, size);
    const std::uint8_t mode = choices.byte();
    const QByteArray page = choices.rest();
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(page.constData());
    const int length = int(page.size());

    CarveContext context;
    context.fdbtype = mode & 3;
    context.idMap = (mode & 4) ? &idMap() : nullptr;
    context.maxTime = 1900000000; // fixed, so a run does not depend on today's date

    std::vector<RecoveredRow> rows;
    LeafCarver carver;
    carver.setTracking(mode & 8);
    carver.CarveLeafPage(bytes, length, context, rows, 7);
    (void)carver.liveRecords().size();

    // The record decoder and its key straight on the bytes, without the page's blanking.
    const CarveWindow window{bytes, nullptr, length};
    std::vector<CarvedRowKey> keys;
    DecodeCarvedRecord(window, context, rows, &keys);
    quint64 key = 0;
    (void)RecordKey(window, context.fdbtype, &key);
    quint32 tag = 0;
    (void)RecordTimeTag(window, context.fdbtype, &tag);
    for (const RecoveredRow &row : rows)
        (void)row.message.size();
    return 0;
}
