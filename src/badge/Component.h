#pragma once
// Ownership of the program's components: an owner destroys, when it goes
// away, every component created with it as owner. A component destroyed
// before its owner leaves the owner's list first.

#include <cstddef>
#include <vector>

namespace brindor {

class TComponent {
public:
    // `owner` may be absent. A component given an owner must be created with
    // new: the owner deletes it.
    explicit TComponent(TComponent* owner);
    virtual ~TComponent();

    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    TComponent* Owner() const { return m_owner; }
    std::size_t ComponentCount() const { return m_components.size(); }

private:
    TComponent* m_owner;
    std::vector<TComponent*> m_components;
};

} // namespace brindor
