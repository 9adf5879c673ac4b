// The attributedBody of a message in sms.db (the text of newer phones' messages).
#include "phonedata/SmsBody.h"

#include "FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray body = fuzz::Bytes(data, size);
    (void)AttributedBodyText(body);
    return 0;
}
