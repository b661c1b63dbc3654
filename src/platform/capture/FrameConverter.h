#pragma once

#include "platform/capture/ParallelRows.h"
#include "platform/capture/X11FrameGrabber.h"
#include "platform/media/PixelBuffer.h"

#include <array>
#include <vector>

struct SwsContext;

namespace ravelt {

// Turns a grabbed BGRX picture into a frame of the stream's size and pixel format. The
// picture is scaled to fit with its aspect ratio kept and centred on black. 'x420' and 'x422'
// are BT.709 video range in SDR; with HDR the SDR desktop is placed into BT.2020 with the PQ
// transfer (SDR white at 203 cd/m²), for 'x420', 'x422' and 'RGhA' alike. 'BGRA' is always
// SDR. 'RGhA' holds the same non-linear values as the other formats, as half floats.
class FrameConverter {
public:
    FrameConverter(PixelFormat format, bool hdr, int threadCount);
    ~FrameConverter();
    FrameConverter(const FrameConverter&) = delete;
    FrameConverter& operator=(const FrameConverter&) = delete;

    void convert(const GrabbedImage& source, PixelBuffer& destination);
    // Tags the buffer with the colour description of what convert() wrote.
    void attachColorSpace(PixelBuffer& destination) const;

    bool producesHDR() const { return m_hdr; }

private:
    struct Placement {
        int x, y, width, height;
    };
    Placement placementFor(int sourceWidth, int sourceHeight, int width, int height) const;
    void scaleInto(const GrabbedImage& source, uint8_t* destination, int bytesPerRow, int width, int height);
    void toYCbCr(const GrabbedImage& image, PixelBuffer& destination, int begin, int end);
    void toHalfFloat(const GrabbedImage& image, PixelBuffer& destination, int begin, int end);
    void hdrRow(const uint8_t* bgra, int width, uint16_t* rgb) const;

    PixelFormat m_format;
    bool m_hdr;
    ParallelRows m_parallel;
    SwsContext* m_scaler = nullptr;
    std::vector<uint8_t> m_scaled; // the fitted picture when the sizes differ and the format is not BGRA
    std::vector<uint8_t> m_reduced;      // a large reduction's block averages, before the last step
    std::vector<uint16_t> m_columnSums;  // one block row's column sums, per byte
    std::array<float, 256> m_linear{};      // sRGB code value to linear light
    std::vector<uint16_t> m_pq;             // linear SDR light (16384 steps) to 16-bit PQ code
    std::vector<uint16_t> m_halfOf16;       // 16-bit code to half float
    std::array<uint16_t, 256> m_halfOf8{};  // 8-bit code to half float
};

} // namespace ravelt
