#pragma once

#include <compare>
#include <cstdint>

namespace ravelt {

// A rational time value/timescale, valid or invalid. Comparison is exact across timescales;
// an invalid time compares unequal to every valid one and orders before it.
class MediaTime {
public:
    constexpr MediaTime() = default; // invalid
    constexpr MediaTime(int64_t value, int32_t timescale)
        : m_value(value)
        , m_timescale(timescale)
        , m_valid(timescale > 0)
    {
    }

    static constexpr MediaTime invalid() { return {}; }
    static constexpr MediaTime zero() { return {0, 1}; }
    static MediaTime fromSeconds(double seconds, int32_t timescale = 1000000000);
    // Now on the monotonic clock that frames and audio share.
    static MediaTime now();

    constexpr bool isValid() const { return m_valid; }
    constexpr int64_t value() const { return m_value; }
    constexpr int32_t timescale() const { return m_timescale; }
    double seconds() const;
    MediaTime convertScale(int32_t timescale) const;

    MediaTime operator+(const MediaTime& other) const;
    MediaTime operator-(const MediaTime& other) const;

    std::strong_ordering operator<=>(const MediaTime& other) const;
    bool operator==(const MediaTime& other) const { return (*this <=> other) == 0; }

private:
    int64_t m_value = 0;
    int32_t m_timescale = 0;
    bool m_valid = false;
};

} // namespace ravelt
