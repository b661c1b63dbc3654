#pragma once

namespace ravelt {

// Sound sources held open ahead of a recording (see CaptureStreamFactory::prepareSound). A
// sound server whose device runs with long fragments hands a newly connected stream its first
// sound only after the fragment under way, up to two seconds; while one stream of the source
// is open with short fragments, another one gets its first sound at once. The sources close
// when this goes.
class PreparedSound {
public:
    virtual ~PreparedSound() = default;
};

} // namespace ravelt
