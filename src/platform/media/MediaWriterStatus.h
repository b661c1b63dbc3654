#pragma once

namespace ravelt {

// The numbers are what status logs print.
enum class MediaWriterStatus : long {
    Unknown = 0, // created, not yet started
    Writing = 1,
    Completed = 2,
    Failed = 3,
    Cancelled = 4,
};

} // namespace ravelt
