#pragma once

#include <QList>
#include <QString>
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

namespace ravelt {

// The recording choices. A case's position in its enumeration is its underlying value
// (VideoCodec's 0 to 3 index the pixel-format tables of the writer and the capture engine).
// Raw values are what the settings persist; for VideoCodec, AudioCodec and VideoQuality they
// are also the texts the pickers show, and ContainerFormat's is the file extension.
//
//   rawValue(VideoCodec::hevc)                 -> "H.265"
//   fromRawValue<VideoCodec>("H.265")          -> VideoCodec::hevc (exact match only)
//   allCases<VideoCodec>()                     -> the cases in declaration order

enum class VideoCodec { h264, hevc, proRes422, proRes4444 };
enum class ContainerFormat { mov, mp4 };
enum class AudioCodec { aac, pcm };
enum class FrameRate { native, fps24, fps30, fps60 };
enum class VideoQuality { low, medium, high };
// Derived from the HDR setting and the codec, never stored; it has no raw value.
enum class HDRPreset { sdr, hdr10Manual, hdr10PreservedSDR };
enum class ContentSelectionMode { pickContent, selectArea };

template <typename E>
struct EnumRawValues;

template <>
struct EnumRawValues<VideoCodec> {
    static constexpr std::array<std::pair<VideoCodec, std::string_view>, 4> cases{{
        {VideoCodec::h264, "H.264"},
        {VideoCodec::hevc, "H.265"},
        {VideoCodec::proRes422, "ProRes 422"},
        {VideoCodec::proRes4444, "ProRes 4444"},
    }};
};

template <>
struct EnumRawValues<ContainerFormat> {
    static constexpr std::array<std::pair<ContainerFormat, std::string_view>, 2> cases{{
        {ContainerFormat::mov, "mov"},
        {ContainerFormat::mp4, "mp4"},
    }};
};

template <>
struct EnumRawValues<AudioCodec> {
    static constexpr std::array<std::pair<AudioCodec, std::string_view>, 2> cases{{
        {AudioCodec::aac, "AAC"},
        {AudioCodec::pcm, "PCM"},
    }};
};

template <>
struct EnumRawValues<FrameRate> {
    static constexpr std::array<std::pair<FrameRate, int>, 4> cases{{
        {FrameRate::native, 0},
        {FrameRate::fps24, 24},
        {FrameRate::fps30, 30},
        {FrameRate::fps60, 60},
    }};
};

template <>
struct EnumRawValues<VideoQuality> {
    static constexpr std::array<std::pair<VideoQuality, std::string_view>, 3> cases{{
        {VideoQuality::low, "Low"},
        {VideoQuality::medium, "Medium"},
        {VideoQuality::high, "High"},
    }};
};

template <>
struct EnumRawValues<ContentSelectionMode> {
    static constexpr std::array<std::pair<ContentSelectionMode, std::string_view>, 2> cases{{
        {ContentSelectionMode::pickContent, "pickContent"},
        {ContentSelectionMode::selectArea, "selectArea"},
    }};
};

namespace detail {

template <typename E>
using RawStorage = typename decltype(EnumRawValues<E>::cases)::value_type::second_type;

template <typename E>
constexpr bool hasTextRawValue = std::is_same_v<RawStorage<E>, std::string_view>;

} // namespace detail

template <typename E>
constexpr auto allCases()
{
    constexpr auto& table = EnumRawValues<E>::cases;
    std::array<E, table.size()> result{};
    for (std::size_t i = 0; i < table.size(); ++i)
        result[i] = table[i].first;
    return result;
}

// Texts for the text-valued enumerations, int for FrameRate.
template <typename E>
auto rawValue(E value)
{
    for (const auto& [c, raw] : EnumRawValues<E>::cases) {
        if (c == value) {
            if constexpr (detail::hasTextRawValue<E>)
                return QString::fromLatin1(raw.data(), qsizetype(raw.size()));
            else
                return raw;
        }
    }
    if constexpr (detail::hasTextRawValue<E>)
        return QString();
    else
        return detail::RawStorage<E>{};
}

template <typename E>
    requires detail::hasTextRawValue<E>
std::optional<E> fromRawValue(const QString& raw)
{
    for (const auto& [c, text] : EnumRawValues<E>::cases) {
        if (raw == QLatin1String(text.data(), qsizetype(text.size())))
            return c;
    }
    return std::nullopt;
}

template <typename E>
    requires(!detail::hasTextRawValue<E>)
std::optional<E> fromRawValue(detail::RawStorage<E> raw)
{
    for (const auto& [c, number] : EnumRawValues<E>::cases) {
        if (raw == number)
            return c;
    }
    return std::nullopt;
}

// The codecs a container can hold; the pickers disable the others.
QList<VideoCodec> supportedVideoCodecs(ContainerFormat container);
// The most pictures a second the capture delivers at a rate: up to 120 at the display's own.
int capturedFrameRate(FrameRate rate);
QList<AudioCodec> supportedAudioCodecs(ContainerFormat container);

} // namespace ravelt
