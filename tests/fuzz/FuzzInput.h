#pragma once
// What every fuzz target shares (each includes this once): a quiet log, the input as Qt
// types, and a cursor that takes small choices (a mode, a number) off its front so one
// input steers several calls.

#include "common/Log.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

// Readers log what they refuse; a run would print a line per input.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    SetLogSink([](int, const QString &) {});
    return 0;
}

namespace fuzz {

// The input bytes without a copy; valid only during the call that got them.
inline QByteArray Bytes(const std::uint8_t *data, std::size_t size)
{
    return QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
}

// Takes choices from the front of the input; past its end every choice is 0.
class Choices
{
public:
    Choices(const std::uint8_t *data, std::size_t size) : m_data(data), m_size(size) {}

    std::uint8_t byte()
    {
        if (m_pos >= m_size)
            return 0;
        return m_data[m_pos++];
    }
    // The bytes not taken yet.
    QByteArray rest() const { return Bytes(m_data + m_pos, m_size - m_pos); }

private:
    const std::uint8_t *m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

} // namespace fuzz
