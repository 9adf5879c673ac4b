// Note bodies of NoteStore.sqlite. The first byte chooses the path: odd, the body as the
// phone stores it (inflated, then read); even, the rest taken as the record already
// inflated, read by the record reader directly (the fuzzer reaches its fields sooner).
#include "common/TextUtils.h"
#include "phonedata/NotesData.h"

#include "FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::Choices choices(data, size);
    const std::uint8_t mode = choices.byte();
    const QByteArray body = choices.rest();
    if (mode & 1) {
        (void)NewNoteText(body);
    } else {
        (void)NoteRecordText(body);
        (void)HexToStr(GetNoteText(BytesToHex(body)));
    }
    return 0;
}
