#pragma once

#include "SimulatedUdev.h"
#include "SimulatedV4l2Syscalls.h"

namespace ravelt {

// A simulated udev and V4L2 driver in place of the system's camera backends, for as long as
// this object exists.
class SimulatedCameras {
public:
    SimulatedCameras();
    ~SimulatedCameras();

    // A camera that udev has probed, listed under its by-id link.
    void plug(const QString& devnode, const QString& id, SimulatedV4l2Device device = {});

    const std::shared_ptr<SimulatedUdev> udev = std::make_shared<SimulatedUdev>();
    const std::shared_ptr<SimulatedV4l2Syscalls> v4l2 = std::make_shared<SimulatedV4l2Syscalls>();
};

} // namespace ravelt
