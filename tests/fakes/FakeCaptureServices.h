/*
 * Creates one fake of each capture service, each held by a shared_ptr. services() returns a
 * CaptureServices built from those same pointers, so a test can still set up and inspect the
 * objects the code under test was given.
 */
#pragma once

#include "FakeCaptureStreamFactory.h"
#include "FakeContentPicker.h"
#include "FakeScreenCaptureAccess.h"
#include "FakeScreenshotProvider.h"
#include "FakeShareableContentProvider.h"
#include "platform/capture/CaptureServices.h"

namespace ravelt {

// One fake of each capture service, and the CaptureServices made of them.
struct FakeCaptureServices {
    std::shared_ptr<FakeShareableContentProvider> shareableContent = std::make_shared<FakeShareableContentProvider>();
    std::shared_ptr<FakeCaptureStreamFactory> streamFactory = std::make_shared<FakeCaptureStreamFactory>();
    std::shared_ptr<FakeContentPicker> picker = std::make_shared<FakeContentPicker>();
    std::shared_ptr<FakeScreenshotProvider> screenshots = std::make_shared<FakeScreenshotProvider>();
    std::shared_ptr<FakeScreenCaptureAccess> access = std::make_shared<FakeScreenCaptureAccess>();

    // Each call builds a new CaptureServices over the same five fakes, not over new ones.
    CaptureServices services() const { return {shareableContent, streamFactory, picker, screenshots, access}; }
};

} // namespace ravelt
