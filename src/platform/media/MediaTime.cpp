/*
 * Exact rational time arithmetic: times in different timescales are converted to the larger one
 * before adding, and compared by cross-multiplying in 128 bits, so no precision is lost.
 */
#include "platform/media/MediaTime.h"

#include <algorithm>
#include <cmath>
#include <ctime>

namespace ravelt {

MediaTime MediaTime::fromSeconds(double seconds, int32_t timescale)
{
    return {static_cast<int64_t>(std::llround(seconds * timescale)), timescale};
}

MediaTime MediaTime::now()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Nanoseconds, the default scale of fromSeconds.
    return {static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec, 1000000000};
}

double MediaTime::seconds() const
{
    return m_valid ? double(m_value) / double(m_timescale) : 0.0;
}

MediaTime MediaTime::convertScale(int32_t timescale) const
{
    // Invalid times and scales of zero or less yield an invalid time.
    if (!m_valid || timescale <= 0)
        return {};
    const __int128 scaled = static_cast<__int128>(m_value) * timescale;
    // Round half away from zero, like the usual rescaling.
    const __int128 half = m_timescale / 2;
    // 3/2 to scale 1 gives (3 + 1) / 2 = 2, and -3/2 gives -2.
    const __int128 q = scaled >= 0 ? (scaled + half) / m_timescale : (scaled - half) / m_timescale;
    return {static_cast<int64_t>(q), timescale};
}

MediaTime MediaTime::operator+(const MediaTime& other) const
{
    if (!m_valid || !other.m_valid)
        return {};
    if (m_timescale == other.m_timescale)
        return {m_value + other.m_value, m_timescale};
    const int32_t scale = std::max(m_timescale, other.m_timescale);
    return {convertScale(scale).m_value + other.convertScale(scale).m_value, scale};
}

MediaTime MediaTime::operator-(const MediaTime& other) const
{
    if (!other.m_valid)
        return {};
    // Negating the other time lets addition convert the scales. An invalid left side stays invalid
    // there.
    return *this + MediaTime(-other.m_value, other.m_timescale);
}

std::strong_ordering MediaTime::operator<=>(const MediaTime& other) const
{
    // Two invalid times compare equal; invalid orders before valid.
    if (!m_valid || !other.m_valid)
        return m_valid <=> other.m_valid;
    const __int128 a = static_cast<__int128>(m_value) * other.m_timescale;
    const __int128 b = static_cast<__int128>(other.m_value) * m_timescale;
    return a < b ? std::strong_ordering::less
                 : (a > b ? std::strong_ordering::greater : std::strong_ordering::equal);
}

} // namespace ravelt
