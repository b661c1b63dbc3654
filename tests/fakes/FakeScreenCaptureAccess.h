#pragma once

#include "platform/capture/ScreenCaptureAccess.h"

namespace ravelt {

class FakeScreenCaptureAccess : public ScreenCaptureAccess {
public:
    bool preflight() override;
    bool request() override;

    bool granted = true;
    bool grantedOnRequest = false; // a request grants access from then on
    int preflightCount = 0;
    int requestCount = 0;
};

} // namespace ravelt
