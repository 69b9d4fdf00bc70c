#include "badge/Component.h"

#include <algorithm>

namespace brindor {

TComponent::TComponent(TComponent* owner) : m_owner(owner)
{
    if (m_owner != nullptr)
        m_owner->m_components.push_back(this);
}

TComponent::~TComponent()
{
    // Each owned component removes itself from the list as it goes.
    while (!m_components.empty())
        delete m_components.back();
    if (m_owner != nullptr) {
        auto& siblings = m_owner->m_components;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    }
}

} // namespace brindor
