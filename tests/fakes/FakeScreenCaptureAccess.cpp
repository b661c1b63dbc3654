/*
 * preflight only reports the grant; with grantedOnRequest set, request sets granted to true for
 * good.
 */
#include "FakeScreenCaptureAccess.h"

namespace ravelt {

bool FakeScreenCaptureAccess::preflight()
{
    ++preflightCount;
    return granted;
}

bool FakeScreenCaptureAccess::request()
{
    ++requestCount;
    if (grantedOnRequest)
        granted = true;
    return granted;
}

} // namespace ravelt
