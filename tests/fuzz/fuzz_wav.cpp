// WAV headers and chunks (the voice conversion's output, read back for playing).
#include "common/WavFile.h"

#include "FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    WavAudio audio;
    QString error;
    if (ParseWav(fuzz::Bytes(data, size), &audio, &error)) {
        (void)audio.frames();
        (void)audio.durationMs();
    }
    return 0;
}
