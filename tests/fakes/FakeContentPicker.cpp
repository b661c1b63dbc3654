/*
 * Records each configuration it is given and every active change, and keeps the latest value of
 * each for the getters.
 */
#include "FakeContentPicker.h"

namespace ravelt {

void FakeContentPicker::setDefaultConfiguration(const ContentPickerConfiguration& configuration)
{
    ++configurationCount;
    m_configuration = configuration;
}

void FakeContentPicker::setActive(bool active)
{
    activeChanges.append(active);
    m_active = active;
}

} // namespace ravelt
