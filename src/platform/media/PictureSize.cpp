/*
 * Turns a requested side into whole pixels, logging each cut to the limit.
 */
#include "platform/media/PictureSize.h"

#include "platform/core/Logger.h"

namespace ravelt {

int clampedPictureSide(double value)
{
    // Negated so that NaN also gives 0.
    if (!(value >= 1))
        return 0;
    if (value > kMaximumPictureSide) {
        Logger(QStringLiteral("PictureSize"))
            .info("A picture side of %f pixels is limited to %d", value, kMaximumPictureSide);
        return kMaximumPictureSide;
    }
    return int(value);
}

} // namespace ravelt
