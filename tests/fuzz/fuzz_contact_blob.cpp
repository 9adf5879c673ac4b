// Contact blobs of the contact database (remark, profile, head image), read by every
// window that names a contact.
#include "data/ContactBlob.h"

#include "FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray blob = fuzz::Bytes(data, size);
    const ContactBlob fields(blob);
    for (int number = 0; number < 8; ++number) {
        (void)fields.text(number);
        (void)fields.varint(number);
    }
    (void)ReadContactRemark(blob);
    (void)ReadContactProfile(blob).region();
    (void)ReadContactHeadImage(blob);
    return 0;
}
