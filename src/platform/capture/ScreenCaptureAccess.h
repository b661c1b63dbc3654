#pragma once

namespace ravelt {

// Whether this process may capture the screen.
class ScreenCaptureAccess {
public:
    virtual ~ScreenCaptureAccess() = default;
    // Answers without asking the user.
    virtual bool preflight() = 0;
    // May ask the user; callers do not wait for an answer beyond the returned value.
    virtual bool request() = 0;
};

} // namespace ravelt
